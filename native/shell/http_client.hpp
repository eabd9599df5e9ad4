// One HTTP request through libcurl, for the HTTP service and the updater:
// method, headers and body; the response's status, final address, headers
// (lower-case names, in order) and body, read whole or handed over chunk by
// chunk. Time limits for connecting and for the whole request; proxies come
// from the environment (http_proxy, https_proxy, no_proxy), never for the
// loopback interface; TLS
// uses the system's certificate store. A cancel flag ends the transfer.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/result.hpp"

namespace tovrane::shell {

struct HttpRequest {
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> timeout;
  // Called with each chunk of the body as it arrives (the body is then not
  // kept), and with the total length when the server announces one.
  std::function<void(std::string_view chunk, std::optional<std::uint64_t> total)> on_chunk;
  const std::atomic<bool>* cancelled = nullptr;
  // Reach public addresses only (address_guard.hpp): each host, the first
  // and every redirect's, is resolved here and every address it resolves to
  // is checked; the connection is pinned to those addresses and the one it
  // opens is checked again. No proxy is used, as a proxy would resolve the
  // host itself.
  bool public_addresses_only = false;
  // Bytes of body kept at most; the transfer stops there and the response
  // is marked truncated.
  std::optional<std::uint64_t> max_body_bytes;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool truncated = false;
};

// Fails with "HTTP request failed: " and libcurl's description, or
// "HTTP request cancelled." when the cancel flag was raised. A method or
// header name that is not a token, or a header value with CR, LF or NUL, is
// refused before anything is sent ("HTTP request refused: ..."). Redirects
// (at most 10) are followed; one to another scheme, host or port carries
// only headers that hold no credential (Accept, Content-Type, User-Agent,
// ...): Authorization, Cookie and custom ones such as X-Api-Key stay behind.
// A request limited to public addresses that meets another fails with
// "HTTP request refused: " and what the address is.
Result<HttpResponse> send_http_request(const HttpRequest& request);

}  // namespace tovrane::shell
