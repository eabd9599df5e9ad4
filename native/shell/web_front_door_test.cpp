// The web front door over loopback: its port held on both loopback
// addresses, the launch token, the Host and Origin checks, the
// initialisation script only in top-level navigations, and the WebSocket
// bridge (invoke key, answers, event delivery order).
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/child_process.hpp"
#include "records/json.hpp"
#include "records/written.hpp"
#include "shell/assets.hpp"
#include "shell/services/services.hpp"
#include "shell/shell_test_support.hpp"
#include "shell/web/web_front_door.hpp"
#include "testing/temporary_folder.hpp"

namespace tovrane::shell {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using platform::ChildOptions;
using platform::ChildProcess;

// The invoke key handed to the core in SetUp and put into the messages built by call_message. As
// its value is known, a test can search a page body for it: finding it means the initialisation
// script was delivered.
const std::string key = "fedcba9876543210fedcba9876543210";

// Whether this machine has the IPv6 loopback (a system may have it off).
bool has_ipv6_loopback() {
  // Binding ::1 with port 0 asks the system for a free port, so a failure points at the address
  // and not at a port in use. With the error_code overloads a failed open skips the bind and gives
  // false instead of throwing. The probe is closed on return.
  net::io_context io;
  beast::error_code error;
  tcp::acceptor probe(io);
  probe.open(tcp::v6(), error);
  if (!error) probe.bind(tcp::endpoint(net::ip::address_v6::loopback(), 0), error);
  return !error;
}

// Runs a real door on a thread of its own while the test thread plays the browser with blocking
// calls. The test thread makes the door and listens before that thread starts, and ends it through
// quit. Commands that answer with a stream use a third thread, kept in writer, which must be
// joined before the next such call: assigning to a joinable std::thread ends the process.
class WebFrontDoorTest : public ::testing::Test {
 protected:
  // The order matters: commands are registered before the core is made, the door is attached
  // before it listens, and port and host are known before the loop thread starts. If listening
  // fails, the assertion leaves before that thread exists, which TearDown allows for.
  void SetUp() override {
    // The answer is eight characters longer than the name: "Hello, " has seven and "!" one. The
    // frame limit test counts on that.
    table.add_sync(
        "greet", [](std::string name) -> Result<std::string> { return "Hello, " + name + "!"; },
        commands::arg<std::string>("name"));
    // Emits count events from a worker thread, then answers.
    table.add_async(
        "emit_burst",
        [](records::u64 count, commands::WindowRef window) -> commands::Task<Result<std::string>> {
          // The index is the payload, so a receiver can check the order and notice a gap. The
          // events are emitted before the answer is returned, which is the order the bridge has to
          // keep.
          for (records::u64 index = 0; index < count; ++index)
            (void)window->application().emit_from(*window, "burst", records::Value(index));
          co_return std::string("done");
        },
        commands::arg<records::u64>("count"), commands::calling_window);
    // Emits count events of size bytes each from a worker thread.
    table.add_async(
        "emit_large",
        [](records::u64 count, records::u64 size, commands::WindowRef window) -> commands::Task<Result<std::string>> {
          std::string payload(size, 'x');
          for (records::u64 index = 0; index < count; ++index)
            (void)window->application().emit_from(*window, "large", records::Value(payload));
          co_return std::string("done");
        },
        commands::arg<records::u64>("count"), commands::arg<records::u64>("size"), commands::calling_window);
    // Answers `count` strings of `size` bytes, written on a thread of its
    // own once the answer was handed over. After its first full piece the
    // writer emits "meanwhile" and waits until the page has the start of the
    // message (or ten seconds pass).
    table.add_async(
        "stream_strings",
        [this](records::u64 count, records::u64 size,
               commands::WindowRef window) -> commands::Task<Result<records::Streamed<std::vector<std::string>>>> {
          // Shared by the writer thread and the returned answer, as the command returns while the
          // text is still being written; whichever ends last frees it.
          auto stream = std::make_shared<records::TextStream>();
          writer = std::thread([this, stream, count, size, window] {
            const std::string item(size, 'x');
            stream->piece() += '[';
            bool paused = false;
            for (records::u64 index = 0; index < count; ++index) {
              if (index > 0) stream->piece() += ',';
              records::write_string(item, stream->piece());
              // Read before hand_on_if_full, since the piece may no longer be full after it. Only
              // a piece that was really handed on may start the wait; otherwise the page would
              // have nothing to see and the writer would sit out its ten seconds.
              const bool full = stream->piece().size() >= records::TextStream::piece_bytes;
              stream->hand_on_if_full();
              // The wait happens once per call: get_future throws when it is called a second time
              // on the same promise.
              if (full && !paused) {
                paused = true;
                (void)window->application().emit_from(*window, "meanwhile", records::Value(true));
                // True only when the test thread set the promise within ten seconds. The limit
                // keeps a lost start from hanging the writer, and the flag lets the test tell a
                // release from a timeout.
                released_in_time =
                    start_seen.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
              }
            }
            stream->piece() += ']';
            stream->finish();
          });
          // Returns at once, with the writer possibly still at its first item, so the door has to
          // send a text that is not complete yet.
          co_return records::Streamed<std::vector<std::string>>{stream};
        },
        commands::arg<records::u64>("count"), commands::arg<records::u64>("size"), commands::calling_window);
    // A text cut short: at once, or once the page has its start.
    table.add_async(
        "stream_cut",
        [this](bool after_start) -> commands::Task<Result<records::Streamed<std::vector<std::string>>>> {
          auto stream = std::make_shared<records::TextStream>();
          writer = std::thread([this, stream, after_start] {
            if (after_start) {
              stream->piece() += '[';
              // One string of piece_bytes characters, with its quotes and the bracket before it,
              // is more than a piece, so the next line has a full piece to hand on.
              records::write_string(std::string(records::TextStream::piece_bytes, 'x'), stream->piece());
              stream->hand_on_if_full();
              released_in_time =
                  start_seen.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            }
            // With afterStart false this is the first thing the stream hears, so no text has gone
            // out. With it true, the page already holds the open bracket and the long string.
            stream->fail("Listing failed: disk gone");
          });
          co_return records::Streamed<std::vector<std::string>>{stream};
        },
        commands::arg<bool>("afterStart"));
    core = std::make_unique<ShellCore>(app, table, generated_configuration(), ShellHooks{}, key);
    services::add_all_services(*core);
    door = std::make_unique<web::WebFrontDoor>(*core);
    // The door is passed twice because it plays two parts for the core: the front door that makes
    // windows and the event loop that takes posted jobs.
    core->attach(door.get(), door.get());
    // Port 0 lets test programs run side by side. The sockets are bound when this returns, so a
    // client may connect even before the loop thread gets going; the system queues the connection.
    auto port = door->listen(0);
    ASSERT_TRUE(port.ok()) << port.error();
    // Name and port together, for instance "tNAME.localhost:41234". The door compares the Host
    // header with exactly this text, and own_origin is built from it.
    host = door->host_name() + ":" + std::to_string(*port);
    loop = std::thread([this] { door->run({}); });
  }
  // Takes things down in the reverse order of use: the writer, which still emits through the
  // application, then the loop, then the core's pointers to the door, and last the door.
  // Destroying the door earlier would leave the loop thread or the core with a dangling pointer.
  void TearDown() override {
    if (writer.joinable()) writer.join();
    // quit is called from the test thread while run is on the loop thread; the join below waits
    // until run has returned.
    if (door) door->quit(0);
    if (loop.joinable()) loop.join();
    core->attach(nullptr, nullptr);
    door.reset();
  }

