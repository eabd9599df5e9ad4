// The HTTP service ("http"): requests within the configuration's HTTP scope
// through libcurl, on the blocking pool. fetch answers
//   {"status", "url", "headers": {lower-case name: value}, "body"}
// with the body as text (invalid UTF-8 replaced), as an array of bytes when
// responseType is "binary", or null when the page asked for the body in
// chunks: then each chunk of text goes to the page function "_" + onChunk
// before the answer. cancel ends the request that carries the same
// requestId; its fetch then fails with "HTTP request cancelled.".
// publicOnly limits the request, and each redirect, to public addresses
// (the agent's web tools set it); maxBytes caps the body kept, and the
// answer then also says whether it was "truncated".
#include <map>
#include <mutex>

#include "shell/http_client.hpp"
#include "shell/scope.hpp"
#include "shell/services/services.hpp"
#include "text/utf8.hpp"

namespace tovrane::shell::services {

namespace {

struct Requests {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> cancel_flags;
};

Result<std::string> http_address(const ShellConfiguration& configuration, const std::string& url) {
  TRY_VOID(check_http_scope(configuration, url));
  return url;
}

Result<records::Value> fetch(Requests& requests, ShellWindowRef window, std::string url,
                             std::optional<std::string> method, std::optional<records::StringMap> request_headers,
                             std::optional<std::string> body, std::optional<records::u64> connect_timeout_ms,
                             std::optional<records::u64> timeout_ms, std::optional<std::string> response_type_given,
                             std::optional<std::uint32_t> chunk_callback, std::optional<std::string> request_id,
                             std::optional<bool> public_only, std::optional<records::u64> max_bytes) {
  HttpRequest request;
  request.url = std::move(url);
  request.method = method.value_or("GET");
  if (request_headers) request.headers = request_headers->entries;
  request.body = std::move(body);
  if (connect_timeout_ms) request.connect_timeout = std::chrono::milliseconds(*connect_timeout_ms);
  if (timeout_ms) request.timeout = std::chrono::milliseconds(*timeout_ms);
  request.public_addresses_only = public_only.value_or(false);
  request.max_body_bytes = max_bytes;
  auto response_type = response_type_given.value_or("text");
  if (response_type != "text" && response_type != "binary")
    return make_error("unknown responseType `" + response_type + "`: expected text or binary");

  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  if (request_id) {
    std::lock_guard lock(requests.mutex);
    requests.cancel_flags[*request_id] = cancelled;
  }
  request.cancelled = cancelled.get();
  std::string pending;
  if (chunk_callback) {
    request.on_chunk = [&](std::string_view bytes, std::optional<std::uint64_t>) {
      std::string text = text::take_utf8(pending, bytes, false);
      if (text.empty()) return;
      window->deliver_answer(*chunk_callback, records::to_json(records::Value(std::move(text))));
    };
  }
  auto response = send_http_request(request);
  if (request_id) {
    std::lock_guard lock(requests.mutex);
    if (auto found = requests.cancel_flags.find(*request_id);
        found != requests.cancel_flags.end() && found->second == cancelled)
      requests.cancel_flags.erase(found);
  }
  if (!response.ok()) return make_error(response.error());
  if (chunk_callback) {
    std::string rest = text::take_utf8(pending, {}, true);
    if (!rest.empty()) window->deliver_answer(*chunk_callback, records::to_json(records::Value(std::move(rest))));
  }

  records::Object headers;
  for (auto& [name, value] : response->headers) {
    // Repeated headers are joined, as a browser's Headers object does.
    if (records::Value* existing = headers.find(name))
      existing->as_string() += ", " + value;
    else
      headers.push_back(name, records::Value(value));
  }
  records::Object answer;
  answer.push_back("status", records::Value(static_cast<unsigned>(response->status)));
  answer.push_back("url", records::Value(response->url));
  answer.push_back("headers", records::Value(std::move(headers)));
  if (chunk_callback) {
    answer.push_back("body", records::Value());
  } else if (response_type == "binary") {
    records::Array bytes;
    bytes.reserve(response->body.size());
    for (unsigned char byte : response->body) bytes.emplace_back(static_cast<unsigned>(byte));
    answer.push_back("body", records::Value(std::move(bytes)));
  } else {
    std::string none;
    answer.push_back("body", records::Value(text::take_utf8(none, response->body, true)));
  }
  if (max_bytes) answer.push_back("truncated", records::Value(response->truncated));
  return records::Value(std::move(answer));
}

Result<void> cancel(Requests& requests, std::string id) {
  std::lock_guard lock(requests.mutex);
  if (auto found = requests.cancel_flags.find(id); found != requests.cancel_flags.end()) found->second->store(true);
  return {};
}

}  // namespace

void add_http_service(ServiceTable& table) {
  using commands::arg;
  auto requests = std::make_shared<Requests>();
  table.add_blocking(
      "http", "fetch", [requests](auto&&... values) { return fetch(*requests, std::move(values)...); }, calling_window,
      checked_arg("url", http_address), arg<std::optional<std::string>>("method"),
      arg<std::optional<records::StringMap>>("headers"), arg<std::optional<std::string>>("body"),
      arg<std::optional<records::u64>>("connectTimeoutMs"), arg<std::optional<records::u64>>("timeoutMs"),
      arg<std::optional<std::string>>("responseType"), arg<std::optional<std::uint32_t>>("onChunk"),
      arg<std::optional<std::string>>("requestId"), arg<std::optional<bool>>("publicOnly"),
      arg<std::optional<records::u64>>("maxBytes"));
  table.add_now(
      "http", "cancel", [requests](std::string id) { return cancel(*requests, std::move(id)); },
      arg<std::string>("requestId"));
}

}  // namespace tovrane::shell::services
