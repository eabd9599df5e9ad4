// The command bodies of the workspace search, step by step. A search's
// worker runs on the blocking pool; its registry entry is removed when it
// ends (also for an empty query and a failed walk), and only while the
// entry is still its own. A walk that fails fails the call with
// "Search failed: …" and sends no last batch.
#include "search/commands.hpp"
#include "text/white_space.hpp"

#include <algorithm>
#include <utility>

#include "commands/runtime.hpp"
#include "search/matcher.hpp"
#include "search/replace_files.hpp"
#include "search/search_batches.hpp"
#include "search/search_records.hpp"
#include "search/search_state.hpp"
#include "search/search_walk.hpp"
#include "search/utf_text.hpp"
#include "workspace/workspace_state.hpp"

namespace tovrane::search {

namespace {

using commands::arg;
using commands::calling_window;
using commands::state;
using commands::Task;
using commands::WindowRef;

constexpr commands::Event<WorkspaceSearchBatch> batch_event{"workspace-search-batch"};

// The lambda captures its own copy of the window reference, so the sink still works after the
// parameter it was built from has gone out of scope.
BatchSink window_sink(const WindowRef& window) {
  return [window](const WorkspaceSearchBatch& batch) {
    // A window that cannot take the event has nothing left to show it in.
    (void)window->application().emit_from(*window, batch_event, batch);
  };
}

// The strings and options are taken by value, so the coroutine frame owns them across its
// suspensions; the two states are references and must outlive the call. Once the search is
// registered, each co_return below comes after unregister_search.
Task<Result<void>> search_workspace_stream(std::string query, WorkspaceSearchOptions options, std::string search_id,
                                           workspace::WorkspaceState& workspaces, WorkspaceSearchState& searches,
                                           WindowRef window) {
  // GCC 12 cannot compile co_await inside CO_TRY's statement expression.
  auto resolved = co_await workspace::resolve_workspace_root(workspaces, window->label());
  if (!resolved.ok()) co_return std::move(resolved).take_error();
  std::string root = std::move(resolved).value();
  CancelFlag cancel = CO_TRY(register_search(searches, window->label(), search_id));
  // The window's label is part of the key, so the same search id in two windows names two separate
  // entries.
  const std::string key = search_key(window->label(), search_id);

  // Trimming serves this test alone. The request below carries the query as typed, so " foo" is
  // searched with its leading space, while "   " counts as empty.
  if (text::trim_white_space(query).empty()) {
    window_sink(window)(empty_query_batch(search_id));
    unregister_search(searches, key, cancel);
    co_return Result<void>();
  }

  WorkspaceSearchRequest request{std::move(root), std::move(query), std::move(options), cancel, 0};
  // Capturing by reference works because the coroutine waits here: the request, id and window live
  // in its frame until the worker has finished.
  auto outcome = co_await commands::run_blocking([&] {
    SearchBatches batches(search_id, window_sink(window));
    return search_workspace_files(request, batches);
  });
  unregister_search(searches, key, cancel);
  // There are two layers of failure: the outer result belongs to the blocking run, the inner one
  // to the walk. The outer one has to be checked first, because the inner one exists only when the
  // run succeeded.
  if (!outcome.ok()) co_return make_error("Search failed: " + outcome.error());
  if (!outcome->ok()) co_return make_error("Search failed: " + outcome->error());
  co_return Result<void>();
}

// Raises the flag that the search registered and leaves the entry in place; the search removes it
// when it ends. An unknown id and a lock that cannot be had are answered with success too.
Task<Result<void>> cancel_workspace_search(std::string search_id, WorkspaceSearchState& searches, WindowRef window) {
  auto locked = searches.searches.lock();
  if (locked.ok()) {
    auto entry = (*locked)->find(search_key(window->label(), search_id));
    if (entry != (*locked)->end()) entry->second->store(true);
  }
  co_return Result<void>();
}

Task<Result<ReplaceOutcome>> replace_in_workspace(std::string query, std::string replacement,
                                                  WorkspaceSearchOptions options, std::vector<ReplaceTarget> targets,
                                                  workspace::WorkspaceState& workspaces, WorkspaceSearchState& searches,
                                                  WindowRef window) {
  auto resolved = co_await workspace::resolve_workspace_root(workspaces, window->label());
  if (!resolved.ok()) co_return std::move(resolved).take_error();
  std::string root = std::move(resolved).value();
  // The matcher is built before any file is opened, so a bad pattern ends the call with nothing
  // written, and its message carries no "Replace failed: " prefix.
  SearchMatcher matcher = CO_TRY(build_search_matcher(query, options));
  auto run = co_await commands::run_blocking([&] { return replace_in_files(root, targets, matcher, replacement); });
  if (!run.ok()) co_return make_error("Replace failed: " + run.error());
  ReplaceOutcome outcome = std::move(run->outcome);
  // An undo id is issued only when at least one file was written; otherwise it stays unset and the
  // answer shows it as null.
  if (!run->written.empty()) {
    outcome.undo_id = searches.next_undo_id(window->label());
    // A history that is unavailable keeps nothing; the id then fails to undo.
    remember_undo(searches, UndoEntry{*outcome.undo_id, std::move(run->written)});
  }
  co_return outcome;
}

Task<Result<UndoOutcome>> undo_workspace_replace(std::string undo_id, WorkspaceSearchState& searches) {
  // Declared outside the block so that it outlives the lock: the history is released at the
  // closing brace, before the coroutine suspends for the file work.
  UndoEntry entry;
  {
    auto locked = CO_TRY(searches.undo_history.lock());
    auto& history = *locked;
    auto found = std::find_if(history.begin(), history.end(),
                              [&](const UndoEntry& candidate) { return candidate.undo_id == undo_id; });
    if (found == history.end()) co_return make_error("This replace can no longer be undone.");
    // The entry leaves the history before the files are restored, so an id works once and a second
    // call with it finds nothing.
    entry = std::move(*found);
    history.erase(found);
  }
  auto outcome = co_await commands::run_blocking([&] { return undo_replace(entry); });
  if (!outcome.ok()) co_return make_error("Undo failed: " + outcome.error());
  co_return std::move(outcome).value();
}

}  // namespace

// Each list of bindings follows the parameter order of its command function. The quoted names are
// the keys the page sends, such as "searchId" for search_id.
void register_search_commands(commands::CommandTable& table) {
  table.declare_event(batch_event);
  table.add_async("search_workspace_stream", search_workspace_stream, arg<std::string>("query"),
                  arg<WorkspaceSearchOptions>("options"), arg<std::string>("searchId"),
                  state<workspace::WorkspaceState>, state<WorkspaceSearchState>, calling_window);
  table.add_async("cancel_workspace_search", cancel_workspace_search, arg<std::string>("searchId"),
                  state<WorkspaceSearchState>, calling_window);
  table.add_async("replace_in_workspace", replace_in_workspace, arg<std::string>("query"),
                  arg<std::string>("replacement"), arg<WorkspaceSearchOptions>("options"),
                  arg<std::vector<ReplaceTarget>>("targets"), state<workspace::WorkspaceState>,
                  state<WorkspaceSearchState>, calling_window);
  table.add_async("undo_workspace_replace", undo_workspace_replace, arg<std::string>("undoId"),
                  state<WorkspaceSearchState>);
}

}  // namespace tovrane::search
