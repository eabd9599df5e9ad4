/*
 * Keeps the time each request id was cancelled in one map behind a lock, and clears out old
 * entries whenever a new cancel arrives, so no timer is needed.
 */
#include "assistant/local_ai_state.hpp"

#include <iterator>

namespace tovrane::assistant {

Result<void> LocalAiCancelState::cancel(std::string request_id, Clock::time_point now) {
  auto locked = TRY(cancelled_.lock());
  // Stepping on through what erase returns keeps the iterator valid. Cancelling the same id again
  // overwrites its time.
  for (auto entry = locked->begin(); entry != locked->end();)
    entry = now - entry->second > stale_after ? locked->erase(entry) : std::next(entry);
  (*locked)[std::move(request_id)] = now;
  return {};
}

bool LocalAiCancelState::is_local_ai_request_cancelled(std::string_view request_id) {
  auto locked = cancelled_.lock();
  if (!locked.ok()) return false;
  return (*locked)->find(std::string(request_id)) != (*locked)->end();
}

void LocalAiCancelState::forget_local_ai_request(std::string_view request_id) {
  auto locked = cancelled_.lock();
  if (locked.ok()) (*locked)->erase(std::string(request_id));
}

std::size_t LocalAiCancelState::size() {
  auto locked = cancelled_.lock();
  return locked.ok() ? (*locked)->size() : 0;
}

}  // namespace tovrane::assistant
