/*
 * Prepares libcurl handles and judges the headers and addresses that go with them. The
 * process-wide start belongs before the first use of a handle; the common options are then put on
 * each handle, including the callback through which libcurl opens its sockets. The header checks
 * need no handle. For redirects, one function reduces an address to a comparable text and another
 * tells which headers may go along when two such texts differ.
 */
#include "platform/http_transfer.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>

#include <curl/curl.h>

namespace tovrane::platform {

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// libcurl opens its sockets without close-on-exec.
curl_socket_t open_close_on_exec(void*, curlsocktype, curl_sockaddr* address) {
  // The flag is set in the same call that creates the socket, so no other thread can fork and
  // start a program in between and pass the descriptor on.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

void apply_common_curl_options(CURL* handle, char* error_buffer) {
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, open_close_on_exec);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  // Local model servers and the games server are never reached through a
  // proxy; other exceptions come from no_proxy. libcurl copies the text.
  std::string no_proxy = "localhost,127.0.0.1,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* value = std::getenv(name); value && *value) {
      no_proxy += ",";
      no_proxy += value;
      break;
    }
  }
  curl_easy_setopt(handle, CURLOPT_NOPROXY, no_proxy.c_str());
}

bool is_http_header_name(std::string_view name) {
  if (name.empty()) return false;
  constexpr std::string_view token_marks = "!#$%&'*+-.^_`|~";
  for (unsigned char c : name) {
    bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alphanumeric && token_marks.find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

// An empty value passes, unlike an empty name.
bool is_http_header_value(std::string_view value) {
  for (char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

std::optional<std::string> http_authority(const std::string& url) {
  CURLU* parsed = curl_url();
  std::optional<std::string> authority;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    // They start as null because the chain below stops at its first failure, and curl_free accepts
    // null for the parts never filled.
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, CURLU_PUNYCODE) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      std::string lower_host = host;
      std::transform(lower_host.begin(), lower_host.end(), lower_host.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      authority = std::string(scheme) + "://" + lower_host + ":" + port;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(parsed);
  return authority;
}

bool follows_to_another_host(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  static constexpr std::string_view kept[] = {
      "accept",   "accept-encoding",   "accept-language", "cache-control", "content-language",    "content-type",
      "if-match", "if-modified-since", "if-none-match",   "if-range",      "if-unmodified-since", "pragma",
      "range",    "user-agent"};
  // Works as a list of exceptions: a name not found here, such as a custom header, stays behind.
  // The comparison is on the lowered copy, so "Range" is found.
  return std::find(std::begin(kept), std::end(kept), name) != std::end(kept);
}

}  // namespace tovrane::platform
