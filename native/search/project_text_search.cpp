// The project text search; see project_text_search.hpp for the rules.
#include "search/project_text_search.hpp"
#include "text/utf8.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/path_text.hpp"
#include "search/agent_workspace_security.hpp"
#include "search/matcher.hpp"
#include "search/project_walk.hpp"
#include "search/search_walk.hpp"
#include "search/searched_file.hpp"
#include "search/skip_lists.hpp"
#include "search/utf_text.hpp"
#include "text/lines.hpp"

namespace tovrane::search {

namespace {

// How many files the walk may run ahead of the matches handed out, so a
// slow consumer does not make the search hold the whole tree.
constexpr std::size_t files_ahead_limit = 4'096;

// Appends one match of a line; false once the search's limit is reached.
bool add_match(std::vector<SearchMatch>& found, std::string& display, const std::string& path, std::size_t line,
               std::string_view content, std::size_t column_offset) {
  if (display.empty()) display = platform::strip_verbatim_prefix(text::lossy_utf8(path));
  std::string_view preview = content.substr(0, byte_offset_of_character(content, project_search_preview_characters));
  // The column counts bytes of the line as read, also when case is ignored.
  found.push_back(SearchMatch{display, line, column_offset + 1, std::string(preview)});
  return found.size() < project_search_match_limit;
}

// Every match of one file, up to the search's limit, in line order.
std::vector<SearchMatch> search_file(SearchMatcher& matcher, const std::string& path, SearchedFileBuffer& buffer) {
  std::vector<SearchMatch> found;
  auto bytes = read_searched_file(path, project_search_size_limit, buffer);
  // A file that cannot hold a match needs no UTF-8 check either.
  if (!bytes || !matcher.may_match_bytes(*bytes) || !text::is_valid_utf8(*bytes)) return found;
  std::string display;
  const std::string_view text = *bytes;
  if (!matcher.is_line_local()) {
    for (std::size_t index = 0; const text::TextLine& line : text::split_lines(text)) {
      ++index;
      std::size_t from = 0;
      MatchSpan span;
      while (from < line.content.size() && matcher.find(line.content, from, false, span) == FindOutcome::found) {
        if (!add_match(found, display, path, index, line.content, span.start)) return found;
        from = span.end;  // a literal match is never empty
      }
    }
    return found;
  }
  // No match runs across a line end: go from match to match in the whole
  // text and count the lines passed on the way.
  std::size_t line = 1;
  std::size_t line_start = 0;
  std::size_t from = 0;
  MatchSpan span;
  while (matcher.find(text, from, false, span) == FindOutcome::found) {
    while (const void* end = std::memchr(text.data() + line_start, '\n', span.start - line_start)) {
      line_start = static_cast<std::size_t>(static_cast<const char*>(end) - text.data()) + 1;
      ++line;
    }
    std::size_t line_end = std::min(text.find('\n', span.end), text.size());
    std::size_t content_end =
        line_end < text.size() && line_end > line_start && text[line_end - 1] == '\r' ? line_end - 1 : line_end;
    std::string_view content = text.substr(line_start, content_end - line_start);
    if (!add_match(found, display, path, line, content, span.start - line_start)) return found;
    from = span.end;  // a literal match is never empty
  }
  return found;
}

// One thread walks and lists the files in walk order, worker threads search
// them, and the calling thread hands the matches out in walk order, so the
// answer is the one a single thread would give.
class OrderedProjectSearch {
 public:
  OrderedProjectSearch(const ProjectTextSearchRequest& request, const SearchMatcher& matcher,
                       const std::function<bool()>& should_stop)
      : request_(request), matcher_(matcher), should_stop_(should_stop) {}