  // Sends one GET on a new connection. The connection goes to a numeric address while the Host
  // header names the door, so no name has to be resolved and a test can present a wrong host or
  // pick the IPv6 address. An empty host_header stands for the door's own.
  http::response<http::string_body> get(const std::string& target,
                                        std::vector<std::pair<std::string, std::string>> headers,
                                        std::string host_header = {}, const char* address = "127.0.0.1") {
    net::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(net::ip::make_address(address), door->port()));
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, host_header.empty() ? host : host_header);
    for (auto& [name, value] : headers) request.set(name, value);
    http::write(stream, request);
    beast::flat_buffer buffer;
    // The page's policy lists a hash per script file, past the parser's 8 KiB
    // default; browsers take far larger headers.
    http::response_parser<http::string_body> parser;
    parser.header_limit(64 * 1024);
    // Beast stops reading a response body at 8 MiB by default, and embedded files may be larger.
    parser.body_limit(64 * 1024 * 1024);
    http::read(stream, buffer, parser);
    return parser.release();
  }

  // What a browser sends when the user opens an address in a tab. This client is no browser, so a
  // test that wants the initialisation script has to add these headers itself.
  std::vector<std::pair<std::string, std::string>> navigation() {
    return {{"Sec-Fetch-Dest", "document"}, {"Sec-Fetch-Mode", "navigate"}};
  }

  // Opens the page's socket; throws when the handshake is refused.
  std::unique_ptr<websocket::stream<tcp::socket>> open_socket(const std::string& origin, const std::string& cookie,
                                                              const std::string& label = "main") {
    // Built on the fixture's io and not on a local one, because the socket is returned and must
    // not outlive its io_context.
    auto socket = std::make_unique<websocket::stream<tcp::socket>>(io);
    socket->next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), door->port()));
    // The decorator runs while the handshake request is put together. An empty origin or cookie
    // leaves the header out altogether, which is a different case from sending it empty.
    socket->set_option(websocket::stream_base::decorator([origin, cookie](websocket::request_type& request) {
      if (!origin.empty()) request.set(http::field::origin, origin);
      if (!cookie.empty()) request.set(http::field::cookie, cookie);
    }));
    // Beast's default limit for a message is 16 MiB, less than the 24 MiB answer in
    // AFrameAboveTheLimitEndsThatPageOnly.
    socket->read_message_max(64u << 20);
    socket->handshake(host, std::string(web::socket_path) + "?window=" + label);
    return socket;
  }

  std::string good_cookie() { return std::string(web::token_cookie) + "=" + door->launch_token(); }
  std::string own_origin() { return "http://" + host; }

  // The next answer or event frame (window titles are skipped). Frames that
  // waited behind a write arrive together in one message, as an array.
  records::Value read_frame(websocket::stream<tcp::socket>& socket) {
    // Frames are kept per socket, so what one page received in an array is not handed to a reader
    // of another page.
    auto& waiting = unread[&socket];
    for (;;) {
      if (waiting.empty()) {
        beast::flat_buffer buffer;
        socket.read(buffer);
        auto parsed = records::parse(beast::buffers_to_string(buffer.data()));
        // Text that is not JSON gives a default Value instead of an exception, so the comparison
        // in the calling test fails.
        if (!parsed.ok()) return records::Value();
        if (parsed->is_array()) {
          // Counts the arrays received. EventsFromOneThreadArriveInOrderBeforeTheAnswer uses the
          // count to show that waiting frames were joined.
          ++batches;
          for (const auto& frame : parsed->as_array()) waiting.push_back(frame);
        } else {
          waiting.push_back(std::move(*parsed));
        }
        // An empty array adds no frame, and front() on an empty deque is undefined, so another
        // message is read first.
        if (waiting.empty()) continue;
      }
      records::Value frame = std::move(waiting.front());
      waiting.pop_front();
      // Titles are dropped here, after unpacking, so one inside an array is skipped as well as one
      // sent alone. A frame without a kind is passed on.
      if (const records::Value* kind = frame.find("kind"); kind && kind->as_string() == "title") continue;
      return frame;
    }
  }
  std::map<const void*, std::deque<records::Value>> unread;
  int batches = 0;
  std::thread writer;
  // Good for one release. A test that starts a second waiting writer must assign a new promise
  // first.
  std::promise<void> start_seen;
  // Written by the writer thread and read by the test thread. It is not reset between calls, so a
  // test that expects false has to check it before a call that sets it.
  std::atomic<bool> released_in_time{false};

  commands::Application app;
  commands::CommandTable table;
  std::unique_ptr<ShellCore> core;
  // Declared after core, and core after app and table: members are destroyed in reverse, so each
  // goes before what it refers to.
  std::unique_ptr<web::WebFrontDoor> door;
  std::thread loop;
  std::string host;
  // Never run. Blocking socket calls only need an io_context to belong to.
  net::io_context io;
};

