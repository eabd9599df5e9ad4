// The script services through the bridge: scope refusals, files, programs,
// HTTP, and the updater with minisign-signed packages from a loopback
// update service.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>
#include <thread>

#include <openssl/evp.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "commands/command_table.hpp"
#include "shell/loopback_http_test_server.hpp"
#include "shell/minisign.hpp"
#include "shell/services/services.hpp"
#include "shell/shell.hpp"
#include "shell/shell_test_support.hpp"

namespace tovrane::shell {
namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using testing::call_message;
using testing::RecordingWindow;

// Given to ShellCore in start and sent again with each call_message in request, so both sides of
// the bridge hold the same value.
const std::string key = "00112233445566778899aabbccddeeff";

// A loopback HTTP server answering fixed bodies by path, one request per
// connection.
class LoopbackServer {
 public:
  // The handler runs for each request the server receives and touches the routes and the log only
  // under the mutex, which route and requests take as well. A test can therefore change an answer
  // while the server is running.
  LoopbackServer()
      : server_([this](const auto& request, auto& response) {
          std::string target(request.target());
          std::lock_guard lock(mutex_);
          // Logged before the route is looked up, so a request for an unknown path is recorded
          // too. An entry reads method, target, body, as in "POST /hello ping"; without a body it
          // ends in a space.
          requests_.push_back(std::string(request.method_string()) + " " + target + " " + request.body());
          // The whole target is the lookup key, so a query string would have to be part of the
          // registered path.
          auto found = routes_.find(target);
          response.result(found == routes_.end() ? 404 : found->second.first);
          if (found != routes_.end()) response.body() = found->second.second;
          // Sent with a 404 as well. The HTTP test looks this header up as "x-test", which shows
          // that the service answers header names in lower case.
          response.set("X-Test", "yes");
        }) {}
  // Registering a path again replaces its status and body. The updater test relies on this to
  // serve a new manifest or package at an unchanged address.
  void route(std::string path, unsigned status, std::string body) {
    std::lock_guard lock(mutex_);
    routes_[std::move(path)] = {status, std::move(body)};
  }
  std::string base() const { return server_.base(); }
  // Returns a copy made under the lock, so the caller can read it while further requests arrive.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::pair<unsigned, std::string>> routes_;
  std::vector<std::string> requests_;
  // Declared last, so the mutex, the routes and the log exist before the handler can run and are
  // destroyed only after the server is.
  testing::LoopbackHttpServer server_;
};

// Fixture that drives the services as a page does: request sends a call through
// ShellCore::receive, and the answer is read back from the RecordingWindow. Each test gets its own
// folder, in which only "inside" is in the file scope, so a file placed beside it serves as the
// forbidden one.
class ServicesTest : public ::testing::Test {
 protected:
  // May be called again within a test to apply another configuration. It then replaces both the
  // core and the window, so messages recorded earlier are no longer in window->messages() and
  // updater state held by the old core is gone.
  void start(ShellConfiguration configuration) {
    core = std::make_unique<ShellCore>(app, table, std::move(configuration), ShellHooks{}, key);
    services::add_all_services(*core);
    window = std::make_shared<RecordingWindow>(app, "main");
    core->window_created(window);
  }
  void SetUp() override {
    folder = test_folder();
    // A folder left by an earlier process with the same pid would otherwise bring its files into
    // this test.
    fs::remove_all(folder);
    fs::create_directories(folder / "inside");
    auto configuration = generated_configuration();
    // The pattern covers what lies below "inside". The application's data folder, inside/data,
    // falls within it, while files directly in the test folder do not.
    configuration.file_system_scope = {(folder / "inside").string() + "/**"};
    start(configuration);
  }
  void TearDown() override { fs::remove_all(folder); }

  // Sends a service request and waits for its answer: {ok, value}.
  std::pair<bool, records::Value> request(const std::string& module, const std::string& command,
                                          const std::string& fields = {}) {
    // A call takes two callback ids: the even one receives the answer on success, the next one the
    // error. The first call uses 100 and 101, the second 102 and 103.
    std::uint32_t id = next_id;
    next_id += 2;
    // The fields are raw JSON members without a leading comma; the comma is added only when there
    // are some, so a call without arguments stays valid JSON.
    std::string extra = "\"__module\":\"" + module + "\"" + (fields.empty() ? "" : "," + fields);
    core->receive(window, call_message(command, id, key, extra));
    // Either id ends the wait. After 20 seconds without an answer the expectation fails but the
    // test goes on, and the caller receives the empty failure at the end.
    EXPECT_TRUE(window->wait_answer(id, std::chrono::seconds(20), id + 1)) << module << "." << command;
    if (auto value = window->answer(id)) return {true, *value};
    if (auto value = window->answer(id + 1)) {
      if (getenv("SHOW_ERRORS"))
        fprintf(stderr, "%s.%s: %s\n", module.c_str(), command.c_str(), records::to_json(*value).c_str());
      return {false, *value};
    }
    // Reached when neither id was answered. Callers that read an error text first assert
    // is_string, which stops them here.
    return {false, records::Value()};
  }
  // Gives a JSON string literal with its quotes, so paths holding NUL or control characters can be
  // placed in the fields and reach the service's own checks.
  static std::string quoted(const std::string& text) {
    std::string out;
    records::write_string(text, out);
    return out;
  }