  Result<void> run(const std::string& canonical_root, const std::function<bool(SearchMatch&&)>& on_match) {
    std::thread walker([&] { walk(canonical_root); });
    std::vector<std::thread> workers;
    for (std::size_t count = walker_thread_count(); count > 0; --count) workers.emplace_back([&] { search(); });

    std::size_t handed_out = 0;
    while (auto matches = next_file_matches()) {
      if (should_stop_()) break;
      bool go_on = true;
      for (SearchMatch& match : *matches) {
        ++handed_out;
        if (!on_match(std::move(match)) || handed_out >= project_search_match_limit) {
          go_on = false;
          break;
        }
      }
      if (!go_on) break;
    }
    stop();
    walker.join();
    for (std::thread& worker : workers) worker.join();
    std::lock_guard lock(mutex_);
    if (!failure_.empty()) return make_error(failure_);
    return {};
  }

 private:
  struct FileSlot {
    std::string path;
    std::vector<SearchMatch> matches;
    bool searched = false;
  };

  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

  void walk(const std::string& canonical_root) {
    ProjectWalkBounds bounds(canonical_root);
    project_walker(request_.workspace_root).run([&]() -> platform::WalkVisitor {
      return [&](const platform::WalkEntry& entry) {
        if (should_stop_()) return platform::WalkState::Quit;
        if (entry.is_error()) {
          // One unreadable folder below the start does not end the search.
          if (entry.depth > 0) return platform::WalkState::Skip;
          std::lock_guard lock(mutex_);
          failure_ =
              "Failed to read " + text::lossy_utf8(entry.path) + ": " + platform::os_error_text(entry.error_code);
          return platform::WalkState::Quit;
        }
        if (!bounds.admits(entry)) return platform::WalkState::Skip;
        if (entry.is_directory() || entry.depth == 0 || is_binary_extension(entry.name))
          return platform::WalkState::Continue;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || files_.size() < files_ahead_limit; });
        if (stopped_) return platform::WalkState::Quit;
        files_.push_back(FileSlot{std::string(entry.path), {}, false});
        changed_.notify_all();
        return platform::WalkState::Continue;
      };
    });
    std::lock_guard lock(mutex_);
    walk_done_ = true;
    changed_.notify_all();
  }

  void search() {
    SearchMatcher matcher = matcher_;
    SearchedFileBuffer buffer;
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return stopped_ || next_to_search_ < first_index_ + files_.size() || walk_done_; });
      if (stopped_ || next_to_search_ >= first_index_ + files_.size()) return;
      std::size_t index = next_to_search_++;
      std::string path = files_[index - first_index_].path;
      lock.unlock();
      std::vector<SearchMatch> found = search_file(matcher, path, buffer);
      lock.lock();
      FileSlot& slot = files_[index - first_index_];
      slot.matches = std::move(found);
      slot.searched = true;
      changed_.notify_all();
    }
  }

  // The next file's matches in walk order; none once every file is out.
  std::optional<std::vector<SearchMatch>> next_file_matches() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return (!files_.empty() && files_.front().searched) || (walk_done_ && files_.empty()); });
    if (files_.empty()) return std::nullopt;
    std::vector<SearchMatch> matches = std::move(files_.front().matches);
    files_.pop_front();
    ++first_index_;
    changed_.notify_all();
    return matches;
  }

  const ProjectTextSearchRequest& request_;
  const SearchMatcher& matcher_;
  const std::function<bool()>& should_stop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<FileSlot> files_;  // from first_index_ on, in walk order
  std::size_t first_index_ = 0;
  std::size_t next_to_search_ = 0;
  bool walk_done_ = false;
  bool stopped_ = false;
  std::string failure_;
};

}  // namespace

Result<void> search_project_files(const ProjectTextSearchRequest& request,
                                  const std::function<bool(SearchMatch&&)>& on_match,
                                  const std::function<bool()>& should_stop) {
  auto matcher = TRY(build_search_matcher(request.query, MatcherOptions{request.case_sensitive, false, false, true}));
  std::string canonical_root = TRY(resolve_canonical_root(request.workspace_root));
  return OrderedProjectSearch(request, matcher, should_stop).run(canonical_root, on_match);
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
