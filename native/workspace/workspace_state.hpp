// The per-window workspaces: WorkspaceState maps a window label to that
// window's indexer. Lock rules: the state lock is held for one map lookup,
// insert or removal only and never across disk work; each indexer has an
// asynchronous mutex of its own that commands and index refreshes hold
// across their folder reads. The two are never held together. Both serve
// waiters in arrival order. WatcherState holds each window's running file
// watcher behind an ordinary lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "commands/async_mutex.hpp"
#include "commands/guarded.hpp"
#include "commands/runtime.hpp"
#include "platform/path_text.hpp"
#include "records/result.hpp"
#include "workspace/workspace_records.hpp"

namespace tovrane::workspace {

// One window's workspace root and the entries seen under it. The index is
// flat and partial: it holds what folder scans and change refreshes put in.
struct WorkspaceIndexer {
  std::string root;                                     // exactly as the window passed it
  std::unordered_map<std::string, FileMeta> files;      // path text -> entry that is not a folder
  std::unordered_map<std::string, FolderMeta> folders;  // path text -> folder
  // Parent path (its components joined by "/") -> the keys directly below
  // it in either map, so a folder scan forgets a folder's children without
  // visiting the whole index. Written only through workspace/folder_index.hpp.
  std::unordered_map<std::string, std::unordered_set<std::string>> children;
  // Every entry of both maps by path, for the whole listing: kept while no
  // key comes or goes, as an entry replaced in place keeps its place (map
  // nodes never move). Cleared through workspace/folder_index.hpp whenever
  // a key is added or removed; rebuilt by the next listing.
  struct Place {
    const FolderMeta* folder = nullptr;  // or
    const FileMeta* file = nullptr;
  };
  std::vector<Place> path_order;
  bool path_order_current = false;
};

using IndexerHandle = std::shared_ptr<commands::AsyncMutex<WorkspaceIndexer>>;

struct WorkspaceState {
  commands::AsyncMutex<std::unordered_map<std::string, IndexerHandle>> indexers;
};

// "No workspace is open for window " + label
std::string no_workspace_text(std::string_view label);

// The window's indexer handle (state lock taken and released).
commands::Task<Result<IndexerHandle>> lookup_workspace_indexer(WorkspaceState& state, std::string label);
// A copy of the window's root as it was set; the lookup's error unchanged.
commands::Task<Result<std::string>> resolve_workspace_root(WorkspaceState& state, std::string label);

class RunningWatcher;  // workspace/file_watcher.hpp

struct WatcherState {
  commands::Guarded<std::unordered_map<std::string, std::shared_ptr<RunningWatcher>>> watchers{
      "Watcher state is unavailable"};
};

// Ends every window's watcher and waits for its batching thread; at exit,
// while the application is whole (file_watcher.cpp).
void stop_all_watching(WatcherState& watchers);

}  // namespace tovrane::workspace