TEST_F(WebFrontDoorTest, APageWithoutTheLaunchTokenGetsNothing) {
  // The last target is the right token with one more character, so a comparison that stops at the
  // token's length would let it through.
  for (const std::string& target : {std::string("/"), std::string("/?token=wrong"), std::string("/index.html"),
                                    "/?token=" + door->launch_token() + "x"}) {
    auto response = get(target, navigation());
    EXPECT_EQ(response.result(), http::status::forbidden) << target;
    EXPECT_EQ(response.body(), "Forbidden\n");
  }
  // The right token under any other host name is refused too: the loopback
  // names included, whose cookies every other loopback port would receive.
  std::string port = ":" + std::to_string(door->port());
  // Each host is wrong in one way while the token is right: a foreign name, two loopback names, a
  // dot after the name, no port, and an extra letter in front. substr(1) drops the colon from
  // ":41234" so that the dot can go before it, giving "NAME.:41234".
  for (const std::string& other :
       {"attacker.example" + port, "127.0.0.1" + port, "localhost" + port, door->host_name() + ".:" + port.substr(1),
        door->host_name(), "x" + door->host_name() + port}) {
    auto rebound = get("/?token=" + door->launch_token(), navigation(), other);
    EXPECT_EQ(rebound.result(), http::status::forbidden) << other;
  }
}

TEST_F(WebFrontDoorTest, TheDoorAnswersOnBothLoopbackAddresses) {
  if (!has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  for (const char* address : {"127.0.0.1", "::1"}) {
    auto page = get("/?token=" + door->launch_token(), navigation(), {}, address);
    EXPECT_EQ(page.result(), http::status::ok) << address;
    // The key in the body shows that the complete page came over this address too, not just a good
    // status.
    EXPECT_NE(page.body().find(key), std::string::npos) << address;
  }
}

TEST_F(WebFrontDoorTest, TheAddressNamesAHostOfThisRunOnly) {
  EXPECT_EQ(door->address(), "http://" + host + "/?token=" + door->launch_token());
  EXPECT_TRUE(door->host_name().ends_with(".localhost")) << door->host_name();
  // Not listening yet, and still its name differs: the name is drawn when the door is made, not
  // when it binds.
  web::WebFrontDoor other(*core);
  EXPECT_NE(other.host_name(), door->host_name());
  // Host-only: no Domain attribute that would widen it.
  auto page = get("/?token=" + door->launch_token(), navigation());
  std::string cookie(page[http::field::set_cookie]);
  EXPECT_EQ(cookie.find("Domain"), std::string::npos) << cookie;
}

// Cookies go by host name whatever the port: the kept name is served on its
// kept port or not at all, and the kept file outlives a run that could not
// have that port.
TEST(WebFrontDoorOrigin, TheKeptHostNameIsServedOnItsKeptPortOnly) {
  // Uses its own application instead of the fixture, because the kept origin lives in the data
  // folder. Five doors share this folder one after another, as separate runs of the program would.
  // No loop runs; listen alone does the binding and the keeping.
  tovrane::testing::TemporaryFolder data;
  commands::AppFolders folders;
  folders.data = data.path();
  commands::Application app(folders);
  commands::CommandTable table;
  ShellCore core(app, table, generated_configuration(), ShellHooks{}, key);
  auto origin_file = data.path() / "web-door-origin.txt";

  std::string kept_name;
  std::uint16_t kept_port = 0;
  {
    // The inner block ends this door's life and frees its port, which the following steps need.
    web::WebFrontDoor first(core);
    auto port = first.listen(0);
    ASSERT_TRUE(port.ok()) << port.error();
    kept_name = first.host_name();
    kept_port = *port;
  }
  // The file holds name, space and port, with no line end after them.
  const std::string kept = kept_name + " " + std::to_string(kept_port);
  ASSERT_EQ(tovrane::testing::read_file(origin_file), kept);

  // Another program holds the kept port now, on either loopback address
  // (browsers try ::1 first for a localhost name).
  for (const char* held : {"127.0.0.1", "::1"}) {
    if (std::string_view(held) == "::1" && !has_ipv6_loopback()) continue;
    net::io_context io;
    tcp::acceptor holder(io, tcp::endpoint(net::ip::make_address(held), kept_port));
    web::WebFrontDoor second(core);
    auto port = second.listen(0);
    // With port 0 a taken kept port is no failure: the door moves to another port, under a new
    // name.
    ASSERT_TRUE(port.ok()) << port.error();
    EXPECT_NE(*port, kept_port) << held;
    EXPECT_NE(second.host_name(), kept_name) << held;
    EXPECT_TRUE(second.host_name().ends_with(".localhost")) << second.host_name();
    // The fallback origin is not written over the kept one. If it were, the fourth door below
    // could not come back to the first origin, and the pages' storage would be lost to them.
    EXPECT_EQ(tovrane::testing::read_file(origin_file), kept);
    // A port asked for that is held on ::1 is refused rather than shared.
    if (std::string_view(held) == "::1") {
      auto refused = web::WebFrontDoor(core).listen(kept_port);
      ASSERT_FALSE(refused.ok());
      // Position 0 means the message starts with this text; the reason after the colon comes from
      // the system and is not compared.
      EXPECT_EQ(refused.error().find("Cannot listen on [::1]:" + std::to_string(kept_port) + ": "), 0u)
          << refused.error();
    }
  }
  {
    // A port asked for that is not the kept one: a name of this run too.
    net::io_context io;
    // Finds a free port by binding port 0 and closes it again, so that the third door can bind the
    // same number.
    tcp::acceptor probe(io, tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0));
    std::uint16_t other_port = probe.local_endpoint().port();
    probe.close();
    web::WebFrontDoor third(core);
    auto port = third.listen(other_port);
    ASSERT_TRUE(port.ok()) << port.error();
    EXPECT_NE(third.host_name(), kept_name);
    EXPECT_EQ(tovrane::testing::read_file(origin_file), kept);
  }
  // Once the port is free again, the kept origin comes back.
  web::WebFrontDoor fourth(core);
  auto port = fourth.listen(0);
  ASSERT_TRUE(port.ok()) << port.error();
  EXPECT_EQ(*port, kept_port);
  EXPECT_EQ(fourth.host_name(), kept_name);
  EXPECT_EQ(fourth.address().find("http://" + kept_name + ":" + std::to_string(kept_port) + "/"), 0u);
}