  // Static and computed afresh because the initializer of app needs it before SetUp has filled
  // folder. The pid keeps test processes that run at the same time apart.
  static fs::path test_folder() {
    return fs::temp_directory_path() / ("tovrane-shell-services-" + std::to_string(getpid()));
  }
  // Declared before core, as table is, so both outlive the core that was built from them.
  commands::Application app{commands::AppFolders{test_folder() / "inside" / "data", {}, {}, {}}};
  commands::CommandTable table;
  std::unique_ptr<ShellCore> core;
  std::shared_ptr<RecordingWindow> window;
  fs::path folder;
  // Starts above the callback ids 77 and 88 that tests choose for program events and body chunks,
  // so an answer cannot be mistaken for one of those.
  std::uint32_t next_id = 100;
};

TEST_F(ServicesTest, ScopesRefuseWhatTheConfigurationDoesNotAllow) {
  std::ofstream(folder / "outside.txt") << "secret";
  std::ofstream(folder / "inside" / "mine.txt") << "mine";
  struct Case {
    // Only the start of the message is compared, because the rest may repeat the path or address.
    std::string module, command, fields, error_start;
  };
  std::string outside = (folder / "outside.txt").string();
  // As text this path begins with the allowed folder, but its ".." leads back out to outside.txt.
  // A check by prefix alone would let it through.
  std::string climbing = (folder / "inside" / ".." / "outside.txt").string();
  // The rename case has an allowed source and a forbidden target, so both paths must be checked.
  // The other cases cover address schemes that open and fetch do not take and programs outside the
  // configured scope.
  std::vector<Case> cases = {
      {"fs", "read_text_file", "\"path\":" + quoted(outside), "path not allowed on the configured scope: "},
      {"fs", "read_text_file", "\"path\":" + quoted(climbing), "path not allowed on the configured scope: "},
      {"fs", "write_text_file", "\"path\":" + quoted(outside) + ",\"contents\":\"x\"", "path not allowed"},
      {"fs", "rename",
       "\"oldPath\":" + quoted((folder / "inside" / "mine.txt").string()) + ",\"newPath\":" + quoted(outside),
       "path not allowed"},
      {"shell", "open", R"("path":"mailto:someone@example.com")", "the address `mailto:"},
      {"shell", "open", R"("path":"file:///etc/passwd")", "the address `file:"},
      {"shell", "spawn", R"("program":"python","args":[],"onEvent":5)",
       "program not allowed on the configured scope: python"},
      {"shell", "execute", R"("program":"sh","args":["-c","true"])", "program not allowed on the configured scope: sh"},
      {"http", "fetch", R"("url":"ftp://127.0.0.1/")", "url not allowed on the configured scope: "},
  };
  for (const auto& test : cases) {
    auto [ok, value] = request(test.module, test.command, test.fields);
    EXPECT_FALSE(ok) << test.module << "." << test.command;
    ASSERT_TRUE(value.is_string());
    // rfind with position 0 can match only at the start, so a result of 0 means that the message
    // begins with the expected text.
    EXPECT_EQ(value.as_string().rfind(test.error_start, 0), 0u) << value.as_string();
  }
  // Nothing was changed by the refusals.
  std::ifstream kept(folder / "outside.txt");
  std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "secret");
  // The source of the refused rename must still be in its place.
  EXPECT_TRUE(fs::exists(folder / "inside" / "mine.txt"));
}

// These refusals come while the arguments are bound, so each message names the argument and the
// command, and the operation itself does not run.
TEST_F(ServicesTest, PathsWithNulOrControlCharactersAreRefusedWhileBinding) {
  // This file has the name that remains when the NUL cases are cut at the NUL. If a path were
  // passed on as a C string, the remove case would delete it.
  std::ofstream(folder / "inside" / "a") << "kept";
  const std::string a = (folder / "inside" / "a").string();
  struct Case {
    std::string module, command, fields, error;
  };
  // The explicit lengths keep the NUL inside the string: "\0.png" is 5 bytes, whereas building it
  // from the bare literal would stop at once and give an empty string. The cwd case puts the NUL
  // in as a JSON escape instead.
  const std::vector<Case> cases = {
      {"fs", "read_text_file", "\"path\":" + quoted(a + std::string("\0.png", 5)),
       "invalid args `path` for command `fs.read_text_file`: invalid value: path contains a NUL character"},
      {"fs", "remove", "\"path\":" + quoted(a + std::string("\0/b", 3)),
       "invalid args `path` for command `fs.remove`: invalid value: path contains a NUL character"},
      {"fs", "write_text_file", "\"path\":" + quoted(a + "\n") + ",\"contents\":\"x\"",
       "invalid args `path` for command `fs.write_text_file`: invalid value: path contains a control character, "
       "which a file name cannot hold"},
      {"fs", "rename", "\"oldPath\":" + quoted(a) + ",\"newPath\":" + quoted(a + "\x1b"),
       "invalid args `newPath` for command `fs.rename`: invalid value: path contains a control character, which a "
       "file name cannot hold"},
      {"path", "join", "\"paths\":[\"/a\"," + quoted(std::string("b\0", 2)) + "]",
       "invalid args `paths` for command `path.join`: invalid value: path contains a NUL character"},
      {"shell", "execute", R"("program":"echo","args":[],"cwd":"/tmp\u0000x")",
       "invalid args `cwd` for command `shell.execute`: invalid value: path contains a NUL character"},
  };
  for (const auto& test : cases) {
    auto [ok, value] = request(test.module, test.command, test.fields);
    EXPECT_FALSE(ok) << test.module << "." << test.command;
    ASSERT_TRUE(value.is_string());
    EXPECT_EQ(value.as_string(), test.error);
  }
  std::ifstream kept(a);
  std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "kept");
  // A write that got past the check would have created a file whose name ends in a newline.
  EXPECT_FALSE(fs::exists(a + "\n"));
}

// Opening a FIFO for reading normally blocks until a writer appears, and none does here. A service
// that opened it that way would hang, and request would fail after its 20 seconds.
TEST_F(ServicesTest, FileReadsRefuseWhatIsNotARegularFile) {
  const std::string fifo = (folder / "inside" / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const char* command : {"read_text_file", "read_file"}) {
    auto [ok, value] = request("fs", command, "\"path\":" + quoted(fifo));
    EXPECT_FALSE(ok) << command;
    ASSERT_TRUE(value.is_string());
    EXPECT_EQ(value.as_string(), "Failed to read `" + fifo + "`: Only regular files can be read.");
  }
  const std::string copy = (folder / "inside" / "copy").string();
  auto [ok, value] = request("fs", "copy_file", "\"fromPath\":" + quoted(fifo) + ",\"toPath\":" + quoted(copy));
  EXPECT_FALSE(ok);
  ASSERT_TRUE(value.is_string());
  EXPECT_EQ(value.as_string(), "Failed to copy `" + fifo + "`: Only regular files can be copied.");
  // The refusal has to come before the target is created, or an empty copy would be left behind.
  EXPECT_FALSE(fs::exists(copy));
}

// The settings file is written through the file service into the data
// folder: its user's only there, whatever the umask; elsewhere the umask.
TEST_F(ServicesTest, WritesIntoTheDataFolderArePrivate) {
  const std::string data = (folder / "inside" / "data").string();
  // With the umask at 0 nothing is masked out, so the private modes checked below can come only
  // from the service. The umask belongs to the whole process, so the steps before it is restored
  // use EXPECT, which does not leave the test early.
  const mode_t saved = ::umask(0);
  // The recursive call creates both data and settings, and both are checked for mode 0700 below.
  EXPECT_TRUE(request("fs", "mkdir", "\"path\":" + quoted(data + "/settings") + ",\"recursive\":true").first);
  EXPECT_TRUE(
      request("fs", "write_text_file", "\"path\":" + quoted(data + "/settings/a.json") + R"(,"contents":"{}")").first);
  // Appending to a file that does not exist yet creates it, and that path must set the private
  // mode too.
  EXPECT_TRUE(
      request("fs", "write_file", "\"path\":" + quoted(data + "/settings/b.log") + R"(,"contents":[1],"append":true)")
          .first);
  EXPECT_TRUE(request("fs", "write_text_file",
                      "\"path\":" + quoted((folder / "inside" / "shared.txt").string()) + R"(,"contents":"x")")
                  .first);
  ::umask(saved);
  // The status starts zeroed, so a file that is missing gives mode 0 and fails the comparison.
  auto mode_of = [](const fs::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    // Drops the file type bits and keeps the permissions with the setuid, setgid and sticky bits,
    // so an unexpected special bit would also show.
    return status.st_mode & 07777;
  };
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data + "/settings"), 0700u);
  EXPECT_EQ(mode_of(data + "/settings/a.json"), 0600u);
  EXPECT_EQ(mode_of(data + "/settings/b.log"), 0600u);
  // Outside the data folder the umask decides, and a umask of 0 leaves the full 0666.
  EXPECT_EQ(mode_of(folder / "inside" / "shared.txt"), 0666u);
}

