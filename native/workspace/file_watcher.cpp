// The per-window file watcher; rules in file_watcher.hpp.
#include "workspace/file_watcher.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <thread>

#include "platform/path_text.hpp"
#include "workspace/folder_index.hpp"

namespace tovrane::workspace {

namespace {

using platform::WatchEvent;
using platform::WatchEventKind;

// Everything the watch callback needs, moved into the callback so that it lives as long as the
// callback does. The pending changes are shared with the batching thread; the application is only
// pointed to and must outlive the watch.
struct WatchContext {
  std::filesystem::path folder;
  std::string label;
  SharedPendingChanges pending;
  std::shared_ptr<WorkspaceState> workspaces;
  commands::Application* app = nullptr;
};

// For a message m and paths /a and /b this gives Error { message: "m", paths: ["/a", "/b"] }.
// Quotes inside the values are not escaped.
std::string debug_form(const WatchEvent& event) {
  std::string text = "Error { message: ";
  text += '"' + event.error + "\", paths: [";
  for (std::size_t at = 0; at < event.paths.size(); ++at) {
    if (at > 0) text += ", ";
    text += '"' + platform::path_text(event.paths[at]) + '"';
  }
  return text + "] }";
}

// Runs for each event of the watch. An error event is logged and yields no changes; otherwise each
// path that is not ignored is recorded for the next batch and also starts an index refresh, which
// does not wait for that batch.
void handle_watch_event(const WatchContext& context, const WatchEvent& event) {
  if (!event.error.empty()) {
    std::fprintf(stderr, "[Watcher] Error: %s\n", debug_form(event).c_str());
    return;
  }
  for (const auto& [path, kind] : change_kinds_of(event)) {
    if (is_ignored_change(path, context.folder)) continue;
    std::string text = platform::path_text(path);
    if (auto pending = context.pending->lock(); pending.ok()) (*pending)->record(text, kind);
    context.app->runtime().spawn(apply_file_change_to_index(context.label, text, kind, context.workspaces));
  }
}

// Ends the watcher whose stop flag this is, if it is still registered.
void end_watcher_of_closed_window(const std::shared_ptr<WatcherState>& watchers, const std::string& label,
                                  const std::shared_ptr<std::atomic<bool>>& stop) {
  // Declared outside the locked block, so the watcher is released only after the lock is let go.
  // If this is the last reference, its destructor runs here, on the batching thread itself.
  std::shared_ptr<RunningWatcher> ended;
  {
    auto locked = watchers->watchers.lock();
    if (!locked.ok()) return;
    auto found = (*locked)->find(label);
    // The label alone is not enough: a newer watcher may have been registered under it. Comparing
    // the flag pointers makes sure that one is left running.
    if (found != (*locked)->end() && found->second->stop_flag() == stop) {
      ended = std::move(found->second);
      (*locked)->erase(found);
    }
  }
  stop->store(true);
}

// Owns its flag and pending changes by shared pointer, so both stay valid even when the thread is
// detached. The flag is read only before the sleep, so a stop during the sleep still allows one
// last batch if the window is open.
void emit_file_changes_loop(commands::WindowRef window, std::string label, std::shared_ptr<std::atomic<bool>> stop,
                            SharedPendingChanges pending, std::weak_ptr<WatcherState> watchers) {
  while (!stop->load()) {
    std::this_thread::sleep_for(change_batch_period);
    if (!window->is_open()) {
      // Nobody is left to tell; the watch would only use up system watches.
      if (auto state = watchers.lock()) end_watcher_of_closed_window(state, label, stop);
      return;
    }
    FileChangeBatch batch;
    {
      auto locked = pending->lock();
      if (!locked.ok()) return;
      // Items and index are taken together, since the index holds positions in items. Sending
      // happens after this block, so the watch callback is not held up by it.
      PendingFileChanges taken = std::exchange(**locked, PendingFileChanges{});
      batch.changes = std::move(taken.items);
      batch.overflow = taken.overflow;
    }
    // Overflow alone is enough to send, so the window learns that changes were dropped.
    if (!batch.changes.empty() || batch.overflow) (void)window->application().emit_to(label, file_changes_event, batch);
  }
}

}  // namespace

// Serves as the filter given to the recursive watch and as the test for each component of a
// changed path. The match is exact and case-sensitive: build is ignored, Build is not.
bool is_watcher_ignored_name(std::string_view name) {
  static constexpr std::array<std::string_view, 21> ignored = {
      ".git",       "dist",        "build",       ".next",       ".nuxt",        ".venv",         ".expo",
      "target",     ".cache",      ".turbo",      ".gradle",     "coverage",     ".angular",      ".DS_Store",
      ".dart_tool", "__pycache__", ".svelte-kit", ".mypy_cache", "node_modules", ".parcel-cache", ".pytest_cache"};
  return std::find(ignored.begin(), ignored.end(), name) != ignored.end();
}

void PendingFileChanges::record(const std::string& path, std::string_view kind) {
  if (auto found = index.find(path); found != index.end()) {
    FileChange& item = items[found->second];
    // A file created and then modified within one cycle is still new to the window. Other
    // sequences take the later kind: create then remove gives remove, and remove then create gives
    // create.
    if (!(item.kind == "create" && kind == "modify")) item.kind = std::string(kind);
    return;
  }
  // Only new paths are limited. With 400 items held, a change to one of them still merges above,
  // while a 401st path is dropped and sets overflow.
  if (items.size() < change_batch_capacity) {
    index.emplace(path, items.size());
    items.push_back(FileChange{path, std::string(kind)});
    return;
  }
  overflow = true;
}

std::vector<std::pair<std::filesystem::path, std::string>> change_kinds_of(const WatchEvent& event) {
  std::vector<std::pair<std::filesystem::path, std::string>> changes;
  auto all = [&](const char* kind) {
    for (const auto& path : event.paths) changes.emplace_back(path, kind);
  };
  switch (event.kind) {
    case WatchEventKind::created:
    case WatchEventKind::renamed_to:
      all("create");
      break;
    case WatchEventKind::renamed_from:
    case WatchEventKind::removed:
      all("remove");
      break;
    // Paths alternate between old and new names, so [a, b] becomes remove a, then create b.
    case WatchEventKind::renamed_both:
      // Old name first, new name second.
      for (std::size_t at = 0; at < event.paths.size(); ++at)
        changes.emplace_back(event.paths[at], at % 2 == 0 ? "remove" : "create");
      break;
    case WatchEventKind::renamed_any:
    case WatchEventKind::modified_data:
    case WatchEventKind::modified_metadata:
      all("modify");
      break;
    case WatchEventKind::access:
    case WatchEventKind::other:
      break;
  }
  return changes;
}

bool is_ignored_change(const std::filesystem::path& path, const std::filesystem::path& watched_folder) {
  auto components = platform::path_components(path.native());
  auto folder = platform::path_components(watched_folder.native());
  std::size_t first = 0;
  // Skips the watched folder's own components. With /w/build/app watched, /w/build/app/src/a.c is
  // kept although build is an ignored name, while /w/build/app/dist/a.js is dropped. The last
  // component counts too, so a file named target is dropped.
  if (folder.size() <= components.size() && std::equal(folder.begin(), folder.end(), components.begin()))
    first = folder.size();
  for (std::size_t at = first; at < components.size(); ++at) {
    std::string_view name = components[at];
    if (name == "/" || name == "." || name == "..") continue;
    if (is_watcher_ignored_name(name)) return true;
  }
  return false;
}

// The flag is raised before the join, or the loop would have no reason to end. A join from the
// batching thread would wait on itself, and destroying a thread object that is still joinable
// would terminate the program.
RunningWatcher::~RunningWatcher() {
  stop_->store(true);
  watcher_.reset();
  if (!batching_.joinable()) return;
  if (batching_.get_id() == std::this_thread::get_id())
    batching_.detach();  // ended from its own thread, which returns next
  else
    batching_.join();
}

// Holds the registry lock from the lookup to the return, so two starts for one label cannot
// interleave. The new thread also cannot look itself up before it is registered.
Result<void> start_watching(const std::string& path, std::shared_ptr<WatcherState> watchers,
                            std::shared_ptr<WorkspaceState> workspaces, commands::WindowRef window) {
  std::shared_ptr<RunningWatcher> replaced;  // ended after the lock is let go
  auto locked = watchers->watchers.lock();
  if (!locked.ok()) return make_error(locked.error());
  auto& map = **locked;
  const std::string& label = window->label();
  // The previous watcher is taken out before the new one is set up, so a failure below leaves this
  // window without a watcher.
  if (auto previous = map.find(label); previous != map.end()) {
    replaced = std::move(previous->second);
    map.erase(previous);
  }

  // Fresh changes and a fresh flag for each watcher, so nothing pending from a replaced one
  // reaches the new batches, and the flag pointer identifies this watcher.
  auto pending = std::make_shared<commands::Guarded<PendingFileChanges>>("File changes are unavailable");
  auto stop = std::make_shared<std::atomic<bool>>(false);

  WatchContext context{path, label, pending, std::move(workspaces), &window->application()};
  auto watcher = platform::RecursiveWatcher::create(
      [context = std::move(context)](const WatchEvent& event) { handle_watch_event(context, event); },
      [](std::string_view name) { return is_watcher_ignored_name(name); });
  if (!watcher.ok()) return make_error("Failed to create watcher: " + watcher.error());
  if (auto watching = (*watcher)->watch(path); !watching.ok()) {
    watcher->reset();
    return make_error("Failed to watch path: " + watching.error());
  }
  // The registry is passed weakly: it owns the watcher and so the thread, and a strong reference
  // back would let the thread keep its own owner alive.
  std::thread batching(emit_file_changes_loop, window, label, stop, pending, std::weak_ptr<WatcherState>(watchers));
  map[label] = std::make_shared<RunningWatcher>(std::move(watcher).value(), stop, std::move(batching));
  std::printf("[Watcher] Watching: %s\n", path.c_str());
  std::fflush(stdout);
  return {};
}

// A label without a watcher is a success with nothing to do. Otherwise the call may wait out the
// batching thread's current sleep, about 120 ms, and its last send.
Result<void> stop_watching(WatcherState& watchers, const std::string& label) {
  std::shared_ptr<RunningWatcher> removed;
  {
    auto locked = watchers.watchers.lock();
    if (!locked.ok()) return make_error(locked.error());
    if (auto found = (*locked)->find(label); found != (*locked)->end()) {
      removed = std::move(found->second);
      (*locked)->erase(found);
    }
  }
  removed.reset();  // after the lock: raises the stop flag and ends the watch
  return {};
}

void stop_all_watching(WatcherState& watchers) {
  std::unordered_map<std::string, std::shared_ptr<RunningWatcher>> removed;
  if (auto locked = watchers.watchers.lock(); locked.ok()) removed = std::exchange(**locked, {});
  // Every thread told first, so their last cycles run side by side.
  for (auto& entry : removed) entry.second->stop_flag()->store(true);
  removed.clear();  // after the lock, as above
}

}  // namespace tovrane::workspace
