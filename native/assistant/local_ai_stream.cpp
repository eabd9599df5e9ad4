/*
 * Runs a request as a chain of hops. Each hop drives one curl transfer through a multi handle, so
 * that the waiting thread can wake between polls and test for cancellation and silence. The header
 * and body callbacks run inside curl_multi_perform on that same thread, so they share StreamRun
 * with the loop without a lock. A callback can only abort the transfer, so it first records its
 * reason in StreamRun. After the loop, run_hop turns those records into a final answer or a
 * redirect address, and run_local_ai_stream decides whether and how to send the next hop.
 */
#include "assistant/local_ai_stream.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

#include <curl/curl.h>
#include <boost/beast/http/status.hpp>

#include "assistant/stream_utf8.hpp"
#include "platform/http_transfer.hpp"
#include "text/utf8.hpp"

namespace tovrane::assistant {

namespace {

using Clock = std::chrono::steady_clock;

// The size test must come first: std::equal reads as many characters from right as left has. The
// casts matter because std::tolower is undefined for negative char values.
bool equals_ignoring_case(std::string_view left, std::string_view right) {
  return left.size() == right.size() && std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// The result is a view into the argument's storage, so that storage must outlive it. Text that is
// all white space comes back empty.
std::string_view trim_white_space(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// What the transfer's callbacks share with the waiting loop.
struct StreamRun {
  const LocalAiStreamCallbacks* callbacks = nullptr;
  CURL* handle = nullptr;
  // Set when the transfer starts and moved on by each header line and body chunk; the loop
  // measures both waiting limits from here.
  Clock::time_point last_activity;
  bool response_started = false;
  // Stays 0 until the first body chunk arrives, or until run_hop asks for it after a transfer
  // without a body.
  long status = 0;
  bool success_status = false;
  std::string error_body;
  std::size_t error_body_limit = 0;
  bool error_body_full = false;
  // Bytes of an unfinished character carried from one chunk to the next. Anything left here at a
  // clean end means the answer was cut inside a character.
  std::string pending;
  // Set when the stream stops on its own account.
  bool cancelled = false;
  std::optional<std::string> failure;
};

// Receives one header line per call. Returning any count other than the one received would make
// libcurl abort the transfer.
size_t on_header(char*, size_t size, size_t count, void* user) {
  auto* run = static_cast<StreamRun*>(user);
  run->response_started = true;
  run->last_activity = Clock::now();
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* run = static_cast<StreamRun*>(user);
  const std::size_t length = size * count;
  run->last_activity = Clock::now();
  // The status is looked up once, at the first body bytes, and decides for the whole body whether
  // it is streamed text or an error message.
  if (run->status == 0) {
    curl_easy_getinfo(run->handle, CURLINFO_RESPONSE_CODE, &run->status);
    run->success_status = run->status >= 200 && run->status <= 299;
  }
  if (!run->success_status) {
    // Only the start of an error body is shown; the rest is not read.
    const std::size_t room = run->error_body_limit - std::min(run->error_body_limit, run->error_body.size());
    run->error_body.append(data, std::min(room, length));
    // With a limit of 65536 and 65000 bytes held, room is 536: a 536-byte chunk fits and reading
    // goes on, while a 1000-byte chunk adds its first 536 bytes and ends the transfer. The flag
    // lets run_hop tell this deliberate stop from a real write error.
    if (length <= room) return length;
    run->error_body_full = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (run->callbacks->is_cancelled()) {
    run->cancelled = true;
    return CURL_WRITEFUNC_ERROR;
  }
  DecodedChunk decoded = decode_utf8_chunk(run->pending, std::string_view(data, length));
  // An invalid chunk comes back with empty text, so nothing is handed on before the failure below
  // is recorded.
  if (!decoded.text.empty()) run->callbacks->on_text(decoded.text);
  if (decoded.invalid) {
    run->failure = "Invalid UTF-8 in local AI stream: " + decoded.invalid->describe();
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Answers with the first header that cannot be sent, or nullopt when they all can.
std::optional<std::string> refused_header(const records::StringMap& headers) {
  for (const auto& [name, value] : headers.entries) {
    if (!platform::is_http_header_name(name))
      return "Local AI request refused: \"" + name + "\" is not a valid HTTP header name";
    // The value is never repeated: it may be a key.
    if (!platform::is_http_header_value(value))
      return "Local AI request refused: the value of header \"" + name + "\" holds CR, LF or NUL";
  }
  return std::nullopt;
}

long milliseconds(std::chrono::milliseconds duration) { return static_cast<long>(duration.count()); }

}  // namespace

std::string status_with_reason(unsigned code) {
  namespace http = boost::beast::http;
  http::status status = http::int_to_status(code);
  // Beast also names three unregistered codes that servers invent.
  bool registered = status != http::status::unknown && code != 444 && code != 499 && code != 599;
  std::string text = std::to_string(code) + " ";
  if (!registered)
    text += "<unknown status code>";
  else
    text += std::string(http::obsolete_reason(status));
  return text;
}

namespace {

// One request of the chain: where it goes, whether it carries the body,
// and which of the caller's headers go with it.
struct Hop {
  std::string url;
  bool with_body = true;
  bool all_headers = true;
};

// If done and redirect are both empty, the stream ended cleanly or was cancelled. A redirect
// address is the one thing that makes the caller go on.
struct HopOutcome {
  std::optional<std::string> done;  // the stream's answer: it is over
  std::string redirect;             // otherwise the address to go on to
  long last_status = 0;             // with a redirect, its status
};

// Other 3xx codes, such as 304, are reported as failures with their status.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Keeps a redirect from leading to another scheme; run_hop then reports the redirect's own status
// as the failure.
bool speaks_http(const std::string& url) {
  auto authority = platform::http_authority(url);
  return authority && (authority->starts_with("http://") || authority->starts_with("https://"));
}

HopOutcome run_hop(const LocalAiRequest& request, const Hop& hop, const LocalAiStreamLimits& limits,
                   const LocalAiStreamCallbacks& callbacks) {
  // Locals are destroyed in reverse order, so the multi handle is cleaned up before the easy
  // handle.
  std::unique_ptr<CURL, CurlEasyDeleter> handle(curl_easy_init());
  std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
  if (!handle || !multi) return {std::string("Local AI stream failed: cannot start an HTTP transfer"), {}};

  char error_text[CURL_ERROR_SIZE] = {};
  StreamRun run;
  run.callbacks = &callbacks;
  run.handle = handle.get();
  run.error_body_limit = limits.error_body_bytes;

  CURL* easy = handle.get();
  curl_easy_setopt(easy, CURLOPT_URL, hop.url.c_str());
  platform::apply_common_curl_options(easy, error_text);
  // Redirects are followed by run_local_ai_stream, which decides what
  // goes on to another host.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(limits.connect));
  if (hop.with_body) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // libcurl keeps this pointer and does not copy the body, so the request must stay unchanged
    // until the transfer ends. The size is given explicitly because the data would otherwise be
    // measured up to its first NUL.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body_json.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_json.size()));
  }
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &run);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &run);

  curl_slist* list = hop.with_body ? curl_slist_append(nullptr, "Content-Type: application/json") : nullptr;
  bool caller_expect = false;
  for (const auto& [name, value] : request.headers.entries) {
    // The caller's content type is dropped on a hop without a body too, so such a hop sends none.
    if (equals_ignoring_case(name, "content-type")) continue;
    if (!hop.all_headers && !platform::follows_to_another_host(name)) continue;
    if (equals_ignoring_case(name, "expect")) caller_expect = true;
    // libcurl reads "Name:" as "remove the header"; "Name;" sends it empty.
    list = curl_slist_append(list, (value.empty() ? name + ";" : name + ": " + value).c_str());
  }
  // A large body would otherwise wait for a 100-continue answer first.
  if (!caller_expect) list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, CurlListDeleter> header_list(list);
  // libcurl does not copy the list; header_list has to keep it alive until the transfer is over.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

  curl_multi_add_handle(multi.get(), easy);
  run.last_activity = Clock::now();
  CURLcode outcome = CURLE_OK;
  std::optional<std::string> timed_out;
  for (;;) {
    int running = 0;
    CURLMcode step = curl_multi_perform(multi.get(), &running);
    if (step != CURLM_OK) {
      curl_multi_remove_handle(multi.get(), easy);
      return {std::string("Local AI stream failed: ") + curl_multi_strerror(step), {}};
    }
    // The transfer's own result comes only through the message queue. Without this read, outcome
    // would stay CURLE_OK even for a failed connection.
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
        if (message->msg == CURLMSG_DONE) outcome = message->data.result;
      break;
    }
    if (run.cancelled || run.failure) break;
    // Returns early when the socket has work, and otherwise after cancel_poll, which bounds how
    // late a cancellation or a time limit is noticed.
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(limits.cancel_poll.count()), nullptr);
    if (callbacks.is_cancelled()) {
      run.cancelled = true;
      break;
    }
    // The clock starts before connecting, so connecting and sending the body count towards
    // response_wait. From the first header line on, silence applies instead.
    auto limit = run.response_started ? limits.silence : limits.response_wait;
    if (Clock::now() - run.last_activity > limit) {
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
      auto millis = limit.count();
      // A limit of 120000 ms reads "120 seconds"; 1500 ms is no whole number of seconds and reads
      // "1500 ms".
      std::string span = millis % 1000 == 0 ? std::to_string(seconds) + " seconds" : std::to_string(millis) + " ms";
      timed_out = run.response_started ? "Local AI stream timed out: no data for " + span
                                       : "Local AI stream timed out: no response within " + span;
      break;
    }
  }
  curl_multi_remove_handle(multi.get(), easy);

  // These tests come before the curl result is looked at, because an abort from on_body also shows
  // up there as CURLE_WRITE_ERROR and would hide the real reason.
  if (run.cancelled) return {std::nullopt, {}};
  if (run.failure) return {run.failure, {}};
  if (timed_out) return {timed_out, {}};
  // An answer without a body, as many redirects are, never reached on_body, so its status is still
  // unknown here.
  if (run.status == 0) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &run.status);
  // The error body stops at its limit: what came is shown.
  if (outcome == CURLE_WRITE_ERROR && run.error_body_full) outcome = CURLE_OK;
  // The status outranks a transport error: a 500 whose body breaks off is still reported as HTTP
  // 500, just without body text.
  if (run.status != 0 && (run.status < 200 || run.status > 299)) {
    if (outcome == CURLE_OK && is_redirect(run.status)) {
      char* location = nullptr;
      curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
      // The address belongs to the curl handle, which is cleaned up on return; building the
      // outcome copies it into a string.
      if (location && speaks_http(location)) return {std::nullopt, location, run.status};
    }
    // A body that failed to arrive whole counts as empty.
    std::string body = outcome == CURLE_OK ? text::lossy_utf8(run.error_body) : std::string();
    std::string_view trimmed = trim_white_space(body);
    std::string text = "Local AI stream failed with HTTP " + status_with_reason(static_cast<unsigned>(run.status));
    if (!trimmed.empty()) {
      text += ": ";
      text += trimmed;
    }
    return {text, {}};
  }
  // The error buffer usually says more than the general text for the code, but libcurl may leave
  // it empty.
  if (outcome != CURLE_OK) return {std::string(error_text[0] ? error_text : curl_easy_strerror(outcome)), {}};
  if (!run.pending.empty()) return {std::string("Truncated UTF-8 in local AI stream"), {}};
  return {std::nullopt, {}};
}

constexpr int max_redirects = 10;

}  // namespace