TEST_F(ServicesTest, FilesInsideTheScope) {
  std::string inside = (folder / "inside").string();
  std::string text_file = quoted(inside + "/notes/a.txt");
  EXPECT_TRUE(request("fs", "mkdir", "\"path\":" + quoted(inside + "/notes") + ",\"recursive\":true").first);
  EXPECT_TRUE(request("fs", "write_text_file", "\"path\":" + text_file + R"(,"contents":"héllo")").first);
  // Appending keeps the earlier "héllo", so the next read gives "héllo!".
  EXPECT_TRUE(request("fs", "write_text_file", "\"path\":" + text_file + R"(,"contents":"!","append":true)").first);
  EXPECT_EQ(request("fs", "read_text_file", "\"path\":" + text_file).second.as_string(), "héllo!");
  EXPECT_TRUE(request("fs", "exists", "\"path\":" + text_file).second.as_bool());

  // Bytes travel as a JSON array of numbers from 0 to 255. The value 255 cannot occur in UTF-8, so
  // the same file also serves for the refused text read below.
  EXPECT_TRUE(
      request("fs", "write_file", "\"path\":" + quoted(inside + "/b.bin") + R"(,"contents":[0,255,128])").first);
  EXPECT_EQ(records::to_json(request("fs", "read_file", "\"path\":" + quoted(inside + "/b.bin")).second),
            "[0,255,128]");
  auto not_text = request("fs", "read_text_file", "\"path\":" + quoted(inside + "/b.bin"));
  EXPECT_FALSE(not_text.first);
  EXPECT_NE(not_text.second.as_string().find("not valid UTF-8"), std::string::npos);

  auto listing = request("fs", "read_dir", "\"path\":" + quoted(inside)).second;
  // The two entries are notes and b.bin; a.txt lies one level deeper and is not listed.
  ASSERT_EQ(listing.as_array().size(), 2u);
  EXPECT_TRUE(
      request("fs", "rename", "\"oldPath\":" + quoted(inside + "/b.bin") + ",\"newPath\":" + quoted(inside + "/c.bin"))
          .first);
  EXPECT_FALSE(request("fs", "exists", "\"path\":" + quoted(inside + "/b.bin")).second.as_bool());
  // Removing what does not exist is an error, not a silent success.
  auto missing = request("fs", "remove", "\"path\":" + quoted(inside + "/none"));
  EXPECT_FALSE(missing.first);
  EXPECT_EQ(missing.second.as_string().rfind("Failed to remove `", 0), 0u);
  // The folder still holds a.txt, so it can go only with the recursive flag.
  EXPECT_TRUE(request("fs", "remove", "\"path\":" + quoted(inside + "/notes") + ",\"recursive\":true").first);
  EXPECT_FALSE(fs::exists(folder / "inside" / "notes"));
}

