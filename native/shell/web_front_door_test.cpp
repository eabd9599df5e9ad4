// The web front door over loopback: the launch token, the Host and Origin
// checks, the initialisation script only in top-level navigations, and the
// WebSocket bridge (invoke key, answers, event delivery order).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/child_process.hpp"
#include "records/json.hpp"
#include "shell/services/services.hpp"
#include "shell/shell_test_support.hpp"
#include "shell/web/web_front_door.hpp"

namespace tovrane::shell {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using platform::ChildOptions;
using platform::ChildProcess;

const std::string key = "fedcba9876543210fedcba9876543210";

class WebFrontDoorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table.add_sync(
        "greet", [](std::string name) -> Result<std::string> { return "Hello, " + name + "!"; },
        commands::arg<std::string>("name"));
    // Emits count events from a worker thread, then answers.
    table.add_async(
        "emit_burst",
        [](records::u64 count, commands::WindowRef window) -> commands::Task<Result<std::string>> {
          for (records::u64 index = 0; index < count; ++index)
            (void)window->application().emit_from(*window, "burst", records::Value(index));
          co_return std::string("done");
        },
        commands::arg<records::u64>("count"), commands::calling_window);
    core = std::make_unique<ShellCore>(app, table, generated_configuration(), ShellHooks{}, key);
    services::add_all_services(*core);
    door = std::make_unique<web::WebFrontDoor>(*core);
    core->attach(door.get(), door.get());
    auto port = door->listen(0);
    ASSERT_TRUE(port.ok()) << port.error();
    host = door->host_name() + ":" + std::to_string(*port);
    loop = std::thread([this] { door->run({}); });
  }
  void TearDown() override {
    if (door) door->quit(0);
    if (loop.joinable()) loop.join();
    core->attach(nullptr, nullptr);
    door.reset();
  }

  http::response<http::string_body> get(const std::string& target,
                                        std::vector<std::pair<std::string, std::string>> headers,
                                        std::string host_header = {}) {
    net::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), door->port()));
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, host_header.empty() ? host : host_header);
    for (auto& [name, value] : headers) request.set(name, value);
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return response;
  }

  std::vector<std::pair<std::string, std::string>> navigation() {
    return {{"Sec-Fetch-Dest", "document"}, {"Sec-Fetch-Mode", "navigate"}};
  }

  // Opens the page's socket; throws when the handshake is refused.
  std::unique_ptr<websocket::stream<tcp::socket>> open_socket(const std::string& origin, const std::string& cookie) {
    auto socket = std::make_unique<websocket::stream<tcp::socket>>(io);
    socket->next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), door->port()));
    socket->set_option(websocket::stream_base::decorator([origin, cookie](websocket::request_type& request) {
      if (!origin.empty()) request.set(http::field::origin, origin);
      if (!cookie.empty()) request.set(http::field::cookie, cookie);
    }));
    socket->handshake(host, std::string(web::socket_path) + "?window=main");
    return socket;
  }

  std::string good_cookie() { return std::string(web::token_cookie) + "=" + door->launch_token(); }
  std::string own_origin() { return "http://" + host; }

  // The next answer or event frame (window titles are skipped).
  static records::Value read_frame(websocket::stream<tcp::socket>& socket) {
    for (;;) {
      beast::flat_buffer buffer;
      socket.read(buffer);
      auto parsed = records::parse(beast::buffers_to_string(buffer.data()));
      if (!parsed.ok()) return records::Value();
      if (const records::Value* kind = parsed->find("kind"); kind && kind->as_string() == "title") continue;
      return *parsed;
    }
  }

  commands::Application app;
  commands::CommandTable table;
  std::unique_ptr<ShellCore> core;
  std::unique_ptr<web::WebFrontDoor> door;
  std::thread loop;
  std::string host;
  net::io_context io;
};

TEST_F(WebFrontDoorTest, APageWithoutTheLaunchTokenGetsNothing) {
  for (const std::string& target : {std::string("/"), std::string("/?token=wrong"), std::string("/index.html"),
                                    "/?token=" + door->launch_token() + "x"}) {
    auto response = get(target, navigation());
    EXPECT_EQ(response.result(), http::status::forbidden) << target;
    EXPECT_EQ(response.body(), "Forbidden\n");
  }
  // The right token under any other host name is refused too: the loopback
  // names included, whose cookies every other loopback port would receive.
  std::string port = ":" + std::to_string(door->port());
  for (const std::string& other :
       {"attacker.example" + port, "127.0.0.1" + port, "localhost" + port, door->host_name() + ".:" + port.substr(1),
        door->host_name(), "x" + door->host_name() + port}) {
    auto rebound = get("/?token=" + door->launch_token(), navigation(), other);
    EXPECT_EQ(rebound.result(), http::status::forbidden) << other;
  }
}

TEST_F(WebFrontDoorTest, TheAddressNamesAHostOfThisRunOnly) {
  EXPECT_EQ(door->address(), "http://" + host + "/?token=" + door->launch_token());
  EXPECT_TRUE(door->host_name().ends_with(".localhost")) << door->host_name();
  web::WebFrontDoor other(*core);
  EXPECT_NE(other.host_name(), door->host_name());
  // Host-only: no Domain attribute that would widen it.
  auto page = get("/?token=" + door->launch_token(), navigation());
  std::string cookie(page[http::field::set_cookie]);
  EXPECT_EQ(cookie.find("Domain"), std::string::npos) << cookie;
}

