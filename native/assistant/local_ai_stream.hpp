// One local-model stream: POST a JSON body, decode the streamed answer as
// UTF-8 and hand each decoded piece on as soon as it arrives.
//
// Rules:
// - Headers: "Content-Type: application/json" first, then the caller's in
//   their order, leaving out any content-type in whatever letter case.
//   A name that is not an HTTP token, or a value holding CR, LF or NUL,
//   refuses the request before anything is sent.
// - Only http and https, also on redirects (at most 10). A redirect to
//   another scheme, host or port carries only headers that hold no
//   credential (no X-Api-Key, Api-Key, Authorization ...); one that would
//   send the body there again (307, 308) is not followed and fails as
//   its status. 301, 302 and 303 go on as a GET without the body.
// - Time limits: 15 s to connect; 120 s waiting for the response after
//   sending; 120 s of silence between chunks. A stream that keeps
//   delivering is never cut off however long it lasts.
// - The cancel test runs before sending, after every wait of at most
//   120 ms and before each chunk is handed on; once it answers true nothing
//   more is handed on and the transfer is dropped.
// - A status outside 200 to 299 reads the body's first 64 KiB and fails
//   with "Local AI stream failed with HTTP {code} {reason}[: {trimmed body}]".
// - A chunk holding invalid UTF-8 hands on no text at all, not even the
//   valid text before the bad bytes, and fails with
//   "Invalid UTF-8 in local AI stream: {detail}"; an answer that ends
//   inside a character fails with "Truncated UTF-8 in local AI stream".
//
// The transfer runs on the calling thread (a blocking-pool thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/record.hpp"

namespace tovrane::assistant {

struct LocalAiRequest {
  std::string url;
  records::StringMap headers;
  std::string body_json;
};

struct LocalAiStreamLimits {
  std::chrono::milliseconds connect{15'000};
  std::chrono::milliseconds response_wait{120'000};
  std::chrono::milliseconds silence{120'000};
  std::chrono::milliseconds cancel_poll{120};
  // Bytes of an error answer's body kept for the message; the rest is
  // not read.
  std::size_t error_body_bytes = 64 * 1024;
};

struct LocalAiStreamCallbacks {
  std::function<void(std::string_view text)> on_text;
  std::function<bool()> is_cancelled;
};

// Runs the stream to its end. The answer is the failure text of the final
// event, or none for a clean end or a cancellation.
std::optional<std::string> run_local_ai_stream(const LocalAiRequest& request, const LocalAiStreamLimits& limits,
                                               const LocalAiStreamCallbacks& callbacks);

// "404 Not Found"; a code without a standard phrase: "599 <unknown status code>".
std::string status_with_reason(unsigned code);

}  // namespace tovrane::assistant
