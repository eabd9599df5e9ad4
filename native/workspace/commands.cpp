// The workspace's command declarations. Bodies read as the numbered steps of
// their operations; disk work goes to the blocking pool, and a failed job is
// reported with each command's own prefix.
#include "workspace/commands.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_operations.hpp"
#include "platform/path_text.hpp"
#include "text/case.hpp"
#include "workspace/copy_move.hpp"
#include "workspace/file_watcher.hpp"
#include "workspace/folder_index.hpp"
#include "workspace/folder_listings.hpp"
#include "workspace/item_operations.hpp"
#include "workspace/mentions.hpp"
#include "workspace/workspace_state.hpp"

namespace tovrane::workspace {

namespace {

using commands::arg;
using commands::calling_window;
using commands::state;
using commands::Task;
using commands::WindowRef;

// The command bodies return this: a coroutine that ends in a T or an error value. run_blocking
// puts a second Result around a body's own, which settle and settle_fixed take off again.
template <class T>
using Answer = Task<Result<T>>;

// Flattens a blocking job's Result<Result<T>>, prefixing only the job failure.
template <class T>
Result<T> settle(Result<Result<T>> outcome, const std::string& failure_prefix) {
  // The outer error means the job itself broke: "x" under the prefix "Workspace scan failed: "
  // answers "Workspace scan failed: x". An error the body returned sits one level in and leaves
  // unchanged through the return below.
  if (!outcome.ok()) return make_error(failure_prefix + outcome.error());
  return std::move(outcome).value();
}

// The same, for commands whose job failure is a fixed text.
template <class T>
Result<T> settle_fixed(Result<Result<T>> outcome, const std::string& failure_text) {
  // The job's own error text is dropped here, so the caller reads the same words whatever broke
  // the job.
  if (!outcome.ok()) return make_error(failure_text);
  return std::move(outcome).value();
}

// Builds and fills a new indexer before the window's map entry points to it. Until the exchange,
// other commands of the window still find the previous index, and an exception during the fill
// leaves the entry as it was.
Answer<void> set_workspace_root(std::string path, WorkspaceState& workspaces, WindowRef window) {
  std::fprintf(stderr, "[WorkspaceIndexer] Setting workspace root for %s to: %s\n", window->label().c_str(),
               path.c_str());
  auto indexer = std::make_shared<commands::AsyncMutex<WorkspaceIndexer>>(new_workspace_indexer(path));
  {
    // Not shared yet: scanned without its lock.
    auto unshared = co_await indexer->lock();
    co_await initialize_workspace_index(*unshared);
  }
  // Declared outside the map's scope so that the old handle is dropped after the map is unlocked.
  // If it is the last one, the index is then torn down without making other commands wait for the
  // map.
  IndexerHandle replaced;
  {
    auto map = co_await workspaces.indexers.lock();
    IndexerHandle& slot = (*map)[window->label()];
    replaced = std::exchange(slot, indexer);
  }
  co_return Result<void>();
}

// Succeeds also when the window has no indexer, so clearing twice does no harm. As in
// set_workspace_root, the handle dies after the map's lock. A command that still holds its own
// handle can finish on the old index.
Answer<void> clear_workspace_root(WorkspaceState& workspaces, WindowRef window) {
  IndexerHandle removed;
  {
    auto map = co_await workspaces.indexers.lock();
    if (auto found = map->find(window->label()); found != map->end()) {
      removed = std::move(found->second);
      map->erase(found);
    }
  }
  co_return Result<void>();
}

// Initialises the indexer the window already has, where set_workspace_root puts a new one in its
// place. The lock is held throughout, so commands that need this index wait.
Answer<void> init_workspace_indexer(WorkspaceState& workspaces, WindowRef window) {
  auto handle = co_await lookup_workspace_indexer(workspaces, window->label());
  if (!handle.ok()) co_return std::move(handle).take_error();
  // The mutex lives in the object handle points to, so handle must outlive the lock; being
  // declared earlier, it is destroyed later.
  auto indexer = co_await (*handle)->lock();
  co_await initialize_workspace_index(*indexer);
  co_return Result<void>();
}

// Both get_folder_contents and refresh_folder are registered with this body, so a change here
// alters both. It takes no lock itself: the handle is moved on unlocked.
Answer<records::Written<std::vector<FileMeta>>> read_folder_into_index(WorkspaceState& workspaces, std::string path,
                                                                       WindowRef window, commands::Application& app) {
  auto handle = co_await lookup_workspace_indexer(workspaces, window->label());
  if (!handle.ok()) co_return std::move(handle).take_error();
  co_return co_await scan_workspace_folder_answer(app.runtime(), std::move(*handle), path);
}

Answer<std::vector<IndexItem>> get_root_items(WorkspaceState& workspaces, WindowRef window) {
  auto handle = co_await lookup_workspace_indexer(workspaces, window->label());
  if (!handle.ok()) co_return std::move(handle).take_error();
  auto indexer = co_await (*handle)->lock();
  co_return list_root_items(*indexer);
}

// Writes the whole index into the stream on the blocking pool, keeping the
// indexer locked until the end. A task spawned from a worker starts on that
// worker at once and would hold the answer back until written.
commands::Task<void> write_all_items_locked(IndexerHandle /*kept alive with its lock*/,
                                            commands::AsyncMutex<WorkspaceIndexer>::Lock indexer,
                                            std::shared_ptr<records::TextStream> stream) {
  // Stays empty on success. It gathers both ways of failing, an error Result from run_blocking and
  // an exception thrown through the await, so one test after the try decides how the stream ends.
  std::string failure;
  try {
    auto written = co_await commands::run_blocking([&] { write_all_items(*indexer, *stream); });
    if (!written.ok()) failure = written.error();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // The page's later messages wait behind this one, so it ends either way.
  if (failure.empty()) {
    stream->finish();
    co_return;
  }
  std::fprintf(stderr, "[WorkspaceIndexer] Error writing the index: %s\n", failure.c_str());
  stream->fail("Workspace listing failed: " + failure);
}

// The answer leaves while it is written: an index of a large tree runs to
// megabytes.
Answer<records::Streamed<std::vector<IndexItem>>> get_all_workspace_items(WorkspaceState& workspaces, WindowRef window,
                                                                          commands::Application& app) {
  auto handle = co_await lookup_workspace_indexer(workspaces, window->label());
  if (!handle.ok()) co_return std::move(handle).take_error();
  // Locked before the answer is returned, so no command that takes this lock can change the index
  // until the writing has ended.
  auto indexer = co_await (*handle)->lock();
  records::Streamed<std::vector<IndexItem>> answer{std::make_shared<records::TextStream>()};
  // The lock refers to a mutex inside the indexer, so the handle travels with it: if the window
  // changes its root meanwhile, the old indexer stays alive until it is written. The stream is
  // copied, not moved, because the returned answer needs the same one.
  app.runtime().spawn(write_all_items_locked(std::move(*handle), std::move(indexer), answer.stream));
  co_return answer;
}

Answer<std::vector<FileMeta>> search_files(WorkspaceState& workspaces, std::string pattern, WindowRef window) {
  std::string lowered = text::lower_case(pattern);
  auto handle = co_await lookup_workspace_indexer(workspaces, window->label());
  if (!handle.ok()) co_return std::move(handle).take_error();
  auto indexer = co_await (*handle)->lock();
  co_return search_indexed_files(*indexer, lowered);
}

// A walk of a large tree stops when the window that asked for it closes.
WalkGoesOn while_open(const WindowRef& window) {
  // Captured by value because the callable outlives this call. The walk asks it from the blocking
  // pool.
  return [window] { return window->is_open(); };
}

Answer<std::vector<MentionItem>> list_workspace_items_for_mentions(std::string root,
                                                                   std::optional<std::size_t> max_items,
                                                                   WindowRef window) {
  // The lambda can capture by reference because root, max_items and window live in the coroutine's
  // frame, which stays suspended until the job ends. Without the co_await the job would be left
  // with dangling references. The other run_blocking calls in these bodies rely on the same rule.
  auto outcome =
      co_await commands::run_blocking([&] { return list_items_for_mentions(root, max_items, while_open(window)); });
  co_return settle(std::move(outcome), "Workspace scan failed: ");
}

// The same search as search_workspace_items_for_mentions, with the kind fixed to "all" and a
// constant limit.
Answer<std::vector<MentionItem>> search_workspace_paths(std::string root, std::string query, WindowRef window) {
  auto outcome = co_await commands::run_blocking(
      [&] { return search_items_for_mentions(root, query, "all", search_paths_limit, while_open(window)); });
  co_return settle(std::move(outcome), "Workspace scan failed: ");
}

Answer<std::vector<MentionItem>> search_workspace_items_for_mentions(std::string root, std::string query,
                                                                     std::string kind, std::optional<std::size_t> limit,
                                                                     WindowRef window) {
  std::size_t kept = clamp_mention_count(limit, 30, 200);
  auto outcome = co_await commands::run_blocking(
      [&] { return search_items_for_mentions(root, query, kind, kept, while_open(window)); });
  co_return settle(std::move(outcome), "Workspace scan failed: ");
}

Answer<std::string> read_editor_text_file(std::string path) {
  auto outcome = co_await commands::run_blocking([&] { return read_editor_text(path); });
  co_return settle(std::move(outcome), "Unable to read editor file: ");
}

Answer<void> create_file(std::string path) {
  // Stripped before the job starts, so the job sees only the normalised form; create_directory,
  // delete_item and rename_item do the same.
  std::string normalised = platform::strip_verbatim_prefix(path);
  auto outcome = co_await commands::run_blocking([&] { return create_empty_file(normalised); });
  co_return settle_fixed(std::move(outcome), "Failed to create file: background task failed");
}

Answer<void> create_directory(std::string path) {
  std::string normalised = platform::strip_verbatim_prefix(path);
  auto outcome = co_await commands::run_blocking([&] { return create_folder_with_parents(normalised); });
  co_return settle_fixed(std::move(outcome), "Failed to create directory: background task failed");
}

// Runs two jobs in turn: the first answers the item's kind, the second removes the item by that
// kind. An error from the first ends the command before remove_item is reached.
Answer<void> delete_item(std::string path) {
  std::string normalised = platform::strip_verbatim_prefix(path);
  auto inspected = co_await commands::run_blocking([&] { return inspect_for_delete(normalised); });
  auto kind = settle_fixed(std::move(inspected), "background task failed");
  if (!kind.ok()) co_return std::move(kind).take_error();
  auto removed = co_await commands::run_blocking([&] { return remove_item(normalised, *kind); });
  co_return settle_fixed(std::move(removed), "background task failed");
}

Answer<void> rename_item(std::string old_path, std::string new_path) {
  std::string source = platform::strip_verbatim_prefix(old_path);
  std::string target = platform::strip_verbatim_prefix(new_path);
  auto outcome = co_await commands::run_blocking([&] { return rename_item_body(source, target); });
  // With an empty prefix, a job failure leaves with its own text alone.
  co_return settle(std::move(outcome), "");
}

Answer<void> move_item(std::string source, std::string target) {
  auto outcome = co_await commands::run_blocking([&] { return move_item_body(source, target); });
  co_return settle(std::move(outcome), "Move task failed: ");
}

Answer<void> copy_item(std::string source, std::string target) {
  auto outcome = co_await commands::run_blocking([&] { return copy_or_move_entry(source, target); });
  co_return settle(std::move(outcome), "Copy task failed: ");
}

// Awaits nothing and starts no blocking job, so the body runs on the thread that drives this
// coroutine.
Answer<void> open_path_external(std::string path) { co_return open_path_external_body(path); }

}  // namespace

// Binds command names to bodies. The entries after a body say where its parameters come from, in
// parameter order: for set_workspace_root the path argument, the WorkspaceState, then the window.
// Reorder both sides together. The quoted argument names are the callers' spelling, such as
// "maxItems" for max_items.
void register_workspace_commands(commands::CommandTable& table, FileSystemScope scope) {
  table.declare_event(file_changes_event);
  // One constant scope serves the two text handlers below. Each closure copies the pointer, so the
  // scope lives on after this function returns.
  auto text_scope = std::make_shared<const FileSystemScope>(std::move(scope));

  table.add_async("set_workspace_root", set_workspace_root, arg<records::PathText>("path"), state<WorkspaceState>,
                  calling_window);
  table.add_async("clear_workspace_root", clear_workspace_root, state<WorkspaceState>, calling_window);
  table.add_async("init_workspace_indexer", init_workspace_indexer, state<WorkspaceState>, calling_window);
  table.add_async("get_root_items", get_root_items, state<WorkspaceState>, calling_window);
  table.add_async("get_folder_contents", read_folder_into_index, state<WorkspaceState>, arg<records::PathText>("path"),
                  calling_window, commands::app_handle);
  table.add_async("refresh_folder", read_folder_into_index, state<WorkspaceState>, arg<records::PathText>("path"),
                  calling_window, commands::app_handle);
  table.add_async("get_all_workspace_items", get_all_workspace_items, state<WorkspaceState>, calling_window,
                  commands::app_handle);
  table.add_async("search_files", search_files, state<WorkspaceState>, arg<std::string>("pattern"), calling_window);

  table.add_async("list_workspace_items_for_mentions", list_workspace_items_for_mentions,
                  arg<records::PathText>("root"), arg<std::optional<std::size_t>>("maxItems"), calling_window);
  table.add_async("search_workspace_paths", search_workspace_paths, arg<records::PathText>("root"),
                  arg<std::string>("query"), calling_window);
  table.add_async("search_workspace_items_for_mentions", search_workspace_items_for_mentions,
                  arg<records::PathText>("root"), arg<std::string>("query"), arg<std::string>("kind"),
                  arg<std::optional<std::size_t>>("limit"), calling_window);

  table.add_async("read_editor_text_file", read_editor_text_file, arg<records::PathText>("path"));
  table.add_async(
      "read_utf8_text_file",
      [text_scope](std::string path, WindowRef) -> Answer<std::string> {
        auto outcome = co_await commands::run_blocking([&] { return read_utf8_text(path, *text_scope); });
        co_return settle(std::move(outcome), "Text read failed: ");
      },
      arg<records::PathText>("path"), calling_window);
  table.add_async(
      "write_utf8_text_file",
      [text_scope](std::string path, std::string contents, WindowRef, commands::Application& app) -> Answer<void> {
        // The settings file lives in the application's data folder.
        const std::filesystem::path data = app.folders().data;
        auto outcome = co_await commands::run_blocking([&] {
          // A path inside the data folder gets private_file_mode, others get octal 0666. The
          // prefix is stripped for this test alone, so that both sides are compared in plain form;
          // write_utf8_text receives the path as it came.
          const unsigned mode = platform::is_inside_folder(platform::strip_verbatim_prefix(path), data)
                                    ? platform::private_file_mode
                                    : 0666;
          return write_utf8_text(path, contents, *text_scope, mode);
        });
        co_return settle(std::move(outcome), "Text write failed: ");
      },
      arg<records::PathText>("path"), arg<std::string>("contents"), calling_window, commands::app_handle);

  table.add_async("create_file", create_file, arg<records::PathText>("path"));
  table.add_async("create_directory", create_directory, arg<records::PathText>("path"));
  // Plain text, not a path: the rename answers a NUL with its own words.
  table.add_async("rename_item", rename_item, arg<std::string>("oldPath"), arg<std::string>("newPath"));
  table.add_async("move_item", move_item, arg<records::PathText>("source"), arg<records::PathText>("target"));
  table.add_async("copy_item", copy_item, arg<records::PathText>("source"), arg<records::PathText>("target"));
  table.add_async("delete_item", delete_item, arg<records::PathText>("path"));
  table.add_async("open_path_external", open_path_external, arg<records::PathText>("path"));

  table.add_async(
      "start_file_watcher",
      [](std::string path, WatcherState&, WorkspaceState&, commands::Application& app,
         WindowRef window) -> Answer<void> {
        // start_watching is given what shared returns, not the plain references, which is why
        // those two parameters have no names. They must stay while the state entries below supply
        // them.
        auto watchers = app.states().shared<WatcherState>();
        auto workspaces = app.states().shared<WorkspaceState>();
        auto outcome =
            co_await commands::run_blocking([&] { return start_watching(path, watchers, workspaces, window); });
        co_return settle(std::move(outcome), "Watcher setup failed: ");
      },
      arg<records::PathText>("path"), state<WatcherState>, state<WorkspaceState>, commands::app_handle, calling_window);
  table.add_async(
      "stop_file_watcher",
      [](WatcherState& watchers, WindowRef window) -> Answer<void> {
        // The label tells stop_watching which window is meant. A plain reference to the watchers
        // is enough, as the handler waits for the job to end.
        auto outcome = co_await commands::run_blocking([&] { return stop_watching(watchers, window->label()); });
        co_return settle(std::move(outcome), "Watcher shutdown failed: ");
      },
      state<WatcherState>, calling_window);
}

}  // namespace tovrane::workspace
