// The HTTP client: what it refuses to put on the wire, and which headers
// follow a redirect to another host.
#include "shell/http_client.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "shell/loopback_http_test_server.hpp"

namespace tovrane::shell {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Answers "/same" and "/other" with redirects (to itself under 127.0.0.1
// and under "localhost"), anything else with 200; records each request's
// headers by path.
class RedirectingServer {
 public:
  // The handler uses mutex_, seen_ and server_ through this, and runs only when a request comes
  // in, by which time a test has got the address from base().
  RedirectingServer()
      : server_([this](const auto& request, auto& response) {
          std::string target(request.target());
          {
            std::lock_guard lock(mutex_);
            // A second request to the same path writes into the same entry, so a field that only
            // the first one carried stays there.
            auto& seen = seen_[target];
            // Names are stored in the spelling received and the map compares them exactly, so
            // lookups must use the spelling the request was sent with. Of repeated fields the last
            // value remains.
            for (const auto& field : request) seen[std::string(field.name_string())] = std::string(field.value());
            // A colon cannot occur in a header name, so this key never collides with a recorded
            // field.
            seen[":method"] = std::string(request.method_string());
          }
          if (target == "/same") {
            response.result(http::status::found);
            response.set(http::field::location, server_.base() + "/landed-same");
            // This text differs from the landing page's, so a test can tell if the body of the
            // redirect itself leaks into the result.
            response.body() = "redirect body";
          } else if (target == "/other") {
            response.result(http::status::see_other);
            // Only the host name changes; the port stays, so the same server answers and can
            // record what arrived under the other name.
            response.set(http::field::location, "http://localhost:" + server_.port() + "/landed-other");
          } else {
            response.body() = "landed";
          }
        }) {}
  std::string base() const { return server_.base(); }
  // Returns a copy made under the lock. Asking for a path that was never requested inserts an
  // empty entry, which request_count() would then count.
  std::map<std::string, std::string> seen(const std::string& path) {
    std::lock_guard lock(mutex_);
    return seen_[path];
  }
  // Counts distinct paths, not requests: two requests to "/plain" give 1.
  std::size_t request_count() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::map<std::string, std::string>> seen_;
  // Declared last so that it is built after the mutex and the map its handler uses, and destroyed
  // before them.
  testing::LoopbackHttpServer server_;
};

TEST(HttpClient, RefusesMethodsAndHeadersThatWouldBreakTheRequestLine) {
  RedirectingServer server;
  // Each case breaks one part, method, header name or header value, and leaves the other parts
  // valid. The NUL case passes a length of 3 because a plain literal would end at the NUL and
  // become the harmless "a".
  struct Case {
    std::string method;
    std::pair<std::string, std::string> header;
  } cases[] = {
      {"GET / HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET", {"Accept", "*/*"}},
      {"G ET", {"Accept", "*/*"}},
      {"", {"Accept", "*/*"}},
      {"GET", {"X-Bad\r\nX-Injected", "1"}},
      {"GET", {"X Bad", "1"}},
      {"GET", {"", "1"}},
      {"GET", {"X-Value", "a\r\nX-Injected: 1"}},
      {"GET", {"X-Value", "a\nb"}},
      {"GET", {"X-Value", std::string("a\0b", 3)}},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.url = server.base() + "/plain";
    request.method = c.method;
    request.headers = {c.header};
    auto response = send_http_request(request);
    ASSERT_FALSE(response.ok()) << c.method << " " << c.header.first;
    EXPECT_TRUE(response.error().starts_with("HTTP request refused: ")) << response.error();
  }
  // Must come before the first seen() call, which would add an entry of its own.
  EXPECT_EQ(server.request_count(), 0u);

  // What is allowed still goes out as given.
  HttpRequest fine;
  fine.url = server.base() + "/plain";
  // Goes in as lower case and is expected as PATCH below, so the method is upper-cased on the way;
  // the value with its colon and tab must arrive unchanged.
  fine.method = "patch";
  fine.headers = {{"X-Value", "a: b \t c"}};
  auto response = send_http_request(fine);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(server.seen("/plain")["X-Value"], "a: b \t c");
  EXPECT_EQ(server.seen("/plain")[":method"], "PATCH");
}

TEST(HttpClient, SecretHeadersStayWithTheirHostOnARedirect) {
  RedirectingServer server;
  auto send = [&](const std::string& path) {
    HttpRequest request;
    request.url = server.base() + path;
    request.method = "POST";
    request.body = "payload";
    request.headers = {{"Authorization", "Bearer secret"},
                       {"X-Api-Key", "secret"},
                       {"Cookie", "session=secret"},
                       {"Accept", "text/plain"},
                       {"User-Agent", "tovrane-test"}};
    return send_http_request(request);
  };

  auto same = send("/same");
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_EQ(same->status, 200);
  EXPECT_EQ(same->body, "landed");
  auto landed_same = server.seen("/landed-same");
  EXPECT_EQ(landed_same["X-Api-Key"], "secret");
  EXPECT_EQ(landed_same["Authorization"], "Bearer secret");
  // The request was a POST answered with 302; following it turns it into a GET.
  EXPECT_EQ(landed_same[":method"], "GET");

  auto other = send("/other");
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_EQ(other->status, 200);
  // The text after the last colon of the base address is the port, so the expected address differs
  // from the base only in host and path.
  EXPECT_EQ(other->url, "http://localhost:" + server.base().substr(server.base().rfind(':') + 1) + "/landed-other");
  auto landed_other = server.seen("/landed-other");
  // Without this check the absence tests below would also pass if the redirect had never been
  // followed, since seen() then gives an empty map.
  ASSERT_FALSE(landed_other.empty());
  for (const char* secret : {"X-Api-Key", "Authorization", "Cookie"})
    EXPECT_EQ(landed_other.count(secret), 0u) << secret;
  EXPECT_EQ(landed_other["Accept"], "text/plain");
  EXPECT_EQ(landed_other["User-Agent"], "tovrane-test");
  EXPECT_EQ(landed_other[":method"], "GET");
}

TEST(HttpClient, AStreamedBodyHoldsOnlyTheFinalAnswer) {
  RedirectingServer server;
  HttpRequest request;
  request.url = server.base() + "/same";
  std::string streamed;
  request.on_chunk = [&](std::string_view chunk, std::optional<std::uint64_t>) { streamed += chunk; };
  auto response = send_http_request(request);
  ASSERT_TRUE(response.ok()) << response.error();
  // Exact equality shows that the "redirect body" of the 302 answer never reached on_chunk.
  EXPECT_EQ(streamed, "landed");
}

}  // namespace
}  // namespace tovrane::shell
