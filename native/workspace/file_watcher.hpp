// Each window's file watcher: a recursive watch of its project folder whose
// changes become FileChange items, merged per path within one 120 ms cycle
// and sent to that window as one "file-changes" batch. Rules:
// - Event kinds: created and a rename's new name -> "create"; a rename's
//   old name and removals -> "remove"; a rename of both sides reports the
//   old path removed and the new one created; other renames and every
//   modification -> "modify"; access and other kinds are ignored.
// - A change is dropped when a component below the watched folder is one of
//   the 21 ignored names; such folders get no watches at all.
// - Merging: a later kind replaces the earlier one, except that "create"
//   stays "create" when "modify" follows; a path keeps its first position;
//   at most 400 paths per batch, more sets overflow.
// - Every accepted path starts one detached index refresh.
// - A watcher ends when it is stopped, replaced, or its window is destroyed.
// Threads: start and stop run on the blocking pool under the WatcherState
// lock; the callback runs on the watcher's thread; one batching thread per
// watcher, which ends before its watcher does, so none reaches the
// application after the watchers are stopped at exit.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "commands/application.hpp"
#include "commands/guarded.hpp"
#include "commands/window.hpp"
#include "platform/file_watcher.hpp"
#include "records/result.hpp"
#include "workspace/workspace_records.hpp"
#include "workspace/workspace_state.hpp"

namespace tovrane::workspace {

// The watcher's batches, sent to the window that started it.
inline constexpr commands::Event<FileChangeBatch> file_changes_event{"file-changes"};

inline constexpr std::size_t change_batch_capacity = 400;
inline constexpr std::chrono::milliseconds change_batch_period{120};

bool is_watcher_ignored_name(std::string_view name);

struct PendingFileChanges {
  std::vector<FileChange> items;
  std::unordered_map<std::string, std::size_t> index;  // path -> position in items
  bool overflow = false;

  // Records one change by the merging rules.
  void record(const std::string& path, std::string_view kind);
  bool empty() const { return items.empty() && !overflow; }
};

using SharedPendingChanges = std::shared_ptr<commands::Guarded<PendingFileChanges>>;

// The (path, kind) pairs a watcher event stands for, in event order.
std::vector<std::pair<std::filesystem::path, std::string>> change_kinds_of(const platform::WatchEvent& event);
// True when a component of path below watched_folder (of the whole path
// when it lies elsewhere) is an ignored name.
bool is_ignored_change(const std::filesystem::path& path, const std::filesystem::path& watched_folder);

// Ending a watcher raises its stop flag, drops the watch and waits for its
// batching thread (unless that thread is the one ending it). Never end one
// under the WatcherState lock: the batching thread may be waiting for it.
class RunningWatcher {
 public:
  RunningWatcher(std::unique_ptr<platform::RecursiveWatcher> watcher, std::shared_ptr<std::atomic<bool>> stop,
                 std::thread batching)
      : watcher_(std::move(watcher)), stop_(std::move(stop)), batching_(std::move(batching)) {}
  ~RunningWatcher();
  RunningWatcher(const RunningWatcher&) = delete;
  RunningWatcher& operator=(const RunningWatcher&) = delete;
  const std::shared_ptr<std::atomic<bool>>& stop_flag() const { return stop_; }
  std::size_t watch_count() const { return watcher_->watch_count(); }

 private:
  std::unique_ptr<platform::RecursiveWatcher> watcher_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread batching_;
};

// The blocking bodies of start_file_watcher and stop_file_watcher.
Result<void> start_watching(const std::string& path, std::shared_ptr<WatcherState> watchers,
                            std::shared_ptr<WorkspaceState> workspaces, commands::WindowRef window);
Result<void> stop_watching(WatcherState& watchers, const std::string& label);

}  // namespace tovrane::workspace