TEST_F(WebFrontDoorTest, OnlyATopLevelNavigationGetsTheInitialisationScript) {
  auto page = get("/?token=" + door->launch_token(), navigation());
  ASSERT_EQ(page.result(), http::status::ok);
  // The address token and Sec-Fetch-Dest: document together earn the script, and with it the key.
  EXPECT_NE(page.body().find(key), std::string::npos);
  std::string policy(page["Content-Security-Policy"]);
  EXPECT_NE(policy.find("script-src 'self' 'nonce-"), std::string::npos) << policy;
  EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
  std::string cookie(page[http::field::set_cookie]);
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);

  // The cookie alone serves the page again; fetched by script it has no key.
  auto fetched =
      get("/index.html", {{"Cookie", good_cookie()}, {"Sec-Fetch-Dest", "empty"}, {"Sec-Fetch-Mode", "cors"}});
  ASSERT_EQ(fetched.result(), http::status::ok);
  EXPECT_EQ(fetched.body().find(key), std::string::npos);
  // A frame load also says "navigate", so the mode cannot be what decides; the destination
  // "iframe" keeps the key out.
  auto framed =
      get("/index.html", {{"Cookie", good_cookie()}, {"Sec-Fetch-Dest", "iframe"}, {"Sec-Fetch-Mode", "navigate"}});
  EXPECT_EQ(framed.body().find(key), std::string::npos);
}

TEST_F(WebFrontDoorTest, EachNewPageIsAWindowOfItsOwn) {
  // Cuts the label out of the initialisation script. The text searched for is 13 characters long,
  // so the label starts at at + 13 and runs to the next quote. A page without the script gives "",
  // which matches none of the expected labels.
  auto label_in = [](const std::string& body) {
    auto at = body.find("var LABEL = \"");
    return at == std::string::npos ? std::string() : body.substr(at + 13, body.find('"', at + 13) - at - 13);
  };
  auto first = get("/?token=" + door->launch_token(), navigation());
  // No socket was opened for the first page, yet "main" is taken: handing out a page with that
  // label is enough to reserve it.
  auto second = get("/?token=" + door->launch_token(), navigation());
  EXPECT_EQ(label_in(first.body()), "main");
  EXPECT_EQ(label_in(second.body()).rfind("workspace-", 0), 0u) << label_in(second.body());
  auto named = get("/?token=" + door->launch_token() + "&window=workspace-7", navigation());
  EXPECT_EQ(label_in(named.body()), "workspace-7");
  // A dot is not accepted in a label. The answer is 400, not a page under some other label, so the
  // caller learns that the name was refused.
  auto bad = get("/?token=" + door->launch_token() + "&window=a.b", navigation());
  EXPECT_EQ(bad.result(), http::status::bad_request);
}

TEST_F(WebFrontDoorTest, HashedFilesAreKeptByTheBrowserAndPagesAreNot) {
  // Any content-addressed file will do; the loop keeps the last one it meets. A build without the
  // interface has none, and the test is skipped.
  const EmbeddedAsset* hashed = nullptr;
  for (const auto& asset : embedded_assets())
    if (is_content_addressed(asset)) hashed = &asset;
  if (hashed == nullptr) GTEST_SKIP() << "built without the interface";
  auto served = get(hashed->path, {{"Cookie", good_cookie()}});
  ASSERT_EQ(served.result(), http::status::ok);
  EXPECT_EQ(served[http::field::cache_control], "public, max-age=31536000, immutable");
  EXPECT_EQ(served[http::field::content_type], hashed->mime_type);
  EXPECT_EQ(served["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(served.body(), hashed->bytes());
  // Still only with the token.
  EXPECT_EQ(get(hashed->path, {}).result(), http::status::forbidden);

  auto page = get("/?token=" + door->launch_token(), navigation());
  // The page carries this run's key and a nonce made for one answer, so a stored copy must not be
  // shown again.
  EXPECT_EQ(page[http::field::cache_control], "no-store");

  // A HEAD answer tells the length and sends no bytes.
  net::io_context head_io;
  beast::tcp_stream stream(head_io);
  // Written out by hand because get() sends a GET and reads a body.
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), door->port()));
  http::request<http::empty_body> request{http::verb::head, hashed->path, 11};
  request.set(http::field::host, host);
  request.set(http::field::cookie, good_cookie());
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  parser.header_limit(64 * 1024);
  // The answer announces a Content-Length but no body follows. Without skip the parser would wait
  // for bytes that do not come.
  parser.skip(true);
  http::read(stream, buffer, parser);
  EXPECT_EQ(parser.get().result(), http::status::ok);
  EXPECT_EQ(parser.get()[http::field::content_length], std::to_string(hashed->size));
}

// Percent-encodes each byte that is not a letter or digit, slashes included, so the path stays one
// segment of the address: "/tmp/a b" becomes "%2Ftmp%2Fa%20b".
std::string asset_target(const std::filesystem::path& file) {
  std::string encoded;
  // Unsigned, because isalnum is undefined for negative values, and a negative char would print as
  // more than two hex digits. The buffer of four holds "%", two digits and the closing zero.
  for (unsigned char c : file.string()) {
    char escape[4];
    std::snprintf(escape, sizeof escape, "%%%02X", c);
    encoded += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(escape);
  }
  return "/__tovrane/asset/" + encoded;
}

TEST_F(WebFrontDoorTest, LocalFilesAreServedThroughTheAssetAddressWithTheToken) {
  // The process id keeps test runs side by side apart, and the spaces make the door's decoding do
  // some work.
  auto file = std::filesystem::temp_directory_path() / ("tovrane asset " + std::to_string(getpid()) + ".txt");
  // The unnamed stream is closed at the end of the statement, so the text is in the file before
  // the door reads it.
  std::ofstream(file) << "local bytes";
  std::string target = asset_target(file);
  auto served = get(target, {{"Cookie", good_cookie()}});
  EXPECT_EQ(served.result(), http::status::ok);
  EXPECT_EQ(served.body(), "local bytes");
  EXPECT_EQ(get(target, {}).result(), http::status::forbidden);
  EXPECT_EQ(get("/__tovrane/asset/%2Fno%2Fsuch%2Ffile", {{"Cookie", good_cookie()}}).result(), http::status::not_found);
  std::filesystem::remove(file);
}

