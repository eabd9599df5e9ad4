// The project text search; see project_text_search.hpp for the rules.
#include "search/project_text_search.hpp"

#include <algorithm>
#include <cstring>

#include "platform/os_error.hpp"
#include "search/agent_workspace_security.hpp"
#include "search/matcher.hpp"
#include "search/project_walk.hpp"
#include "search/skip_lists.hpp"
#include "search/text_lines.hpp"
#include "search/utf_text.hpp"
#include "workspace/path_text.hpp"

namespace tovrane::search {

namespace {

enum class FileOutcome { searched, stop, failed };

class ProjectTextWalk {
 public:
  ProjectTextWalk(const ProjectTextSearchRequest& request, SearchMatcher matcher,
                  const std::function<bool(SearchMatch&&)>& on_match, const std::function<bool()>& should_stop)
      : request_(request), matcher_(std::move(matcher)), on_match_(on_match), should_stop_(should_stop) {}

  Result<void> run(const std::string& canonical_root) {
    ProjectWalkBounds bounds(canonical_root);
    project_walker(request_.workspace_root).run([&]() -> platform::WalkVisitor {
      return [&](const platform::WalkEntry& entry) { return visit(entry, bounds); };
    });
    if (!failure_.empty()) return make_error(std::move(failure_));
    return {};
  }

 private:
  platform::WalkState visit(const platform::WalkEntry& entry, ProjectWalkBounds& bounds) {
    if (matches_ >= project_search_match_limit || should_stop_()) return platform::WalkState::Quit;
    if (entry.is_error()) {
      // One unreadable folder below the start does not end the search.
      if (entry.depth > 0) return platform::WalkState::Skip;
      failure_ =
          "Failed to read " + workspace::lossy_utf8(entry.path) + ": " + platform::os_error_text(entry.error_code);
      return platform::WalkState::Quit;
    }
    if (!bounds.admits(entry)) return platform::WalkState::Skip;
    if (entry.is_directory()) return platform::WalkState::Continue;
    if (entry.depth == 0 || is_binary_extension(entry.name)) return platform::WalkState::Continue;
    return search_file(std::string(entry.path)) == FileOutcome::stop ? platform::WalkState::Quit
                                                                     : platform::WalkState::Continue;
  }

  FileOutcome search_file(const std::string& path) {
    auto bytes = read_searched_file(path, project_search_size_limit);
    if (!bytes || !is_valid_utf8_text(*bytes) || !matcher_.may_match_bytes(*bytes)) return FileOutcome::searched;
    std::string display;
    for (std::size_t index = 0; const TextLine& line : split_lines(*bytes)) {
      ++index;
      std::size_t from = 0;
      MatchSpan span;
      while (from < line.content.size()) {
        FindOutcome outcome = matcher_.find(line.content, from, false, span);
        if (outcome != FindOutcome::found) break;
        if (display.empty()) display = workspace::strip_verbatim_prefix(workspace::lossy_utf8(path));
        std::string_view preview =
            line.content.substr(0, byte_offset_of_character(line.content, project_search_preview_characters));
        ++matches_;
        if (!on_match_(SearchMatch{display, index, span.start + 1, std::string(preview)})) return FileOutcome::stop;
        if (matches_ >= project_search_match_limit) return FileOutcome::stop;
        from = span.end;  // a literal match is never empty
      }
    }
    return FileOutcome::searched;
  }

  const ProjectTextSearchRequest& request_;
  SearchMatcher matcher_;
  const std::function<bool(SearchMatch&&)>& on_match_;
  const std::function<bool()>& should_stop_;
  std::size_t matches_ = 0;
  std::string failure_;
};

}  // namespace

Result<void> search_project_files(const ProjectTextSearchRequest& request,
                                  const std::function<bool(SearchMatch&&)>& on_match,
                                  const std::function<bool()>& should_stop) {
  auto matcher = TRY(build_search_matcher(request.query, MatcherOptions{request.case_sensitive, false, false, true}));
  std::string canonical_root = TRY(resolve_canonical_root(request.workspace_root));
  return ProjectTextWalk(request, std::move(matcher), on_match, should_stop).run(canonical_root);
}

Result<ProjectStream> start_project_stream(SearchState& state, const std::string& search_id) {
  auto streams = TRY(state.streams.lock());
  ProjectStream stream{search_id, std::make_shared<std::atomic<bool>>(false)};
  if (streams->cancelled_before_start.erase(search_id) > 0) stream.cancel->store(true);
  auto& ended = streams->ended;
  ended.erase(std::remove(ended.begin(), ended.end(), search_id), ended.end());
  streams->running[search_id] = stream.cancel;
  return stream;
}

void end_project_stream(SearchState& state, const ProjectStream& stream) {
  auto streams = state.streams.lock();
  if (!streams.ok()) return;
  auto& registry = **streams;
  auto running = registry.running.find(stream.search_id);
  if (running != registry.running.end() && running->second == stream.cancel) registry.running.erase(running);
  registry.ended.push_back(stream.search_id);
  if (registry.ended.size() > ended_streams_kept) registry.ended.pop_front();
}

Result<void> cancel_project_stream(SearchState& state, const std::string& search_id) {
  auto streams = TRY(state.streams.lock());
  auto running = streams->running.find(search_id);
  if (running != streams->running.end()) {
    running->second->store(true);
  } else if (std::find(streams->ended.begin(), streams->ended.end(), search_id) == streams->ended.end()) {
    streams->cancelled_before_start.insert(search_id);
  }
  return {};
}

}  // namespace tovrane::search