std::optional<std::string> run_local_ai_stream(const LocalAiRequest& request, const LocalAiStreamLimits& limits,
                                               const LocalAiStreamCallbacks& callbacks) {
  if (callbacks.is_cancelled()) return std::nullopt;
  if (auto refusal = refused_header(request.headers)) return refusal;
  platform::ensure_curl_initialised();

  Hop hop{request.url};
  // With max_redirects at 10, up to eleven requests go out: the first and ten redirected ones. A
  // redirect answering the eleventh ends the chain with the message below.
  for (int redirects = 0;; ++redirects) {
    HopOutcome outcome = run_hop(request, hop, limits, callbacks);
    if (outcome.redirect.empty()) return outcome.done;
    if (redirects == max_redirects) return "Maximum (" + std::to_string(max_redirects) + ") redirects followed";
    // Compared with the hop just made, not with the first address. It must be worked out before
    // hop.url is overwritten below.
    const bool same_host = platform::http_authority(outcome.redirect) == platform::http_authority(hop.url);
    // 307 and 308 send the prompt again; only to the host it was meant for.
    const bool keeps_body = hop.with_body && (outcome.last_status == 307 || outcome.last_status == 308);
    if (keeps_body && !same_host)
      return "Local AI stream failed with HTTP " + status_with_reason(static_cast<unsigned>(outcome.last_status)) +
             ": the server redirected the request to another host (" + outcome.redirect + "), which is not followed";
    // Once dropped, the body stays dropped: a POST answered by 302 goes on as a GET, and a later
    // 307 repeats that GET, even to another host.
    hop.with_body = keeps_body;
    // Headers held back once stay held back: going from host A to B and back to A does not restore
    // them.
    hop.all_headers = hop.all_headers && same_host;
    hop.url = std::move(outcome.redirect);
  }
}

}  // namespace tovrane::assistant