TEST_F(WebFrontDoorTest, LocalFilesAreSandboxedAndActiveOnesAreDownloads) {
  auto folder = std::filesystem::temp_directory_path() / ("tovrane assets " + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "picture.png") << "png";
  std::ofstream(folder / "drawing.svg") << "<svg xmlns='http://www.w3.org/2000/svg'><script>1</script></svg>";
  std::ofstream(folder / "page.html") << "<script>1</script>";
  // The picture is shown in place. The two others can carry script, so they must come as
  // downloads.
  struct Case {
    const char* name;
    bool download;
  };
  for (auto [name, download] : {Case{"picture.png", false}, Case{"drawing.svg", true}, Case{"page.html", true}}) {
    auto served = get(asset_target(folder / name), {{"Cookie", good_cookie()}});
    ASSERT_EQ(served.result(), http::status::ok) << name;
    EXPECT_EQ(served["Content-Security-Policy"], "sandbox; default-src 'none'") << name;
    EXPECT_EQ(served["X-Content-Type-Options"], "nosniff") << name;
    // Compares two truth values, so the picture also fails if it does come as an attachment. A
    // missing header reads as empty and counts as no download.
    EXPECT_EQ(served["Content-Disposition"] == "attachment", download) << name;
    EXPECT_NE(served[http::field::content_type], "text/html") << name;
  }
  std::filesystem::remove_all(folder);
}

TEST_F(WebFrontDoorTest, ThePageMayNotFrameItsOwnOrigin) {
  auto page = get("/?token=" + door->launch_token(), navigation());
  std::string policy(page["Content-Security-Policy"]);
  auto frames = policy.find("frame-src");
  ASSERT_NE(frames, std::string::npos) << policy;
  // Takes this one directive up to its semicolon. The other parts of the policy do contain 'self',
  // as script-src does, so searching the whole text would say nothing about frames. If the
  // directive is the last one, the huge length simply runs to the end of the string.
  std::string sources = policy.substr(frames, policy.find(';', frames) - frames);
  EXPECT_EQ(sources.find("'self'"), std::string::npos) << sources;
  EXPECT_EQ(sources.find(".localhost"), std::string::npos) << sources;
}

TEST_F(WebFrontDoorTest, ProgramsStartedWhileItServesHoldNoneOfItsDescriptors) {
  // The door's listening socket, one open page and a descriptor opened
  // without close-on-exec by anyone.
  auto socket = open_socket(own_origin(), good_cookie());
  // Left open across exec on purpose: it stands for a descriptor opened by a library that does not
  // set the flag. The check below makes sure that it really is inheritable, or the test would
  // prove nothing.
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  int flags = ::fcntl(stray, F_GETFD);
  ASSERT_EQ(flags & FD_CLOEXEC, 0);

  ChildOptions options;
  options.program = "/bin/sh";
  // Lists the shell's own descriptors above 2 without opening any.
  options.arguments = {"-c", "for n in $(seq 3 1023); do [ -e /proc/$$/fd/$n ] && printf '%s ' $n; done; echo end"};
  auto child = ChildProcess::start(options);
  ASSERT_TRUE(child.ok()) << child.error();
  std::string listed;
  // "end" in the output shows that the shell got through the whole list, so an empty list means no
  // descriptors and not a script that broke off.
  auto exit = (*child)->pump([&](ChildProcess::Stream stream, std::string_view bytes) {
    if (stream == ChildProcess::Stream::output) listed += bytes;
  });
  ::close(stray);
  EXPECT_EQ(exit.code, 0);
  EXPECT_EQ(listed, "end\n");

  // The door's own sockets (those bound to its port: the listener and the
  // page's connection) are close-on-exec as well, for any other way a
  // program gets started.
  int door_sockets = 0;
  // Walks through this process's descriptors. Those that are not sockets fail in getsockname and
  // are passed over, as are sockets without an internet port.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int descriptor = std::stoi(entry.path().filename().string());
    // Large enough for either address family; the family then says which structure to read the
    // port from.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    in_port_t port = 0;
    if (address.ss_family == AF_INET) port = reinterpret_cast<const sockaddr_in&>(address).sin_port;
    if (address.ss_family == AF_INET6) port = reinterpret_cast<const sockaddr_in6&>(address).sin6_port;
    // The port is in network byte order until ntohs. The test's own end of the page connection is
    // in this process too, but its local port is a different one, so it is not counted.
    if (port == 0 || ntohs(port) != door->port()) continue;
    ++door_sockets;
    EXPECT_NE(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC, 0) << descriptor;
  }
  // The listeners (127.0.0.1 and ::1) and the page's connection.
  EXPECT_EQ(door_sockets, has_ipv6_loopback() ? 3 : 2);
}

TEST_F(WebFrontDoorTest, TheSocketChecksOriginAndToken) {
  // Each refused case has one thing wrong: a foreign origin, no origin, no cookie. The last line,
  // with both right, shows that refused handshakes did not use up the label "main".
  EXPECT_THROW(open_socket("http://attacker.example", good_cookie()), beast::system_error);
  EXPECT_THROW(open_socket("", good_cookie()), beast::system_error);
  EXPECT_THROW(open_socket(own_origin(), ""), beast::system_error);
  EXPECT_NO_THROW(open_socket(own_origin(), good_cookie()));
}

TEST_F(WebFrontDoorTest, ALabelALivePageHoldsIsNotTakenAndATossedCookieDoesNotHideTheToken) {
  auto first = open_socket(own_origin(), good_cookie());
  // The first socket is alive and has no reason to go, so the second handshake for "main" is
  // refused even with good credentials.
  EXPECT_THROW(open_socket(own_origin(), good_cookie()), beast::system_error);
  // The first page still gets its answers.
  first->text(true);
  first->write(net::buffer(testing::call_message("greet", 1, key, R"("name":"a")")));
  EXPECT_EQ(records::to_json(read_frame(*first)), R"({"kind":"answer","id":1,"value":"Hello, a!"})");
  // Once it has gone (a reload), the label is free again; a cookie of the
  // same name set by someone else, sent first, does not hide the token.
  first->close(websocket::close_code::normal);
  std::string tossed = std::string(web::token_cookie) + "=tossed; " + good_cookie();
  EXPECT_NO_THROW(open_socket(own_origin(), tossed));
  // A cookie whose name merely begins with the right one does not count, although its value is the
  // token.
  EXPECT_THROW(open_socket(own_origin(), std::string(web::token_cookie) + "x=" + door->launch_token()),
               beast::system_error);
}