TEST_F(WebFrontDoorTest, OnlyATopLevelNavigationGetsTheInitialisationScript) {
  auto page = get("/?token=" + door->launch_token(), navigation());
  ASSERT_EQ(page.result(), http::status::ok);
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
  auto framed =
      get("/index.html", {{"Cookie", good_cookie()}, {"Sec-Fetch-Dest", "iframe"}, {"Sec-Fetch-Mode", "navigate"}});
  EXPECT_EQ(framed.body().find(key), std::string::npos);
}

TEST_F(WebFrontDoorTest, EachNewPageIsAWindowOfItsOwn) {
  auto label_in = [](const std::string& body) {
    auto at = body.find("var LABEL = \"");
    return at == std::string::npos ? std::string() : body.substr(at + 13, body.find('"', at + 13) - at - 13);
  };
  auto first = get("/?token=" + door->launch_token(), navigation());
  auto second = get("/?token=" + door->launch_token(), navigation());
  EXPECT_EQ(label_in(first.body()), "main");
  EXPECT_EQ(label_in(second.body()).rfind("workspace-", 0), 0u) << label_in(second.body());
  auto named = get("/?token=" + door->launch_token() + "&window=workspace-7", navigation());
  EXPECT_EQ(label_in(named.body()), "workspace-7");
  auto bad = get("/?token=" + door->launch_token() + "&window=a.b", navigation());
  EXPECT_EQ(bad.result(), http::status::bad_request);
}

std::string asset_target(const std::filesystem::path& file) {
  std::string encoded;
  for (unsigned char c : file.string()) {
    char escape[4];
    std::snprintf(escape, sizeof escape, "%%%02X", c);
    encoded += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(escape);
  }
  return "/__tovrane/asset/" + encoded;
}

TEST_F(WebFrontDoorTest, LocalFilesAreServedThroughTheAssetAddressWithTheToken) {
  auto file = std::filesystem::temp_directory_path() / ("tovrane asset " + std::to_string(getpid()) + ".txt");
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
  struct Case {
    const char* name;
    bool download;
  };
  for (auto [name, download] : {Case{"picture.png", false}, Case{"drawing.svg", true}, Case{"page.html", true}}) {
    auto served = get(asset_target(folder / name), {{"Cookie", good_cookie()}});
    ASSERT_EQ(served.result(), http::status::ok) << name;
    EXPECT_EQ(served["Content-Security-Policy"], "sandbox; default-src 'none'") << name;
    EXPECT_EQ(served["X-Content-Type-Options"], "nosniff") << name;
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
  std::string sources = policy.substr(frames, policy.find(';', frames) - frames);
  EXPECT_EQ(sources.find("'self'"), std::string::npos) << sources;
  EXPECT_EQ(sources.find(".localhost"), std::string::npos) << sources;
}

TEST_F(WebFrontDoorTest, ProgramsStartedWhileItServesHoldNoneOfItsDescriptors) {
  // The door's listening socket, one open page and a descriptor opened
  // without close-on-exec by anyone.
  auto socket = open_socket(own_origin(), good_cookie());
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
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int descriptor = std::stoi(entry.path().filename().string());
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET || ntohs(address.sin_port) != door->port())
      continue;
    ++door_sockets;
    EXPECT_NE(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC, 0) << descriptor;
  }
  EXPECT_EQ(door_sockets, 2);
}

TEST_F(WebFrontDoorTest, TheSocketChecksOriginAndToken) {
  EXPECT_THROW(open_socket("http://attacker.example", good_cookie()), beast::system_error);
  EXPECT_THROW(open_socket("", good_cookie()), beast::system_error);
  EXPECT_THROW(open_socket(own_origin(), ""), beast::system_error);
  EXPECT_NO_THROW(open_socket(own_origin(), good_cookie()));
}

TEST_F(WebFrontDoorTest, ALabelALivePageHoldsIsNotTakenAndATossedCookieDoesNotHideTheToken) {
  auto first = open_socket(own_origin(), good_cookie());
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
  EXPECT_THROW(open_socket(own_origin(), std::string(web::token_cookie) + "x=" + door->launch_token()),
               beast::system_error);
}

TEST_F(WebFrontDoorTest, AMessageWithAWrongKeyIsNeverAnswered) {
  auto socket = open_socket(own_origin(), good_cookie());
  socket->text(true);
  ::testing::internal::CaptureStderr();
  socket->write(net::buffer(testing::call_message("greet", 1, "not-the-key", R"("name":"a")")));
  socket->write(net::buffer(testing::call_message("greet", 3, key, R"("name":"b")")));
  auto frame = read_frame(*socket);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(records::to_json(frame), R"({"kind":"answer","id":3,"value":"Hello, b!"})");
}

TEST_F(WebFrontDoorTest, EventsFromOneThreadArriveInOrderBeforeTheAnswer) {
  auto socket = open_socket(own_origin(), good_cookie());
  socket->text(true);
  socket->write(net::buffer(
      testing::call_message("listen", 1, key, R"("__module":"event","event":"burst","windowLabel":null,"handler":7)")));
  auto listened = read_frame(*socket);
  ASSERT_EQ(listened.find("id")->as_unsigned(), 1u);
  socket->write(net::buffer(testing::call_message("emit_burst", 3, key, R"("count":200)")));
  for (std::uint64_t index = 0; index < 200; ++index) {
    auto frame = read_frame(*socket);
    ASSERT_EQ(frame.find("kind")->as_string(), "event") << index;
    const records::Value* delivery = frame.find("delivery");
    EXPECT_EQ(delivery->find("windowLabel")->as_string(), "main");
    ASSERT_EQ(delivery->find("payload")->as_unsigned(), index);
  }
  auto answer = read_frame(*socket);
  EXPECT_EQ(records::to_json(answer), R"({"kind":"answer","id":3,"value":"done"})");
}

}  // namespace
}  // namespace tovrane::shell
