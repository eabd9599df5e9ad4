// The search subsystem's managed states.
//
// SearchState: the project text search's streams behind one ordinary lock:
// the running streams with their cancel flags, the ids cancelled before
// their stream started, and the ids of the streams that ended last (a late
// cancel for one of those is dropped).
//
// WorkspaceSearchState: two parts, each behind its own ordinary lock and
// never held together:
// - searches: running workspace searches, keyed by window label, "::" and
//   search id, each with a cancel flag shared with its walk. An entry is
//   removed only by the search that owns it (flag identity), or cancelled
//   and removed when its window starts another search, closes or reloads.
// - undo_history: the 20 newest replaces that wrote files, oldest first.
// Undo ids are the window label, "-" and a millisecond stamp; the stamp
// never repeats within a run, so two replaces in one millisecond still get
// distinct ids.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "commands/guarded.hpp"
#include "records/result.hpp"

namespace tovrane::search {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline constexpr std::size_t ended_streams_kept = 256;

struct ProjectStreams {
  std::unordered_map<std::string, CancelFlag> running;
  std::unordered_set<std::string> cancelled_before_start;
  std::deque<std::string> ended;  // oldest first, at most ended_streams_kept
};

struct SearchState {
  commands::Guarded<ProjectStreams> streams{"Search cancellation state is unavailable"};
};

struct ReplacedFile {
  std::filesystem::path path;
  std::string before;  // the whole text before the replace
  std::string after;   // the whole text the replace wrote
};

struct UndoEntry {
  std::string undo_id;
  std::vector<ReplacedFile> files;  // in the order written
};

inline constexpr std::size_t undo_history_limit = 20;

class WorkspaceSearchState {
 public:
  commands::Guarded<std::unordered_map<std::string, CancelFlag>> searches{"Search state is unavailable"};
  commands::Guarded<std::deque<UndoEntry>> undo_history{"Undo history is unavailable"};

  // "label-millis": millis is the current Unix time in milliseconds, or one
  // more than the last stamp handed out when the clock has not moved on.
  std::string next_undo_id(std::string_view label);

 private:
  std::atomic<std::uint64_t> last_undo_stamp_{0};
};

// label + "::" + search id
std::string search_key(std::string_view label, std::string_view search_id);

// Cancels and removes every search of the window; the lock's text when it
// is unusable. Used when a window starts a new search, closes or reloads.
Result<void> cancel_window_searches(WorkspaceSearchState& state, std::string_view label);

// Registers a new search of the window after cancelling its others.
Result<CancelFlag> register_search(WorkspaceSearchState& state, std::string_view label, std::string_view search_id);

// Removes the entry only while it still holds this flag; a poisoned lock
// skips the removal.
void unregister_search(WorkspaceSearchState& state, const std::string& key, const CancelFlag& flag);

// Appends the entry, keeping the newest 20; false when the lock is unusable.
bool remember_undo(WorkspaceSearchState& state, UndoEntry entry);

}  // namespace tovrane::search
