/*
 * Sends one HTTP request through libcurl and follows redirects itself, one exchange per hop. The
 * entry point checks the request once, then runs a loop in which each pass makes a fresh curl
 * handle, collects status, headers and body, and either returns the response or rewrites the step
 * for the next address. The curl callbacks share a per-exchange record, reached through their user
 * pointer, which carries the size cap, redirect state and any refusal back to the caller. When
 * only public addresses are allowed, they are checked twice: at name lookup and again as each
 * socket opens.
 */
#include "shell/http_client.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include <curl/curl.h>

#include "platform/http_transfer.hpp"
#include "shell/address_guard.hpp"

namespace tovrane::shell {

namespace {

// State of a single exchange, living on the stack of `perform`. It holds borrowed pointers, which
// stay valid because the callbacks run inside `curl_easy_perform`.
struct Transfer {
  const HttpRequest* request;
  HttpResponse* response;
  CURL* handle;
  bool total_reported = false;
  char status_class = 0;  // first digit of the status
  bool redirecting = false;
  // Body bytes accepted so far. It never exceeds the cap, so the unsigned subtraction `*cap -
  // kept` in `on_body` cannot wrap.
  std::uint64_t kept = 0;
  bool truncated = false;
  // Set when a connection to an address that is not public was refused.
  std::string refusal = {};
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  // A redirect's own body is nobody's: the next address answers instead.
  if (transfer->redirecting) return length;
  // With a cap of 1000 and 900 bytes kept, a chunk of 300 is cut to 100 and the transfer ends. A
  // body that exactly fills the cap is not marked truncated, as only a further byte makes the
  // comparison true.
  if (const auto& cap = transfer->request->max_body_bytes; cap && length > *cap - transfer->kept) {
    length = static_cast<std::size_t>(*cap - transfer->kept);
    transfer->truncated = true;
  }
  transfer->kept += length;
  if (transfer->request->on_chunk) {
    std::optional<std::uint64_t> total;
    // libcurl reports -1 when the server announced no length, in which case `total` stays empty.
    curl_off_t announced = -1;
    if (curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced >= 0)
      total = static_cast<std::uint64_t>(announced);
    transfer->request->on_chunk(std::string_view(data, length), total);
  } else {
    transfer->response->body.append(data, length);
  }
  // Answering fewer bytes than were given ends the transfer.
  return transfer->truncated ? 0 : size * count;
}

// Called by libcurl once per header line. Only the last header block survives, since each status
// line clears what came before.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  std::string_view line(data, length);
  // A new status line (redirect, 100-continue) starts a new header block.
  if (line.substr(0, 5) == "HTTP/") {
    transfer->response->headers.clear();
    auto space = line.find(' ');
    // For `HTTP/1.1 301 Moved` the first space is at index 8, so the character taken is `3`. A
    // line that ends at the space gives 0.
    transfer->status_class = space == std::string_view::npos || space + 1 >= line.size() ? 0 : line[space + 1];
    transfer->redirecting = false;
    return length;
  }
  auto colon = line.find(':');
  // Drops lines that are not fields, such as the blank line that closes the header block.
  if (colon == std::string_view::npos) return length;
  std::string name(line.substr(0, colon));
  // Header names are case-insensitive, so they are stored in lower case; the `location` test below
  // relies on it.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  if (name == "location" && transfer->status_class == '3') transfer->redirecting = true;
  transfer->response->headers.emplace_back(std::move(name), std::string(value));
  return length;
}

// A non-zero answer makes libcurl stop with `CURLE_ABORTED_BY_CALLBACK`, which `perform` turns
// into the cancelled error.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  return transfer->request->cancelled && transfer->request->cancelled->load() ? 1 : 0;
}

// Checks the very address libcurl is about to connect to, which also covers hosts written as
// addresses, for which no lookup is pinned. The reason is stored in `refusal` because libcurl
// itself would only report a failed connection.
curl_socket_t open_public_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* transfer = static_cast<Transfer*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN) {
    if (auto refused = refused_address(&address->addr)) {
      transfer->refusal = address_text(&address->addr) + " is " + *refused;
      return CURL_SOCKET_BAD;
    }
  }
  // Close-on-exec keeps the socket from leaking into programs this process starts.
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::string refusal_text(const std::string& what) {
  return "HTTP request refused: " + what + "; only public addresses may be reached.";
}

