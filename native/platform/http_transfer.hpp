// What every HTTP client of the program sets up the same way on libcurl:
// the library's one-time start, and the options each transfer takes. Only
// http and https are spoken, also after a redirect (at most 10 are
// followed); proxies come from the environment (http_proxy, https_proxy,
// no_proxy) but never serve the loopback interface; TLS uses the system's
// certificate store; no signals, so transfers may run on any thread; sockets
// are opened with close-on-exec.
//
// Also the request-header rules of HTTP/1.1: a name is a token, a value
// holds no CR, LF or NUL. libcurl sends what it is given, so a header that
// breaks these rules would split the request; callers refuse it first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

typedef void CURL;

namespace tovrane::platform {

// Safe to call from any thread, any number of times.
void ensure_curl_initialised();

// error_buffer must hold CURL_ERROR_SIZE bytes and outlive the transfer.
void apply_common_curl_options(CURL* handle, char* error_buffer);

bool is_http_header_name(std::string_view name);
bool is_http_header_value(std::string_view value);

// Scheme, lower-case host and port of an absolute address: what "the same
// host" means for a redirect. None for an address that does not read.
std::optional<std::string> http_authority(const std::string& url);

// Headers that carry no credential and may follow a redirect to another
// host; every other one (Authorization, Cookie, X-Api-Key, ...) stays with
// the host it was meant for.
bool follows_to_another_host(std::string name);

}  // namespace tovrane::platform