TEST_F(ServicesTest, ProgramsRunWithPipedOutputInOrder) {
  auto executed = request("shell", "execute", R"("program":"echo","args":["one","two"])");
  ASSERT_TRUE(executed.first) << records::to_json(executed.second);
  // A normal exit fills code and leaves signal null; the killed program below has it the other way
  // round.
  EXPECT_EQ(records::to_json(executed.second), R"({"code":0,"signal":null,"stdout":"one two\n","stderr":""})");

  // The answer carries only the pid. What the program does afterwards arrives as messages to
  // callback 77.
  auto spawned = request("shell", "spawn", R"("program":"cat","args":[],"onEvent":77)");
  ASSERT_TRUE(spawned.first) << records::to_json(spawned.second);
  auto pid = spawned.second.as_unsigned();
  EXPECT_TRUE(request("shell", "write", "\"pid\":" + std::to_string(pid) + R"(,"data":"ping\n")").first);
  // Wait for the echo before ending the program.
  for (int wait = 0; wait < 200 && window->messages().size() < 4; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above waits for up to two seconds for four messages: the answers to execute, spawn
  // and write, and the output event. Killing the program sooner could end it before it has echoed
  // the line.
  EXPECT_TRUE(request("shell", "kill", "\"pid\":" + std::to_string(pid)).first);
  std::vector<std::string> events;
  for (int wait = 0; wait < 500; ++wait) {
    // messages() holds everything recorded so far, so the list is rebuilt on each pass; adding to
    // it would count events twice.
    events.clear();
    for (auto& message : window->messages())
      if (message.kind == PageMessage::Kind::answer && message.callback_id == 77) events.push_back(message.json);
    // The terminated event is the last one for a program, so the wait ends there, or after about
    // five seconds.
    if (!events.empty() && events.back().find("terminated") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], R"({"event":"stdout","data":"ping\n"})");
  // The program was killed by signal 9, so it has no exit code.
  EXPECT_EQ(events[1], R"({"event":"terminated","code":null,"signal":9})");
  // The program is gone from the table once it has ended.
  EXPECT_FALSE(request("shell", "write", "\"pid\":" + std::to_string(pid) + R"(,"data":"x")").first);
}

TEST_F(ServicesTest, HttpRequestsAnswerStatusHeadersAndBody) {
  LoopbackServer server;
  server.route("/hello", 201, "world");
  // The method is given in lower case and reaches the server as POST, as the log entry checked
  // below shows.
  auto answer = request(
      "http", "fetch",
      "\"url\":" + quoted(server.base() + "/hello") + R"(,"method":"post","body":"ping","headers":{"X-Mine":"1"})");
  ASSERT_TRUE(answer.first) << records::to_json(answer.second);
  EXPECT_EQ(answer.second.find("status")->as_unsigned(), 201u);
  EXPECT_EQ(answer.second.find("body")->as_string(), "world");
  EXPECT_EQ(answer.second.find("headers")->find("x-test")->as_string(), "yes");
  EXPECT_EQ(server.requests().back(), "POST /hello ping");

  auto streamed = request("http", "fetch", "\"url\":" + quoted(server.base() + "/hello") + R"(,"onChunk":88)");
  ASSERT_TRUE(streamed.first);
  // With onChunk the body goes to the callback piece by piece, and the answer itself carries null
  // in its place.
  EXPECT_TRUE(streamed.second.find("body")->is_null());
  // The pieces are joined because their number is not fixed. The loop runs once without waiting,
  // so it relies on all of them having been delivered before the answer to fetch.
  std::string chunks;
  for (auto& message : window->messages())
    if (message.kind == PageMessage::Kind::answer && message.callback_id == 88)
      chunks += records::parse(message.json)->as_string();
  EXPECT_EQ(chunks, "world");
}

// Keys and signatures are standard padded base64; text another decoder
// would read some other way is refused.
TEST(Minisign, Base64IsStandardAndPadded) {
  struct Case {
    std::string_view text;
    // Empty for text that must be refused.
    std::optional<std::string_view> bytes;
  };
  // Whitespace around the text is dropped, but inside it is refused. Unused bits must be zero:
  // "aGk=" ends in k, 36 or 100100, whose last two bits are spare and clear, while l in "aGl=" is
  // 37 or 100101 and sets one. Likewise "aA==" is accepted and "aB==" is not. The URL alphabet,
  // missing or extra padding, and padding in the middle are refused as well.
  const Case cases[] = {
      {"aGk=", "hi"}, {"aGkh", "hi!"}, {"aA==", "h"}, {" aGk=\n", "hi"}, {"+/8=", "\xfb\xff"}, {"A===", {}},
      {"Q=Q=", {}},   {"====", {}},    {"aGk", {}},   {"aGk==", {}},     {"aGl=", {}},         {"aB==", {}},
      {"aG-_", {}},   {"aG k", {}},    {"", {}},      {"aGk=aGk=", {}},
  };
  for (const auto& c : cases) {
    auto decoded = decode_base64(c.text);
    EXPECT_EQ(decoded.ok(), c.bytes.has_value()) << c.text;
    if (decoded.ok() && c.bytes) {
      EXPECT_EQ(*decoded, *c.bytes) << c.text;
    }
  }
  // The length of 4 keeps the leading NUL, so the round trip covers bytes that would end a C
  // string.
  EXPECT_EQ(*decode_base64(encode_base64(std::string("\0\x01\xfe\xff", 4))), std::string("\0\x01\xfe\xff", 4));
}

// A minisign key pair made for the test.
struct SigningKey {
  // EVP_PKEY_keygen allocates the key only when the pointer it is given is null, so key has to
  // start as nullptr.
  SigningKey() {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(context);
    EVP_PKEY_keygen(context, &key);
    EVP_PKEY_CTX_free(context);
  }
  ~SigningKey() { EVP_PKEY_free(key); }
  // Signs the message in one call, as Ed25519 requires. No digest type is given because the scheme
  // does its own hashing, and the result is 64 raw bytes.
  std::string sign(std::string_view message) const {
    unsigned char signature[64];
    // Goes in as the size of the buffer and comes back as the number of bytes written.
    std::size_t length = sizeof signature;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(context);
    return std::string(reinterpret_cast<char*>(signature), length);
  }
  // The configured form: base64 of the two-line public-key file.
  std::string public_key_setting() const {
    unsigned char raw[32];
    std::size_t length = sizeof raw;
    EVP_PKEY_get_raw_public_key(key, raw, &length);
    // The key line is 42 bytes before encoding: "Ed", the 8-byte key id and the 32-byte public
    // key. It is encoded on its own, and then the whole two-line file is encoded again.
    std::string line = "Ed" + id + std::string(reinterpret_cast<char*>(raw), 32);
    return encode_base64("untrusted comment: minisign public key\n" + encode_base64(line) + "\n");
  }
  // The manifest form: base64 of a prehashed signature file whose trusted
  // comment names the version (none when empty).
  std::string signature_setting(std::string_view data, const std::string& key_id,
                                const std::string& version = "0.2.0") const {
    unsigned char digest[64];
    unsigned int size = 0;
    // The prehashed form signs the 64-byte BLAKE2b digest in place of the data, and the "ED" in
    // the signature line marks it. The next test signs the data itself and writes "Ed".
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr);
    std::string signature = sign(std::string_view(reinterpret_cast<char*>(digest), 64));
    std::string comment = "timestamp:1700000000\tfile:tovrane";
    // The fields of the comment are separated by tabs. This one is what the updater compares with
    // the manifest's version.
    if (!version.empty()) comment += "\tversion:" + version;
    // The second signature covers the first signature's 64 raw bytes followed by the comment,
    // without the "trusted comment: " prefix. This ties the comment to this one package.
    std::string global = sign(signature + comment);
    // The key id comes from the caller and not from the object, so a test can name a foreign id on
    // a signature that is otherwise valid.
    return encode_base64("untrusted comment: signature\n" + encode_base64("ED" + key_id + signature) +
                         "\ntrusted comment: " + comment + "\n" + encode_base64(global) + "\n");
  }
  EVP_PKEY* key = nullptr;
  // Must be exactly 8 bytes, since the key and signature lines have fixed fields and no
  // separators.
  std::string id = "ABCDEFGH";
};