struct UrlParts {
  std::string host;  // an international name in its ASCII form, as libcurl looks it up
  std::string port;
};

// Answers nothing if any of the three steps fails. The port is filled in from the scheme when the
// address has none, so an `https` address gives 443.
std::optional<UrlParts> host_and_port(const std::string& url) {
  CURLU* parsed = curl_url();
  std::optional<UrlParts> parts;
  char *host = nullptr, *port = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, CURLU_PUNYCODE) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
    parts = UrlParts{host, port};
  // libcurl allocates both strings; freeing them is harmless when they are still null after a
  // failure.
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(parsed);
  return parts;
}

using ResolveList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// Resolves the address's host and checks every address it gets; answers the
// CURLOPT_RESOLVE entry that pins the connection to them (none for a host
// written as an address, which libcurl does not look up).
Result<ResolveList> resolve_public_host(const std::string& url) {
  ResolveList none(nullptr, curl_slist_free_all);
  auto parts = host_and_port(url);
  if (!parts) return make_error("HTTP request failed: the address `" + url + "` cannot be read.");
  // The URL parser returns an IPv6 address in its brackets, which `getaddrinfo` does not accept,
  // so they are stripped for the lookup.
  bool literal = parts->host.starts_with('[');
  std::string bare = literal ? parts->host.substr(1, parts->host.size() - 2) : parts->host;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, `getaddrinfo` would list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int failure = getaddrinfo(bare.c_str(), parts->port.c_str(), &hints, &found); failure != 0)
    return make_error("HTTP request failed: Could not resolve host: " + bare + " (" + gai_strerror(failure) + ")");
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, freeaddrinfo);
  std::vector<std::string> addresses;
  for (addrinfo* entry = found; entry; entry = entry->ai_next) {
    std::string text = address_text(entry->ai_addr);
    // One refused address rejects the whole host, even if its other addresses are public.
    if (auto refused = refused_address(entry->ai_addr)) {
      bool named = bare != text;
      return make_error(
          refusal_text(named ? bare + " resolves to " + text + ", " + *refused : text + " is " + *refused));
    }
    if (entry->ai_family == AF_INET6) text = "[" + text + "]";
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.push_back(text);
  }
  if (addresses.empty()) return make_error("HTTP request failed: Could not resolve host: " + bare);
  unsigned char scratch[sizeof(in6_addr)];
  if (literal || inet_pton(AF_INET, bare.c_str(), scratch) == 1) return none;
  // The entry has the form `host:443:first,[second]`, with IPv6 addresses in brackets. Pinning it
  // stops libcurl from looking the name up again and getting addresses that were not checked here.
  std::string entry = bare + ":" + parts->port + ":";
  for (std::size_t i = 0; i < addresses.size(); ++i) entry += (i ? "," : "") + addresses[i];
  return ResolveList(curl_slist_append(nullptr, entry.c_str()), curl_slist_free_all);
}

// Runs once, before the first exchange. That is enough for later hops, because the redirect loop
// only removes headers and changes the method to the constant `GET`.
Result<void> check_request(const HttpRequest& request) {
  if (!platform::is_http_header_name(request.method))
    return make_error("HTTP request refused: the method is not a valid token.");
  for (const auto& [name, value] : request.headers) {
    if (!platform::is_http_header_name(name))
      return make_error("HTTP request refused: the header name `" + name + "` is not a valid token.");
    // A line break inside a value would let it end its header and begin another one.
    if (!platform::is_http_header_value(value))
      return make_error("HTTP request refused: the value of header `" + name + "` holds CR, LF or NUL.");
  }
  return {};
}

constexpr int max_redirects = 10;

