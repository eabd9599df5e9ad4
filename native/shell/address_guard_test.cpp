// Requests limited to public addresses: which addresses count as public, and
// that the HTTP client refuses the others before connecting, on every
// redirect, with the loopback refusal lifted only by the test setting.
#include "shell/address_guard.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "shell/http_client.hpp"
#include "shell/loopback_http_test_server.hpp"

namespace tovrane::shell {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

TEST(AddressGuard, OnlyPublicUnicastAddressesPass) {
  struct Case {
    const char* address;
    const char* refused;  // nullptr: public
  } cases[] = {
      {"93.184.216.34", nullptr},
      {"8.8.8.8", nullptr},
      {"172.32.0.1", nullptr},
      {"100.128.0.1", nullptr},
      {"2606:4700::1111", nullptr},
      {"::ffff:8.8.8.8", nullptr},
      {"0.0.0.0", "an unspecified address"},
      {"0.1.2.3", "an unspecified address"},
      {"::", "an unspecified address"},
      {"127.0.0.1", "a loopback address"},
      {"127.255.1.2", "a loopback address"},
      {"::1", "a loopback address"},
      {"10.0.0.1", "a private address"},
      {"172.16.0.1", "a private address"},
      {"172.31.255.255", "a private address"},
      {"192.168.1.1", "a private address"},
      {"100.64.0.1", "a private address"},
      {"fc00::1", "a private address"},
      {"fd12:3456::1", "a private address"},
      {"fec0::1", "a private address"},
      {"169.254.169.254", "a link-local address"},
      {"fe80::1", "a link-local address"},
      {"febf::1", "a link-local address"},
      {"224.0.0.1", "a multicast address"},
      {"ff02::1", "a multicast address"},
      {"255.255.255.255", "a reserved address"},
      {"240.0.0.1", "a reserved address"},
      // IPv6 forms that carry an IPv4 address are judged by it.
      {"::ffff:127.0.0.1", "a loopback address"},
      {"::ffff:7f00:1", "a loopback address"},
      {"::ffff:10.0.0.1", "a private address"},
      {"::ffff:169.254.169.254", "a link-local address"},
      {"::ffff:0.0.0.0", "an unspecified address"},
      {"::127.0.0.1", "a loopback address"},
      {"::192.168.0.1", "a private address"},
      {"64:ff9b::a9fe:a9fe", "a link-local address"},
      {"64:ff9b::7f00:1", "a loopback address"},
      {"2002:c0a8:0101::1", "a private address"},
      {"2002:7f00:1::", "a loopback address"},
      {"not-an-address", "not an address"},
  };
  ::unsetenv(allow_loopback_variable);
  for (const auto& c : cases) {
    auto refused = refused_address(std::string_view(c.address));
    // The fallback text makes an address that wrongly passes show up as a failed comparison
    // instead of reading an empty optional.
    if (c.refused)
      EXPECT_EQ(refused.value_or("(public)"), c.refused) << c.address;
    else
      EXPECT_FALSE(refused) << c.address << ": " << *refused;
  }
}

// Sets the test setting for one scope, and removes it after.
class LoopbackAllowed {
 public:
  // Overwrites an existing value, and the destructor removes the variable without restoring it.
  // The environment belongs to the whole process, so the setting also reaches code on other
  // threads.
  LoopbackAllowed() { ::setenv(allow_loopback_variable, "1", 1); }
  ~LoopbackAllowed() { ::unsetenv(allow_loopback_variable); }
};

TEST(AddressGuard, TheTestSettingLiftsLoopbackAlone) {
  LoopbackAllowed allowed;
  for (const char* address : {"127.0.0.1", "::1", "::ffff:127.0.0.1"})
    EXPECT_FALSE(refused_address(std::string_view(address))) << address;
  for (const char* address : {"10.0.0.1", "169.254.169.254", "0.0.0.0", "::", "fe80::1", "::ffff:192.168.0.1"})
    EXPECT_TRUE(refused_address(std::string_view(address))) << address;
}

// Answers every path with what `answer` gives: a status and either a
// Location (for redirects) or a body. Counts the requests it served.
class ScriptedServer {
 public:
  // The defaults let a test name only what it needs, such as the body, or give status and location
  // by position.
  struct Reply {
    http::status status = http::status::ok;
    std::string location = {};
    std::string body = {};
  };

  explicit ScriptedServer(std::function<Reply(const std::string& path)> answer)
      : answer_(std::move(answer)), server_([this](const auto& request, auto& response) {
          // The handler uses this object through `this`, so the object must stay where it was
          // built; its atomic member already rules out copying.
          ++served_;
          Reply reply = answer_(std::string(request.target()));
          response.result(reply.status);
          // Set only when given, so that ordinary replies carry no Location field.
          if (!reply.location.empty()) response.set(http::field::location, reply.location);
          response.body() = reply.body;
        }) {}
  std::string port() const { return server_.port(); }
  std::string base() const { return server_.base(); }
  int served() const { return served_; }