// The trusted comment is everything after its prefix: empty, or ending in spaces.
TEST(Minisign, TrustedCommentsMayBeEmptyOrEndInSpaces) {
  SigningKey signer;
  auto key = parse_minisign_public_key(signer.public_key_setting());
  ASSERT_TRUE(key.ok()) << key.error();
  std::string data = "package bytes";
  // Made once over the data and shared by all the cases; only the global signature depends on the
  // comment.
  std::string signature = signer.sign(data);
  for (std::string comment : {"", "release ", "timestamp:1700000000"}) {
    for (std::string line_end : {"\n", "\r\n"}) {
      std::string global = encode_base64(signer.sign(signature + comment));
      // Here the file's text is passed to verify_minisign as it is, without the outer base64 that
      // the manifest form has.
      std::string file = "untrusted comment: signature" + line_end + encode_base64("Ed" + signer.id + signature) +
                         line_end + "trusted comment: " + comment + line_end + global + line_end;
      auto verified = verify_minisign(*key, file, data);
      ASSERT_TRUE(verified.ok()) << "[" << comment << "] " << verified.error();
      // The comment comes back unchanged: "release " keeps its trailing space, and the carriage
      // return of a "\r\n" line end is not part of it.
      EXPECT_EQ(*verified, comment);
      if (comment.empty()) {
        // An empty comment is also accepted when the space after "trusted comment:" is missing.
        // The global signature stays the same, because the signed comment is empty either way.
        std::string bare = "untrusted comment: signature\n" + encode_base64("Ed" + signer.id + signature) +
                           "\ntrusted comment:\n" + global + "\n";
        EXPECT_TRUE(verify_minisign(*key, bare, data).ok());
      }
      auto altered = verify_minisign(*key, file, "other bytes");
      EXPECT_FALSE(altered.ok());
    }
  }
  // Signed for the comment "a" while the file says "a " with a space. The package signature is
  // valid, so only the check of the comment can refuse it.
  std::string global = encode_base64(signer.sign(signature + "a"));
  auto wrong = verify_minisign(*key,
                               "untrusted comment: signature\n" + encode_base64("Ed" + signer.id + signature) +
                                   "\ntrusted comment: a \n" + global + "\n",
                               data);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "The update signature's trusted comment does not verify.");
}