// A child process holding idle connections to a port (sending nothing)
// until it is destroyed; its own descriptors are not the door's.
class IdleConnections {
 public:
  // Forks a child that opens the connections and tells through the ready pipe when it has them
  // all. It then blocks on the stop pipe until the destructor closes the other end. A separate
  // process is needed because descriptor limits are per process: here the connections would use up
  // the door's own.
  IdleConnections(std::uint16_t port, int count) {
    int ready[2], stop[2];
    if (::pipe(ready) != 0 || ::pipe(stop) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // The child inherits copies of the door's sockets, which would keep connections open after
      // the door closes them. It also inherits the writing end of the stop pipe; keeping that, its
      // read below would never see the end.
      for (int descriptor = 3; descriptor < 4096; ++descriptor)
        if (descriptor != ready[1] && descriptor != stop[0]) ::close(descriptor);
      rlimit limit{};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      // The soft limit is inherited over fork, and one test lowers it to a few descriptors before
      // coming here. Raising it to the hard limit gives the child room for its connections.
      limit.rlim_cur = limit.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &limit);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      for (int opened = 0; opened < count; ++opened) {
        int connection = ::socket(AF_INET, SOCK_STREAM, 0);
        // Leaving without the "r" closes the ready pipe, so the parent reads the end and opened()
        // is false. _exit skips destructors and buffers that belong to the parent's copy of the
        // program.
        if (connection < 0 || ::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
          ::_exit(1);
      }
      (void)!::write(ready[1], "r", 1);
      char ignored;
      (void)!::read(stop[0], &ignored, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    stop_ = stop[1];
    char answer = 0;
    // Blocks until the child has its connections (one byte) or has gone (zero bytes). If fork
    // failed, no writer is left and the result is false as well.
    opened_ = ::read(ready[0], &answer, 1) == 1;
    ::close(ready[0]);
  }
  ~IdleConnections() {
    // Nothing to stop when a pipe or the fork failed. Otherwise closing the pipe wakes the child,
    // and waitpid collects it so that no zombie stays behind.
    if (pid_ <= 0) return;
    ::close(stop_);
    ::waitpid(pid_, nullptr, 0);
  }
  bool opened() const { return opened_; }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
  bool opened_ = false;
};

// The door's accepted connections (sockets of this process bound to its port
// with a peer).
int door_connections(std::uint16_t port) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int descriptor = std::stoi(entry.path().filename().string());
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET || ntohs(address.sin_port) != port)
      continue;
    sockaddr_in peer{};
    length = sizeof peer;
    // A listening socket has no peer, so getpeername fails for it and only accepted connections
    // are counted. IPv6 sockets were passed over above.
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) == 0) ++count;
  }
  return count;
}

