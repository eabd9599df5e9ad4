// RecursiveWatcher: our own recursive inotify watcher. One watch per folder
// of the tree (and one on the root itself, which may be a file); folders
// created or moved in later get their watches as their events arrive.
// Rules:
// - Folders below the root whose name the skip rule names are not watched,
//   nor anything below them: the caller drops their events anyway, and
//   dependency trees would exhaust the system's watch limit.
// - Links are not followed below the root, so the tree has no cycles.
// - When the system's watch limit is reached, the watches placed so far are
//   kept, one line says so on standard error, and watching goes on.
// - Files that appear in a newly created folder before its watch is in
//   place are reported as created, so fast "mkdir; write" runs are not lost.
// - Events are delivered on the watcher's own thread, one call per event;
//   destroying the watcher ends the watch and joins that thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.hpp"

namespace tovrane::platform {

enum class WatchEventKind : std::uint8_t {
  created,
  modified_data,
  modified_metadata,
  renamed_from,  // the old name of a rename
  renamed_to,    // the new name of a rename
  renamed_both,  // paths: old name, then new name
  renamed_any,   // a rename whose side is not known
  removed,
  access,
  other,
};

struct WatchEvent {
  WatchEventKind kind = WatchEventKind::other;
  std::vector<std::filesystem::path> paths;
  // Set when the watcher reports a failure instead of a change (for example
  // the kernel's event queue overflowed); paths may name where.
  std::string error;
};

class RecursiveWatcher {
 public:
  using Callback = std::function<void(const WatchEvent&)>;
  // Names of folders below the root that are neither watched nor entered.
  using SkipFolder = std::function<bool(std::string_view name)>;

  static Result<std::unique_ptr<RecursiveWatcher>> create(Callback callback, SkipFolder skip_folder = {});
  ~RecursiveWatcher();
  RecursiveWatcher(const RecursiveWatcher&) = delete;
  RecursiveWatcher& operator=(const RecursiveWatcher&) = delete;

  // Watches path and every folder below it. Fails when the path itself
  // cannot be watched; folders below it that cannot be are skipped.
  Result<void> watch(const std::filesystem::path& path);

  std::size_t watch_count() const;

  struct Core;

 private:
  explicit RecursiveWatcher(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace tovrane::platform