TEST_F(ServicesTest, TheUpdaterInstallsOnlyPackagesSignedWithTheConfiguredKey) {
  // The configuration from SetUp names no update service, so the check fails before anything is
  // requested.
  auto unconfigured = request("updater", "check");
  EXPECT_FALSE(unconfigured.first);
  EXPECT_EQ(unconfigured.second.as_string(), "No update service is configured.");

  LoopbackServer server;
  SigningKey signer;
  fs::path installed = folder / "tovrane-installed";
  std::ofstream(installed) << "old program";
  auto configuration = generated_configuration();
  // The placeholders are percent-encoded braces: %7B%7Btarget%7D%7D stands for {{target}}. The
  // updater fills in platform, architecture and current version, which gives the address
  // registered below as path.
  configuration.updater.endpoint =
      server.base() + "/api/app-updates/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D";
  configuration.updater.public_key = signer.public_key_setting();
  configuration.updater.install_path = installed.string();
  start(configuration);

  std::string package = "new program bytes";
  // The kernel's own name for the machine, with x86_64 when that file cannot be opened. It must
  // equal the name the updater uses, or neither the path nor the platform entry would match.
  std::string arch = [] {
    std::string machine = "x86_64";
    std::ifstream uname_file("/proc/sys/kernel/arch");
    if (uname_file) uname_file >> machine;
    return machine;
  }();
  // Builds a manifest with a single platform entry, such as "linux-x86_64". All versions of it
  // point to /package, so changing that route changes the bytes behind an unchanged manifest.
  auto manifest = [&](const std::string& signature, const std::string& platform, const std::string& version = "0.2.0") {
    return R"({"version":")" + version + R"(","notes":"Fixes","pub_date":"2026-01-01T00:00:00Z","platforms":{")" +
           platform + R"(":{"url":")" + server.base() + R"(/package","signature":")" + signature + R"("}}})";
  };
  std::string path = "/api/app-updates/linux/" + arch + "/0.1.5";

  // A package for another platform is no update for this one.
  server.route(path, 200, manifest(signer.signature_setting(package, signer.id), "windows-x86_64"));
  auto elsewhere = request("updater", "check");
  ASSERT_TRUE(elsewhere.first) << records::to_json(elsewhere.second);
  EXPECT_TRUE(elsewhere.second.is_null());

  // Signed with another key id: refused, nothing installed.
  server.route(path, 200, manifest(signer.signature_setting(package, "OTHERKEY"), "linux-" + arch));
  server.route("/package", 200, package);
  // The check reads only the manifest, so it reports the update even though its signature will be
  // refused later.
  auto found = request("updater", "check");
  ASSERT_TRUE(found.first) << records::to_json(found.second);
  EXPECT_EQ(records::to_json(found.second),
            R"({"version":"0.2.0","currentVersion":"0.1.5","date":"2026-01-01T00:00:00Z","body":"Fixes"})");
  // The signature was made with the configured key over the right bytes; only the key id in it
  // differs, and that alone is enough for the refusal.
  auto wrong_key = request("updater", "download_and_install");
  EXPECT_FALSE(wrong_key.first);
  EXPECT_EQ(wrong_key.second.as_string(), "The update was signed with another key.");

  // Right key, tampered bytes: refused.
  server.route(path, 200, manifest(signer.signature_setting(package, signer.id), "linux-" + arch));
  // A new check is needed for the updater to take up the signature from the changed manifest.
  ASSERT_TRUE(request("updater", "check").first);
  server.route("/package", 200, package + "!");
  auto tampered = request("updater", "download_and_install");
  EXPECT_FALSE(tampered.first);
  EXPECT_EQ(tampered.second.as_string(), "The update's signature does not match its contents.");
  std::ifstream unchanged(installed);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(unchanged)), std::istreambuf_iterator<char>()), "old program");

  // The genuine package is installed, with progress reported to the pages.
  server.route("/package", 200, package);
  // No check comes before this one: the update found earlier is still available after the failed
  // attempt.
  auto installed_ok = request("updater", "download_and_install");
  ASSERT_TRUE(installed_ok.first) << records::to_json(installed_ok.second);
  std::ifstream replaced(installed);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(replaced)), std::istreambuf_iterator<char>()), package);
  // Adding owner_exec changes nothing only if it is already set. The old file was created by
  // ofstream without it, so the installation has to set it.
  EXPECT_TRUE(fs::status(installed).permissions() == (fs::status(installed).permissions() | fs::perms::owner_exec));
  std::vector<std::string> events;
  for (auto& message : window->messages())
    if (message.kind == PageMessage::Kind::event) events.push_back(*message.delivery);
  // Counted from the end, because the number of progress events is not fixed and the window has
  // also recorded the failed attempts.
  ASSERT_GE(events.size(), 3u);
  EXPECT_NE(events[events.size() - 3].find(R"("event":"tovrane://update-download-progress")"), std::string::npos);
  EXPECT_NE(events[events.size() - 2].find(R"("payload":{"status":"DOWNLOADED","error":null})"), std::string::npos);
  EXPECT_NE(events.back().find(R"("payload":{"status":"DONE","error":null})"), std::string::npos);

  // The manifest is unsigned: the version that counts is the one the
  // signature names, so an older signed package cannot pass for a newer one.
  struct Refusal {
    std::string signed_version, error;
  } refusals[] = {
      {"0.1.0", "The update's signature is for version 0.1.0, not 0.2.0."},
      {"", "The update's signature does not name the version it was made for."},
  };
  // The package and the key are right in both cases and the manifest says 0.2.0, so only the
  // version in the trusted comment can cause the refusal.
  for (const auto& refusal : refusals) {
    server.route(path, 200,
                 manifest(signer.signature_setting(package, signer.id, refusal.signed_version), "linux-" + arch));
    ASSERT_TRUE(request("updater", "check").first);
    auto refused = request("updater", "download_and_install");
    EXPECT_FALSE(refused.first);
    EXPECT_EQ(refused.second.as_string(), refusal.error);
  }
  // Versions are read strictly: "v9.0.0" is no version, so no update.
  server.route(path, 200, manifest(signer.signature_setting(package, signer.id, "v9.0.0"), "linux-" + arch, "v9.0.0"));
  auto prefixed = request("updater", "check");
  ASSERT_TRUE(prefixed.first);
  EXPECT_TRUE(prefixed.second.is_null());

  // A package past the cap is refused as it arrives; nothing is kept.
  configuration.updater.max_package_bytes = 1000;
  // The new core takes up the limit and knows nothing of the update found before, so a check has
  // to come first again.
  start(configuration);
  // Four times the limit, and signed correctly below, so its size is the only ground for refusing
  // it.
  const std::string large(4000, 'x');
  server.route("/package", 200, large);
  server.route(path, 200, manifest(signer.signature_setting(large, signer.id), "linux-" + arch));
  ASSERT_TRUE(request("updater", "check").first);
  auto too_large = request("updater", "download");
  EXPECT_FALSE(too_large.first);
  EXPECT_EQ(too_large.second.as_string(), "The update package is larger than the 1000-byte limit.");
  const fs::path downloads = folder / "inside" / "data" / "updates";
  // is_empty throws when the folder does not exist, so this also needs the updater to have created
  // it.
  EXPECT_TRUE(fs::is_empty(downloads));
  std::ifstream kept(installed);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), package);
}

