// Request ids of local-model streams asked to stop.
//
// An id enters through cancel_local_ai_stream and leaves when its stream
// notices it or ends in any way, so a finished stream leaves nothing
// behind. A cancel for a stream that has already ended cannot be told from
// one that arrives just before its stream starts; such an entry is dropped
// once it is older than stale_after, long after any stream would have
// noticed it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <unordered_map>

#include "commands/guarded.hpp"
#include "records/result.hpp"

namespace tovrane::assistant {

class LocalAiCancelState {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes stale_after{10};

  Result<void> cancel(std::string request_id, Clock::time_point now = Clock::now());
  // A poisoned lock counts as not cancelled.
  bool is_local_ai_request_cancelled(std::string_view request_id);
  // A poisoned lock removes nothing.
  void forget_local_ai_request(std::string_view request_id);
  std::size_t size();

 private:
  commands::Guarded<std::unordered_map<std::string, Clock::time_point>> cancelled_{
      "Local AI cancellation state is unavailable"};
};

}  // namespace tovrane::assistant