// Sends one request over a socket made beforehand and answers the status
// line, or "" when nothing came within ten seconds.
std::string status_line(int connection, std::uint16_t port, const std::string& request) {
  // Takes a ready socket because one caller has no descriptor to spare by the time it asks.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{10, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "";
  if (::write(connection, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return "";
  std::string received;
  char chunk[512];
  // The status line may come in parts, so it reads until the first line end. On a timeout, an
  // error or the end of the connection it gives back what has come so far.
  while (received.find("\r\n") == std::string::npos) {
    ssize_t got = ::read(connection, chunk, sizeof chunk);
    if (got <= 0) break;
    received.append(chunk, static_cast<std::size_t>(got));
  }
  return received.substr(0, received.find("\r\n"));
}

// CPU time the thread has used, not time passed: a thread that rests adds next to nothing, one
// that spins adds about a second per second. Gives -1 when the clock cannot be read.
double thread_seconds(std::thread& thread) {
  clockid_t clock;
  timespec used{};
  if (::pthread_getcpuclockid(thread.native_handle(), &clock) != 0 || ::clock_gettime(clock, &used) != 0) return -1;
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

TEST_F(WebFrontDoorTest, ConnectionsWithoutTheTokenAreFewAndShortLived) {
  std::string request = "GET /?token=" + door->launch_token() + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  {
    // 300 is above both limits, the 256 connections in all and the 64 without the token, so the
    // door has to drop idle ones before it can serve the request below.
    IdleConnections idle(door->port(), 300);
    ASSERT_TRUE(idle.opened());
    int connection = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(status_line(connection, door->port(), request), "HTTP/1.1 200 OK");
    ::close(connection);
    // The idle ones gave their places up to newer ones.
    EXPECT_LE(door_connections(door->port()), 70);
  }
  // One that trickles its request in is cut off all the same, a few seconds
  // after it came.
  int slow = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(door->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  auto started = std::chrono::steady_clock::now();
  // Starts a request and never sends the empty line that would end its headers, so the door cannot
  // get to judging the token.
  std::string line = "GET / HTTP/1.1\r\nHost: " + host + "\r\n";
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() - started < std::chrono::seconds(12)) {
    (void)!::send(slow, line.data(), line.size(), MSG_NOSIGNAL);
    // From the second round on, one more header line every 250 ms. A time limit that starts anew
    // with each byte would let this go on; the five seconds must count from the arrival.
    line = "X-Slow: 1\r\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    char byte;
    // recv gives 0 when the door has closed the connection, and -1 while it is open with nothing
    // to read.
    closed = ::recv(slow, &byte, 1, MSG_DONTWAIT) == 0;
  }
  EXPECT_TRUE(closed);
  // Five seconds are allowed; the other three are room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  ::close(slow);
}

TEST_F(WebFrontDoorTest, OutOfDescriptorsTheDoorRestsAndStillAnswers) {
  // Made before the limit is lowered, as there may be no free descriptor afterwards.
  int connection = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(connection, 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  int open_now = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++open_now;
  rlimit tight = saved;
  // Leaves room for 20 more descriptors in this process. That is fewer than the 64 connections
  // allowed without the token, so the door meets the system's limit before its own. The limit
  // holds for the whole test program, hence the return to the saved value at the end.
  tight.rlim_cur = static_cast<rlim_t>(open_now) + 20;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  {
    IdleConnections idle(door->port(), 200);
    ASSERT_TRUE(idle.opened());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Measured after a short pause, so the burst of accepting does not count. A loop that retries
    // a failing accept without rest would use nearly the whole second; 0.3 is far from both.
    double before = thread_seconds(loop);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double used = thread_seconds(loop) - before;
    EXPECT_LT(used, 0.3) << "the accept loop spins";
    std::string request = "GET /?token=" + door->launch_token() + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    // The idle connections are still held, so this answer needs a descriptor that the door freed
    // from one of them.
    EXPECT_EQ(status_line(connection, door->port(), request), "HTTP/1.1 200 OK");
  }
  ::close(connection);
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

TEST_F(WebFrontDoorTest, AFrameAboveTheLimitEndsThatPageOnly) {
  auto socket = open_socket(own_origin(), good_cookie());
  socket->text(true);
  // As large as a LAN share document.
  std::string name(24u << 20, 'a');
  // 24 MiB is below the 32 MiB a message may have, so the call is answered; the answer is as long
  // as the name plus the eight characters greet adds.
  socket->write(net::buffer(testing::call_message("greet", 1, key, "\"name\":\"" + name + "\"")));
  auto answer = read_frame(*socket);
  ASSERT_NE(answer.find("value"), nullptr);
  EXPECT_EQ(answer.find("value")->as_string().size(), name.size() + 8);

  std::string huge(40u << 20, 'a');
  beast::error_code error;
  // 40 MiB is above the limit. The door may close while the message is still being written, so the
  // error can show up in this write or, if that got through, in the read after it.
  socket->write(net::buffer(testing::call_message("greet", 2, key, "\"name\":\"" + huge + "\"")), error);
  beast::flat_buffer buffer;
  if (!error) socket->read(buffer, error);
  EXPECT_TRUE(error);

  // A new page under another label gets its answer, which shows that the door itself was not
  // harmed.
  auto other = open_socket(own_origin(), good_cookie(), "workspace-2");
  other->text(true);
  other->write(net::buffer(testing::call_message("greet", 3, key, R"("name":"b")")));
  EXPECT_EQ(records::to_json(read_frame(*other)), R"({"kind":"answer","id":3,"value":"Hello, b!"})");
}

TEST_F(WebFrontDoorTest, APageThatStopsReadingIsDisconnected) {
  auto slow = open_socket(own_origin(), good_cookie());
  slow->text(true);
  // Without this listener the events would not be sent to the page and nothing would pile up.
  // Waiting for the answer makes sure it is registered before the burst begins.
  slow->write(net::buffer(
      testing::call_message("listen", 1, key, R"("__module":"event","event":"large","windowLabel":null,"handler":7)")));
  ASSERT_EQ(read_frame(*slow).find("id")->as_unsigned(), 1u);
  timeval limit{10, 0};
  ::setsockopt(slow->next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // 100 MiB of events the page does not read.
  constexpr int count = 100;
  // 100 events of 1,048,576 bytes are 100 MiB, well over the 64 MiB that may wait. The answer to
  // this call is not read either.
  slow->write(net::buffer(testing::call_message("emit_large", 3, key, R"("count":100,"size":1048576)")));

  // Once it is cut off, its window's label is free for another page; the
  // door answers meanwhile.
  std::unique_ptr<websocket::stream<tcp::socket>> next;
  // No sleep between attempts: a handshake for a held label is itself kept waiting while the door
  // gives the old socket time to go.
  for (int attempt = 0; attempt < 10 && !next; ++attempt) {
    try {
      next = open_socket(own_origin(), good_cookie());
    } catch (const beast::system_error&) {
    }
  }
  ASSERT_TRUE(next) << "the page that stopped reading still holds its window";
  next->text(true);
  next->write(net::buffer(testing::call_message("greet", 5, key, R"("name":"c")")));
  // Events still on their way to the window may come first.
  records::Value answer;
  do answer = read_frame(*next);
  while (answer.find("kind") && answer.find("kind")->as_string() == "event");
  EXPECT_EQ(records::to_json(answer), R"({"kind":"answer","id":5,"value":"Hello, c!"})");

  int events = 0;
  // Reads what had reached the slow page before the cut. The loop ends with the connection's
  // error, and the failed read is not counted; receiving 100 messages would mean the page was
  // never cut off.
  for (beast::error_code error; !error; ++events) {
    beast::flat_buffer buffer;
    slow->read(buffer, error);
    if (error) break;
  }
  EXPECT_LT(events, count);
}

TEST_F(WebFrontDoorTest, AMessageWithAWrongKeyIsNeverAnswered) {
  auto socket = open_socket(own_origin(), good_cookie());
  socket->text(true);
  ::testing::internal::CaptureStderr();
  socket->write(net::buffer(testing::call_message("greet", 1, "not-the-key", R"("name":"a")")));
  // Silence cannot be waited for, so a good call is sent after the bad one. If the first frame to
  // arrive has id 3, call 1 was passed over.
  socket->write(net::buffer(testing::call_message("greet", 3, key, R"("name":"b")")));
  auto frame = read_frame(*socket);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(records::to_json(frame), R"({"kind":"answer","id":3,"value":"Hello, b!"})");
}

TEST_F(WebFrontDoorTest, CallsSentTogetherOneALineAreEachCheckedAndAnsweredInOrder) {
  auto socket = open_socket(own_origin(), good_cookie());
  socket->text(true);
  ::testing::internal::CaptureStderr();
  // One WebSocket message with three calls, a line each. The one with the wrong key is in the
  // middle, to show that it stops neither the call before it nor the one after.
  socket->write(net::buffer(testing::call_message("greet", 1, key, R"("name":"a")") + "\n" +
                            testing::call_message("greet", 3, "not-the-key", R"("name":"b")") + "\n" +
                            testing::call_message("greet", 5, key, R"("name":"c")")));
  auto first = read_frame(*socket);
  auto second = read_frame(*socket);
  // Taken after the third call's answer has come, when the second call has been handled and its
  // complaint written.
  std::string stderr_text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(records::to_json(first), R"({"kind":"answer","id":1,"value":"Hello, a!"})");
  EXPECT_EQ(records::to_json(second), R"({"kind":"answer","id":5,"value":"Hello, c!"})");
  EXPECT_NE(stderr_text.find("without this run's invoke key"), std::string::npos);
}

TEST_F(WebFrontDoorTest, EventsFromOneThreadArriveInOrderBeforeTheAnswer) {
  auto socket = open_socket(own_origin(), good_cookie());
  socket->text(true);
  socket->write(net::buffer(
      testing::call_message("listen", 1, key, R"("__module":"event","event":"burst","windowLabel":null,"handler":7)")));
  auto listened = read_frame(*socket);
  ASSERT_EQ(listened.find("id")->as_unsigned(), 1u);
  socket->write(net::buffer(testing::call_message("emit_burst", 3, key, R"("count":200)")));
  // Payloads must run from 0 to 199 without a gap, and the answer must come after the last.
  // read_frame has already taken arrays apart, so joined frames are checked one by one too.
  for (std::uint64_t index = 0; index < 200; ++index) {
    auto frame = read_frame(*socket);
    ASSERT_EQ(frame.find("kind")->as_string(), "event") << index;
    const records::Value* delivery = frame.find("delivery");
    EXPECT_EQ(delivery->find("windowLabel")->as_string(), "main");
    ASSERT_EQ(delivery->find("payload")->as_unsigned(), index);
  }
  auto answer = read_frame(*socket);
  EXPECT_EQ(records::to_json(answer), R"({"kind":"answer","id":3,"value":"done"})");
  // Those that waited behind a write went out together.
  EXPECT_GT(batches, 0);
}

TEST_F(WebFrontDoorTest, AnAnswerWrittenWhileSentArrivesWholeAsOneMessage) {
  auto socket = open_socket(own_origin(), good_cookie());
  socket->text(true);
  socket->write(net::buffer(testing::call_message(
      "listen", 1, key, R"("__module":"event","event":"meanwhile","windowLabel":null,"handler":7)")));
  ASSERT_EQ(read_frame(*socket).find("id")->as_unsigned(), 1u);
  struct Case {
    // The small case has 30 characters of text, the large one 300 times 20,000, or 6,000,000. The
    // small one must run first: released_in_time is not reset, and it expects false.
    records::u64 count;
    records::u64 size;
  };
  // Less than a piece (one frame, at the end); many pieces over several MiB.
  for (const Case& each : {Case{3, 10}, Case{300, 20000}}) {
    SCOPED_TRACE(each.count);
    const bool large = each.count * each.size >= records::TextStream::piece_bytes;
    // A new promise for each round, because both get_future and set_value work once per promise.
    start_seen = {};
    socket->write(net::buffer(
        testing::call_message("stream_strings", 3, key,
                              R"("count":)" + std::to_string(each.count) + R"(,"size":)" + std::to_string(each.size))));
    beast::flat_buffer buffer;
    bool start_before_end = false;
    do {
      // Reads whatever part has arrived, unlike read, which would return only with the whole
      // message. The writer is waiting for a sign that the start is here, so reading the whole
      // would block both until its time ran out.
      socket->read_some(buffer, 0);
      // Bytes are here and the message is not finished: that is the start. Setting the promise
      // lets the writer go on; the flag keeps it from being set twice, which would throw.
      if (!socket->is_message_done() && !start_before_end) {
        start_before_end = true;
        start_seen.set_value();
      }
    } while (!socket->is_message_done());
    // Joined before the flag is checked and before the next round puts a new thread into writer.
    writer.join();
    // The writer went on because the start had arrived, not for lack of time.
    EXPECT_EQ(start_before_end, large);
    EXPECT_EQ(released_in_time.load(), large);
    auto message = records::parse(beast::buffers_to_string(buffer.data()));
    ASSERT_TRUE(message.ok()) << message.error();
    EXPECT_EQ(message->find("id")->as_unsigned(), 3u);
    const auto& strings = message->find("value")->as_array();
    ASSERT_EQ(strings.size(), each.count);
    for (const auto& text : strings) ASSERT_EQ(text.as_string(), std::string(each.size, 'x'));
    // Emitted while the answer was on its way, delivered after it, never
    // inside it.
    if (large) {
      // The event was emitted while the message was open. That the text above parsed shows it was
      // not put inside, and here it comes as the next frame.
      auto event = read_frame(*socket);
      EXPECT_EQ(event.find("kind")->as_string(), "event");
      EXPECT_EQ(event.find("delivery")->find("event")->as_string(), "meanwhile");
    }
  }
}

TEST_F(WebFrontDoorTest, AnAnswerCutShortIsRefusedOrEndsTheConnection) {
  auto socket = open_socket(own_origin(), good_cookie());
  socket->text(true);
  // Nothing of it sent yet: the call is refused with the writer's message.
  socket->write(net::buffer(testing::call_message("stream_cut", 3, key, R"("afterStart":false)")));
  auto refusal = read_frame(*socket);
  writer.join();
  // A refusal carries the id one above the call's: call 3 is refused under 4, where a success
  // would have come back under 3.
  EXPECT_EQ(refusal.find("id")->as_unsigned(), 4u);
  EXPECT_EQ(refusal.find("value")->as_string(), "Listing failed: disk gone");

  // Its start already with the page: the message cannot be ended whole, so
  // the connection closes rather than leave the call waiting.
  start_seen = {};
  socket->write(net::buffer(testing::call_message("stream_cut", 5, key, R"("afterStart":true)")));
  beast::flat_buffer buffer;
  socket->read_some(buffer, 0);
  // The first frame came without the mark that ends a message, so the page already holds half an
  // answer when the writer fails.
  EXPECT_FALSE(socket->is_message_done());
  start_seen.set_value();
  // Reads on until the connection ends. The flag checked after the join shows that the writer
  // failed because it was released, not because its wait ran out.
  beast::error_code error;
  while (!error) socket->read_some(buffer, 0, error);
  writer.join();
  EXPECT_TRUE(released_in_time.load());
  EXPECT_NE(error, beast::error_code{});
}

}  // namespace
}  // namespace tovrane::shell