// What the next exchange will send. It starts as a copy of the request, so redirects can change it
// while the caller's request stays untouched.
struct Step {
  std::string url;
  std::string method;
  std::optional<std::string> body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// One exchange, no redirect followed; answers the absolute address a
// redirect names, or an empty string.
Result<std::string> perform(const HttpRequest& request, const Step& step, HttpResponse& response) {
  ResolveList pinned(nullptr, curl_slist_free_all);
  // Done before the handle exists, so an early return here has nothing to clean up. The list must
  // outlive the transfer, as libcurl does not copy it.
  if (request.public_addresses_only) pinned = TRY(resolve_public_host(step.url));
  CURL* handle = curl_easy_init();
  if (!handle) return make_error("HTTP request failed: cannot start a transfer");
  // The response is reused across hops, so leftovers of the previous one are dropped.
  response.headers.clear();
  response.body.clear();
  response.truncated = false;
  Transfer transfer{&request, &response, handle};
  char error_text[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(handle, CURLOPT_URL, step.url.c_str());
  platform::apply_common_curl_options(handle, error_text);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  // libcurl calls the progress callback only when progress is switched on, so cancelling depends
  // on this.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  if (request.connect_timeout)
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout->count()));
  // Both time limits cover a single exchange; each redirect starts them afresh.
  if (request.timeout) curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  if (request.public_addresses_only) {
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, open_public_socket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &transfer);
    if (pinned) curl_easy_setopt(handle, CURLOPT_RESOLVE, pinned.get());
  }

  if (step.method == "HEAD")
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  else if (step.method != "GET")
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, step.method.c_str());
  if (step.body) {
    // libcurl keeps the pointer without copying, so `step.body` must stay unchanged until the
    // transfer ends. The explicit size lets the body contain NUL bytes.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, step.body->data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(step.body->size()));
    // Setting post fields switches the request to POST, so a GET with a body has to name its
    // method again.
    if (step.method == "GET") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "GET");
  }
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : step.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);

  CURLcode outcome = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  char* final_url = nullptr;
  curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &final_url);
  if (final_url) response.url = final_url;
  char* redirect_url = nullptr;
  curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &redirect_url);
  // The string belongs to the handle and must be copied before the cleanup below.
  std::string redirect = redirect_url ? redirect_url : "";
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);

  if (outcome == CURLE_ABORTED_BY_CALLBACK) return make_error("HTTP request cancelled.");
  // Comes before the general outcome check, so a refusal is reported with its own reason and fails
  // the exchange whatever libcurl answered.
  if (!transfer.refusal.empty()) return make_error(refusal_text(transfer.refusal));
  // Stopping at the cap surfaces as a write error; here it counts as success with a shortened
  // body.
  if (outcome == CURLE_WRITE_ERROR && transfer.truncated) {
    response.truncated = true;
    outcome = CURLE_OK;
  }
  if (outcome != CURLE_OK) {
    std::string detail = error_text[0] ? error_text : curl_easy_strerror(outcome);
    return make_error("HTTP request failed: " + detail);
  }
  response.status = static_cast<std::uint16_t>(status);
  return redirect;
}

// Any other status, 304 for example, goes back to the caller as the final response.
bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Result<HttpResponse> send_http_request(const HttpRequest& request) {
  platform::ensure_curl_initialised();
  TRY_VOID(check_request(request));

  Step step{request.url, request.method, request.body, request.headers};
  // The method comparisons here and in `perform` are against upper-case names, so `get` has to
  // become `GET` first.
  std::transform(step.method.begin(), step.method.end(), step.method.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  HttpResponse response;
  // Redirects are followed here rather than by libcurl, which would carry
  // every custom header to whatever host the server names.
  for (int redirects = 0;; ++redirects) {
    std::string redirect = TRY(perform(request, step, response));
    if (!is_redirect(response.status) || redirect.empty()) return response;
    // Ten redirects are followed, giving at most eleven exchanges; an eleventh redirect is an
    // error.
    if (redirects == max_redirects)
      return make_error("HTTP request failed: Maximum (" + std::to_string(max_redirects) + ") redirects followed");
    // Must compare before `step.url` is replaced. Headers dropped here stay dropped, even if a
    // later hop leads back to the first host.
    if (platform::http_authority(redirect) != platform::http_authority(step.url))
      std::erase_if(step.headers, [](const auto& header) { return !platform::follows_to_another_host(header.first); });
    // As browsers do: 303 becomes a GET, and so does a POST answered by 301 or 302.
    if ((response.status == 303 && step.method != "HEAD") ||
        ((response.status == 301 || response.status == 302) && step.method == "POST")) {
      step.method = "GET";
      step.body.reset();
      // With the body gone, headers such as `Content-Type` would describe nothing. Names keep the
      // caller's spelling, hence the lower-case copy.
      std::erase_if(step.headers, [](const auto& header) {
        std::string name = header.first;
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        return name.starts_with("content-");
      });
    }
    step.url = std::move(redirect);
  }
}

}  // namespace tovrane::shell
