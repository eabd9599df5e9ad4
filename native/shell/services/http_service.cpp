// The HTTP service ("http"): requests within the configuration's HTTP scope
// through libcurl, on the blocking pool. fetch answers
//   {"status", "url", "headers": {lower-case name: value}, "body"}
// with the body as text (invalid UTF-8 replaced), as an array of bytes when
// responseType is "binary", or null when the page asked for the body in
// chunks: then each chunk of text goes to the page function "_" + onChunk
// before the answer. cancel ends the request that carries the same
// requestId; its fetch then fails with "HTTP request cancelled.".
#include <map>
#include <mutex>

#include "shell/http_client.hpp"
#include "shell/scope.hpp"
#include "shell/services/service_support.hpp"
#include "shell/services/services.hpp"
#include "text/utf8.hpp"

namespace tovrane::shell::services {

namespace {

struct Requests {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> cancel_flags;
};

Result<records::Value> fetch(ServiceCall& call, Requests& requests) {
  HttpRequest request;
  request.url = TRY(argument<std::string>(call, "url"));
  TRY_VOID(check_http_scope(call.shell->configuration(), request.url));
  request.method = TRY(argument<std::optional<std::string>>(call, "method")).value_or("GET");
  if (auto headers = TRY(argument<std::optional<records::StringMap>>(call, "headers")))
    request.headers = headers->entries;
  request.body = TRY(argument<std::optional<std::string>>(call, "body"));
  if (auto connect = TRY(argument<std::optional<records::u64>>(call, "connectTimeoutMs")))
    request.connect_timeout = std::chrono::milliseconds(*connect);
  if (auto whole = TRY(argument<std::optional<records::u64>>(call, "timeoutMs")))
    request.timeout = std::chrono::milliseconds(*whole);
  auto response_type = TRY(argument<std::optional<std::string>>(call, "responseType")).value_or("text");
  if (response_type != "text" && response_type != "binary")
    return make_error("unknown responseType `" + response_type + "`: expected text or binary");
  auto chunk_callback = TRY(argument<std::optional<std::uint32_t>>(call, "onChunk"));
  auto request_id = TRY(argument<std::optional<std::string>>(call, "requestId"));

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
      call.window->deliver_answer(*chunk_callback, records::to_json(records::Value(std::move(text))));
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
    if (!rest.empty()) call.window->deliver_answer(*chunk_callback, records::to_json(records::Value(std::move(rest))));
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
  return records::Value(std::move(answer));
}

}  // namespace

void add_http_service(ShellCore& shell) {
  auto requests = std::make_shared<Requests>();
  shell.add_service("http", [requests](ServiceCall&& call) {
    if (call.command == "fetch") {
      return answer_in_background(std::move(call),
                                  [requests](ServiceCall& request) { return fetch(request, *requests); });
    }
    if (call.command == "cancel") {
      return answer_now(call, [&](ServiceCall& request) -> Result<void> {
        auto id = TRY(argument<std::string>(request, "requestId"));
        std::lock_guard lock(requests->mutex);
        if (auto found = requests->cancel_flags.find(id); found != requests->cancel_flags.end())
          found->second->store(true);
        return {};
      });
    }
    call.reply.reject(not_allowed(call.module, call.command));
  });
}

}  // namespace tovrane::shell::services
