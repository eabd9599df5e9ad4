// The command bodies of the agent tools and the project text search. Each
// takes the calling window's root, then does its disk work in one job on
// the blocking pool; a job that does not complete fails the call with the
// command's action name, "failed: " and the runtime's description.
#include "search/agent_commands.hpp"
#include "text/white_space.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/runtime.hpp"
#include "search/agent_directory_finder.hpp"
#include "search/agent_external_reads.hpp"
#include "search/agent_file_search.hpp"
#include "search/agent_workspace_map.hpp"
#include "search/agent_workspace_security.hpp"
#include "search/project_text_search.hpp"
#include "search/search_records.hpp"
#include "search/search_state.hpp"
#include "search/utf_text.hpp"
#include "workspace/workspace_state.hpp"

namespace tovrane::search {

namespace {

using commands::arg;
using commands::calling_window;
using commands::state;
using commands::Task;
using commands::WindowRef;

// The same constant declares the event at registration and names it in each emit, so both sides
// change together; a page listens for this text.
constexpr commands::Event<ProjectTextSearchBatch> project_batch_event{"search-project-text-batch"};

// A job's own error stays as it is; a job that did not complete gets the
// command's failure prefix.
template <class T>
Result<T> job_answer(Result<Result<T>> outcome, std::string_view failure_prefix) {
  // The outer Result tells whether the pool ran the job to its end, the inner one what the job
  // answered. Only an outer error gets the prefix, so a guard's own message reaches the page word
  // for word.
  if (!outcome.ok()) return make_error(std::string(failure_prefix) + outcome.error());
  return std::move(outcome).value();
}

// Takes an outcome with a single layer of Result, where an error can only mean that the job did
// not complete. A Result<Result<T>> would fit this overload too, but the one above is more
// specialized and wins, so an inner error is not handed on wrapped inside a success.
template <class T>
Result<T> job_answer(Result<T> outcome, std::string_view failure_prefix) {
  if (!outcome.ok()) return make_error(std::string(failure_prefix) + outcome.error());
  return outcome;
}

// Resolves the calling window's root first, so a window without a workspace fails before any disk
// work is queued. The report comes back as one string.
Task<Result<std::string>> search_files_regex(std::string pattern, std::optional<std::string> path,
                                             std::optional<std::string> mode, std::optional<bool> case_sensitive,
                                             std::optional<bool> include_credential_files,
                                             workspace::WorkspaceState& workspaces, WindowRef window) {
  auto root = co_await workspace::resolve_workspace_root(workspaces, window->label());
  if (!root.ok()) co_return std::move(root).take_error();
  // The defaults live here, not in the registration: a missing flag means a search that ignores
  // case and includes credential files. The workspace map below takes the opposite default for
  // credential files.
  AgentFileSearchRequest request{std::move(root).value(),
                                 std::move(pattern),
                                 std::move(path),
                                 std::move(mode),
                                 case_sensitive.value_or(false),
                                 include_credential_files.value_or(true)};
  // The job borrows `request` by reference. That holds because the request lives in this
  // coroutine's frame and the coroutine waits right here for the outcome; a job that was started
  // and left running would need its own copy.
  auto outcome = co_await commands::run_blocking([&] { return agent_file_search_report(request); });
  co_return job_answer(std::move(outcome), "File search failed: ");
}

// Works from the indexer's lists instead of walking the disk: copies paths and names under the
// lock, then filters and builds from that copy on the pool. The window therefore needs an indexer,
// not just a root.
Task<Result<WorkspaceMap>> get_workspace_map(std::optional<bool> include_credential_files,
                                             workspace::WorkspaceState& workspaces, WindowRef window) {
  auto handle = co_await workspace::lookup_workspace_indexer(workspaces, window->label());
  if (!handle.ok()) co_return std::move(handle).take_error();
  WorkspaceMapSnapshot snapshot;
  {
    // The lock lasts until the closing brace, before the job is queued, so the slow path checks do
    // not hold up others who need the indexer. Everything the job needs must be copied inside this
    // block.
    auto indexer = co_await (*handle)->lock();
    snapshot.root = indexer->root;
    snapshot.folders.reserve(indexer->folders.size());
    for (const auto& [key, folder] : indexer->folders) snapshot.folders.push_back({folder.path, folder.name});
    snapshot.files.reserve(indexer->files.size());
    for (const auto& [key, file] : indexer->files) snapshot.files.push_back({file.path, file.name});
  }
  // Credential files stay out unless the caller asks for them.
  bool include = include_credential_files.value_or(false);
  auto outcome = co_await commands::run_blocking([&]() -> Result<WorkspaceMap> {
    // Resolved once for the whole snapshot. A failure here leaves the lambda as the job's own
    // error and so reaches the caller without the "Workspace map failed: " prefix.
    std::string canonical_root = TRY(resolve_canonical_root(snapshot.root));
    // Must come before the build, which counts what is left: with package.json and .env indexed,
    // the map reports one file by default and two when credential files are included.
    keep_guarded_entries(snapshot, canonical_root, include);
    return build_workspace_map(std::move(snapshot));
  });
  co_return job_answer(std::move(outcome), "Workspace map failed: ");
}

// Hands pattern and path on untouched; trimming, the guard and the choice of start folder belong
// to find_workspace_directories. All three borrowed values stay in this frame while the job runs.
Task<Result<std::vector<DirectoryMatch>>> find_directories(std::string pattern, std::optional<std::string> path,
                                                           workspace::WorkspaceState& workspaces, WindowRef window) {
  auto root = co_await workspace::resolve_workspace_root(workspaces, window->label());
  if (!root.ok()) co_return std::move(root).take_error();
  auto outcome = co_await commands::run_blocking([&] { return find_workspace_directories(*root, pattern, path); });
  co_return job_answer(std::move(outcome), "Directory search failed: ");
}

// Gathers the matches of one walk and answers them together; search_project_text_stream runs the
// same walk but sends them in batches.
Task<Result<std::vector<SearchMatch>>> search_project_text(std::string query, bool case_sensitive,
                                                           workspace::WorkspaceState& workspaces, WindowRef window) {
  std::string trimmed(text::trim_white_space(query));
  // Comes before the root lookup, so a blank query answers an empty list even in a window with no
  // workspace, where "x" would fail.
  if (trimmed.empty()) co_return std::vector<SearchMatch>{};
  auto root = co_await workspace::resolve_workspace_root(workspaces, window->label());
  if (!root.ok()) co_return std::move(root).take_error();
  ProjectTextSearchRequest request{std::move(root).value(), std::move(trimmed), case_sensitive};
  auto outcome = co_await commands::run_blocking([&]() -> Result<std::vector<SearchMatch>> {
    std::vector<SearchMatch> matches;
    // If the walk fails, the error is returned in place of the list and matches gathered up to
    // then are dropped.
    TRY_VOID(search_project_files(
        request,
        [&](SearchMatch&& match) {
          // The callback's true asks for the next match, while the second callback's false says
          // that nobody has cancelled: the two answers have opposite senses.
          matches.push_back(std::move(match));
          return true;
        },
        [] { return false; }));
    return matches;
  });
  co_return job_answer(std::move(outcome), "Text search failed: ");
}

// Used both by the coroutine and from inside the pool job. It reports nothing back, so a failed
// emit does not stop a search.
void emit_project_batch(const WindowRef& window, ProjectTextSearchBatch batch) {
  // A window that cannot take the event has nothing left to show it in.
  (void)window->application().emit_from(*window, project_batch_event, batch);
}

// Registers the search under its id, sends matches as events while the walk runs, and closes with
// one batch marked done. The call's own answer carries no matches. Once the start has succeeded,
// each way out has to pass end_project_stream, or the id would stay registered as running.
Task<Result<void>> search_project_text_stream(std::string query, bool case_sensitive, std::string search_id,
                                              SearchState& searches, workspace::WorkspaceState& workspaces,
                                              WindowRef window) {
  // Comes before the root lookup and the walk so that a cancel arriving during either already
  // finds the stream. A cancel sent before the start is picked up here as well.
  ProjectStream stream = CO_TRY(start_project_stream(searches, search_id));
  std::string trimmed(text::trim_white_space(query));
  if (trimmed.empty()) {
    // A blank query has nothing to walk but still sends the closing batch, so a listener waiting
    // for done is released.
    emit_project_batch(window, ProjectTextSearchBatch{search_id, {}, true, false, std::nullopt});
    end_project_stream(searches, stream);
    co_return Result<void>();
  }
  auto root = co_await workspace::resolve_workspace_root(workspaces, window->label());
  if (!root.ok()) {
    // Here the failure travels in the call's answer alone; no closing batch is sent.
    end_project_stream(searches, stream);
    co_return std::move(root).take_error();
  }
  ProjectTextSearchRequest request{std::move(root).value(), std::move(trimmed), case_sensitive};
  auto outcome = co_await commands::run_blocking([&] {
    std::vector<SearchMatch> pending;
    // Kept in a variable rather than passed through TRY: an early return would skip the leftover
    // matches and the closing batch below.
    auto walked = search_project_files(
        request,
        [&](SearchMatch&& match) {
          pending.push_back(std::move(match));
          // std::exchange leaves `pending` a known empty vector for the next matches. With a batch
          // size of 50, 120 matches go out as 50, 50 and a leftover 20, followed by the empty
          // closing batch.
          if (pending.size() >= project_search_batch_size)
            emit_project_batch(
                window, ProjectTextSearchBatch{search_id, std::exchange(pending, {}), false, false, std::nullopt});
          // False stops the walk after the current match. The callback after it answers true to
          // stop, which lets a cancel take effect where no match turns up.
          return !stream.cancel->load();
        },
        [&] { return stream.cancel->load(); });
    // Read once, so that the leftover batch and the closing one agree even if a cancel arrives
    // between them.
    bool cancelled = stream.cancel->load();
    // Leftover matches go out with done still false; done belongs to the empty batch that follows,
    // whether or not there were leftovers.
    if (!pending.empty())
      emit_project_batch(window, ProjectTextSearchBatch{search_id, std::move(pending), false, cancelled, std::nullopt});
    std::optional<std::string> error;
    // A failed walk is told in the closing batch, next to the matches already sent, and the call
    // itself still succeeds.
    if (!walked.ok()) error = walked.error();
    emit_project_batch(window, ProjectTextSearchBatch{search_id, {}, true, cancelled, std::move(error)});
  });
  // Only after the job has ended, since the job reads the stream's cancel flag up to its last
  // batches.
  end_project_stream(searches, stream);
  // Reached when the job itself did not complete. The closing batch may then not have gone out, so
  // the page has to heed this answer too.
  if (!outcome.ok()) co_return make_error("Streaming text search failed: " + outcome.error());
  co_return Result<void>();
}

// Needs no window and no disk work: it flags a running stream, or keeps the id for a start that is
// about to follow.
Task<Result<void>> cancel_project_text_search(std::string search_id, SearchState& searches) {
  co_return cancel_project_stream(searches, search_id);
}

// Answers the resolved absolute path or the guard's refusal. The path need not exist yet:
// "src/new.ts" gives the root followed by "/src/new.ts" even without a src folder.
Task<Result<std::string>> validate_agent_workspace_path(std::string path, bool allow_credential_files,
                                                        workspace::WorkspaceState& workspaces, WindowRef window) {
  auto root = co_await workspace::resolve_workspace_root(workspaces, window->label());
  if (!root.ok()) co_return std::move(root).take_error();
  auto outcome = co_await commands::run_blocking(
      [&] { return resolve_current_workspace_root(*root, path, allow_credential_files); });
  co_return job_answer(std::move(outcome), "Workspace path validation failed: ");
}

// Keeps the paths the guard accepts, as the caller wrote them and not in resolved form, in their
// order and with duplicates. A refused path is left out silently; only an unresolvable root or a
// job that did not complete fails the call.
Task<Result<std::vector<std::string>>> filter_agent_workspace_paths(std::vector<records::PathText> paths,
                                                                    bool allow_credential_files,
                                                                    workspace::WorkspaceState& workspaces,
                                                                    WindowRef window) {
  auto root = co_await workspace::resolve_workspace_root(workspaces, window->label());
  if (!root.ok()) co_return std::move(root).take_error();
  auto outcome = co_await commands::run_blocking([&]() -> Result<std::vector<std::string>> {
    // Resolved once and reused for each path, which spares a root lookup per entry.
    std::string canonical_root = TRY(resolve_canonical_root(*root));
    std::vector<std::string> kept;
    for (const std::string& path : paths)
      if (resolve_agent_workspace_path(canonical_root, path, allow_credential_files).ok()) kept.push_back(path);
    return kept;
  });
  co_return job_answer(std::move(outcome), "Workspace path filtering failed: ");
}

// Takes no workspace or window, as the path lies outside any project's rules. `directory` states
// the kind expected, and an item of the other kind is an error.
Task<Result<ExternalItem>> validate_agent_external_read_path(std::string path, bool directory) {
  auto outcome = co_await commands::run_blocking([&] { return validate_external_read_path(path, directory); });
  co_return job_answer(std::move(outcome), "External read validation failed: ");
}

Task<Result<std::vector<ExternalFolderEntry>>> list_agent_external_folder(std::string path) {
  auto outcome = co_await commands::run_blocking([&] { return list_external_folder(path); });
  co_return job_answer(std::move(outcome), "External folder listing failed: ");
}

}  // namespace

// Ties each command name to its function. The arg entries follow the function's parameter order,
// so a reordered parameter must be reordered here too; their strings are the keys the page sends.
// The state and calling_window entries are filled in by the application, not by the page.
void register_agent_tool_commands(commands::CommandTable& table) {
  table.declare_event(project_batch_event);
  // An optional argument may be left out or sent as null; the function then sees no value and
  // applies its own default.
  table.add_async("search_files_regex", search_files_regex, arg<std::string>("pattern"),
                  arg<std::optional<records::PathText>>("path"), arg<std::optional<std::string>>("mode"),
                  arg<std::optional<bool>>("caseSensitive"), arg<std::optional<bool>>("includeCredentialFiles"),
                  state<workspace::WorkspaceState>, calling_window);
  table.add_async("get_workspace_map", get_workspace_map, arg<std::optional<bool>>("includeCredentialFiles"),
                  state<workspace::WorkspaceState>, calling_window);
  table.add_async("find_directories", find_directories, arg<std::string>("pattern"),
                  arg<std::optional<records::PathText>>("path"), state<workspace::WorkspaceState>, calling_window);
  table.add_async("search_project_text", search_project_text, arg<std::string>("query"), arg<bool>("caseSensitive"),
                  state<workspace::WorkspaceState>, calling_window);
  table.add_async("search_project_text_stream", search_project_text_stream, arg<std::string>("query"),
                  arg<bool>("caseSensitive"), arg<std::string>("searchId"), state<SearchState>,
                  state<workspace::WorkspaceState>, calling_window);
  table.add_async("cancel_project_text_search", cancel_project_text_search, arg<std::string>("searchId"),
                  state<SearchState>);
  // The flag is a plain bool here, so a call without allowCredentialFiles is refused before the
  // function runs: the caller has to decide.
  table.add_async("validate_agent_workspace_path", validate_agent_workspace_path, arg<records::PathText>("path"),
                  arg<bool>("allowCredentialFiles"), state<workspace::WorkspaceState>, calling_window);
  table.add_async("filter_agent_workspace_paths", filter_agent_workspace_paths,
                  arg<std::vector<records::PathText>>("paths"), arg<bool>("allowCredentialFiles"),
                  state<workspace::WorkspaceState>, calling_window);
  table.add_async("validate_agent_external_read_path", validate_agent_external_read_path,
                  arg<records::PathText>("path"), arg<bool>("directory"));
  table.add_async("list_agent_external_folder", list_agent_external_folder, arg<records::PathText>("path"));
}

}  // namespace tovrane::search