// The page contract lists every operation the table declares, by module and
// name, with what the page sends (not the window or the shell) and the
// answer, naming the records only services reach.
TEST(ServiceContract, ListsEveryOperationWithItsArgumentsAndAnswer) {
  auto entries = service_contract();
  ServiceTable table;
  services::add_all_services(table);
  // One contract entry for each declared operation; the loop below then checks that their names
  // are distinct.
  ASSERT_EQ(entries.size(), table.size());
  // The command table is empty, so the records in this contract are there because of the services
  // alone.
  auto manifest = records::parse(commands::write_contract(commands::CommandTable{}, entries).value()).value();
  std::map<std::string, std::string> operations;
  std::string previous;
  for (const auto& entry : manifest.find("services")->as_array()) {
    std::string name = entry.find("module")->as_string() + "." + entry.find("name")->as_string();
    // Strictly ascending names prove both the order and that no operation is listed twice.
    EXPECT_LT(previous, name);
    previous = name;
    operations[name] = records::to_json(*entry.find("args")) + " -> " + records::to_json(*entry.find("result"));
  }
  EXPECT_EQ(operations.size(), entries.size());
  EXPECT_EQ(
      operations["fs.rename"],
      R"([{"key":"oldPath","type":{"type":"string"}},{"key":"newPath","type":{"type":"string"}}] -> {"type":"null"})");
  EXPECT_EQ(operations["fs.write_text_file"],
            R"([{"key":"path","type":{"type":"string"}},{"key":"contents","type":{"type":"string"}},)"
            R"({"key":"append","type":{"type":"optional","of":{"type":"boolean"}}}] -> {"type":"null"})");
  EXPECT_EQ(operations["window.inner_size"], R"([] -> {"type":"record","name":"PhysicalSize"})");
  EXPECT_EQ(operations["process.exit"],
            R"([{"key":"code","type":{"type":"optional","of":{"type":"integer","name":"i32"}}}] -> {"type":"null"})");
  // Only the part after the last arrow is compared, which leaves the dialog's arguments out of
  // this check.
  EXPECT_EQ(operations["dialog.open"].substr(operations["dialog.open"].rfind(" -> ")), R"( -> {"type":"any"})");
  const records::Value& catalog = *manifest.find("records");
  for (const char* record : {"PhysicalSize", "PhysicalPosition", "FileInfo", "DirEntry", "ExecuteOutput"})
    EXPECT_NE(catalog.find(record), nullptr) << record;
}

}  // namespace
}  // namespace tovrane::shell