 private:
  // Order matters in these members: the server is built last and destroyed first, so the function
  // and the counter its handler uses exist for its whole life.
  std::function<Reply(const std::string&)> answer_;
  // Atomic so that a handler running on another thread and the test's own reads do not race.
  std::atomic<int> served_{0};
  testing::LoopbackHttpServer server_;
};

// Sends a request with the public-only limit on. Without a cap the body limit is left unset, and
// the timeout bounds how long a failing test can wait.
Result<HttpResponse> fetch_public(const std::string& url, std::optional<std::uint64_t> cap = std::nullopt) {
  HttpRequest request;
  request.url = url;
  request.public_addresses_only = true;
  request.max_body_bytes = cap;
  request.timeout = std::chrono::seconds(10);
  return send_http_request(request);
}

TEST(AddressGuard, LoopbackIsRefusedBeforeAnythingIsSent) {
  ::unsetenv(allow_loopback_variable);
  ScriptedServer server([](const std::string&) { return ScriptedServer::Reply{.body = "secret"}; });
  for (std::string url :
       {server.base() + "/", "http://localhost:" + server.port() + "/",
        "http://[::ffff:127.0.0.1]:" + server.port() + "/", "http://2130706433:" + server.port() + "/",
        "http://0x7f.1:" + server.port() + "/", "http://0.0.0.0:" + server.port() + "/"}) {
    auto response = fetch_public(url);
    ASSERT_FALSE(response.ok()) << url;
    EXPECT_TRUE(response.error().starts_with("HTTP request refused: ")) << response.error();
    EXPECT_TRUE(response.error().ends_with("; only public addresses may be reached.")) << response.error();
  }
  // The handler counts every request it answers, so zero shows that the refusals came before any
  // request was served.
  EXPECT_EQ(server.served(), 0);
  auto named = fetch_public("http://localhost:" + server.port() + "/");
  EXPECT_TRUE(named.error().starts_with("HTTP request refused: localhost resolves to ")) << named.error();
  EXPECT_NE(named.error().find(", a loopback address; "), std::string::npos) << named.error();

  // Without the limit the same request goes out.
  HttpRequest plain;
  // Also shows that the server was reachable all along, so the refusals above were not failures to
  // connect.
  plain.url = server.base() + "/";
  auto response = send_http_request(plain);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->body, "secret");
}

// Loopback is allowed here so that the first hop reaches the local server; what is tested is the
// address each redirect leads to.
TEST(AddressGuard, EveryRedirectIsCheckedAgain) {
  LoopbackAllowed allowed;
  // Captured by reference because the port is known only once the server exists. It must be filled
  // in before the first request, as the handler builds locations from it.
  std::string own_port;
  ScriptedServer server([&](const std::string& path) -> ScriptedServer::Reply {
    if (path == "/to-private") return {http::status::found, "http://10.0.0.1:" + own_port + "/inside"};
    if (path == "/to-metadata") return {http::status::moved_permanently, "http://169.254.169.254/latest/meta-data/"};
    if (path == "/to-mapped") return {http::status::temporary_redirect, "http://[::ffff:192.168.0.1]/"};
    if (path == "/to-unspecified") return {http::status::see_other, "http://0.0.0.0:" + own_port + "/landed"};
    // A relative location, which the client has to resolve against the address it just asked.
    if (path == "/to-loopback") return {http::status::found, "/landed"};
    return {.body = "landed at " + path};
  });
  own_port = server.port();

  struct Case {
    const char* path;
    const char* refusal;
  } cases[] = {
      {"/to-private", "HTTP request refused: 10.0.0.1 is a private address"},
      {"/to-metadata", "HTTP request refused: 169.254.169.254 is a link-local address"},
      {"/to-mapped", "HTTP request refused: ::ffff:192.168.0.1 is a private address"},
      {"/to-unspecified", "HTTP request refused: 0.0.0.0 is an unspecified address"},
  };
  for (const auto& c : cases) {
    auto response = fetch_public(server.base() + c.path);
    ASSERT_FALSE(response.ok()) << c.path;
    EXPECT_TRUE(response.error().starts_with(c.refusal)) << response.error();
  }
  // Only the first hops reached the (loopback, allowed) server.
  EXPECT_EQ(server.served(), 4);

  // The counterpart to the refusals: a redirect whose target is allowed is followed to its end.
  auto followed = fetch_public(server.base() + "/to-loopback");
  ASSERT_TRUE(followed.ok()) << followed.error();
  EXPECT_EQ(followed->body, "landed at /landed");
}

TEST(AddressGuard, TheBodyIsCutAtTheCap) {
  LoopbackAllowed allowed;
  ScriptedServer server([](const std::string&) { return ScriptedServer::Reply{.body = std::string(100000, 'a')}; });
  // A body over the cap is no failure: of 100000 bytes the first 4096 are kept, the status stays
  // 200, and `truncated` reports the cut.
  auto cut = fetch_public(server.base() + "/big", 4096);
  ASSERT_TRUE(cut.ok()) << cut.error();
  EXPECT_EQ(cut->status, 200);
  EXPECT_EQ(cut->body.size(), 4096u);
  EXPECT_TRUE(cut->truncated);

  // The edge case: a cap equal to the body's length keeps everything and must not be reported as a
  // cut.
  auto whole = fetch_public(server.base() + "/big", 100000);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->body.size(), 100000u);
  EXPECT_FALSE(whole->truncated);
}

}  // namespace
}  // namespace tovrane::shell
