#include "search/search_walk.hpp"
#include "text/white_space.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/path_text.hpp"
#include "platform/walker.hpp"
#include "search/matcher.hpp"
#include "search/path_bounds.hpp"
#include "search/result_rows.hpp"
#include "search/searched_file.hpp"
#include "search/skip_lists.hpp"
#include "search/utf_text.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"

namespace tovrane::search {

namespace {

// Repeated separators, a trailing separator and "." components removed.
std::string normalized_path(std::string_view path) {
  return platform::joined_components(platform::path_components(path));
}

std::optional<std::string> resolve_entry(std::string_view entry, const std::string& workspace_root) {
  std::string_view trimmed = text::trim_white_space(entry);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.front() == '/') return normalized_path(trimmed);
  return normalized_path(platform::join_path_text(workspace_root, trimmed));
}

// Drops roots that another root already covers: the same folder, or one
// inside it, compared by their resolved forms. Order is otherwise kept.
std::vector<std::string> without_overlaps(const std::vector<std::string>& roots) {
  std::vector<std::string> canonical;
  for (const auto& root : roots) canonical.push_back(resolved_path(root).value_or(root));
  std::vector<std::string> kept;
  for (std::size_t index = 0; index < roots.size(); ++index) {
    bool covered = false;
    for (std::size_t other = 0; other < roots.size() && !covered; ++other) {
      if (other == index) continue;
      if (canonical[index] == canonical[other])
        covered = other < index;
      else
        covered = is_at_or_under(canonical[index], canonical[other]);
    }
    if (!covered) kept.push_back(roots[index]);
  }
  return kept;
}

// The entry's path below the workspace root, or the whole path.
std::string relative_text(std::string_view path, std::string_view root) {
  if (!root.empty() && is_at_or_under(path, root) && path.size() > root.size()) {
    std::size_t skip = root.size() + (root.back() == '/' ? 0 : 1);
    return std::string(path.substr(skip));
  }
  return std::string(path);
}

// What every walker thread of one search shares.
struct SharedWalk {
  SharedWalk(const WorkspaceSearchRequest& request, SearchBatches& batches, const SearchMatcher& matcher,
             std::string workspace_root, std::unordered_set<std::string> file_roots, std::size_t context)
      : request(request),
        batches(batches),
        matcher(matcher),
        matcher_options(search::matcher_options(request.options)),
        workspace_root(std::move(workspace_root)),
        file_roots(std::move(file_roots)),
        context(context) {}

  const WorkspaceSearchRequest& request;
  SearchBatches& batches;
  const SearchMatcher& matcher;
  MatcherOptions matcher_options;
  std::string workspace_root;
  std::unordered_set<std::string> file_roots;
  std::size_t context = 0;
  std::atomic<std::size_t> name_hits{0};
  std::atomic<u64> total_matches{0};
  std::atomic<bool> limit_hit{false};
  std::atomic<bool> failed{false};
  std::mutex failure_mutex;
  std::string failure;

  bool should_stop() const { return request.cancel->load() || limit_hit.load() || failed.load(); }
  void fail(const std::string& message) {
    std::lock_guard lock(failure_mutex);
    if (!failed.exchange(true)) failure = message;
  }
};

class FileVisitor {
 public:
  explicit FileVisitor(SharedWalk& shared) : shared_(shared), matcher_(shared.matcher) {}

  platform::WalkState visit(const platform::WalkEntry& entry) {
    if (shared_.should_stop()) return platform::WalkState::Quit;
    if (entry.is_error() || !entry.is_file()) return platform::WalkState::Continue;
    // The path texts are made only when needed: once the name hits are
    // full, only a matching file needs them, and most files do not match.
    std::string path;
    std::string relative;
    auto make_path_texts = [&] {
      if (!path.empty()) return;
      path = text::lossy_utf8(entry.path);
      relative = relative_text(path, shared_.workspace_root);
    };

    if (shared_.name_hits.load() < name_hits_limit) {
      make_path_texts();
      if (!is_file_root(entry, path)) {
        auto score = score_name_hit(relative, text::lossy_utf8(entry.name), shared_.request.query,
                                    shared_.matcher_options, matcher_);
        if (score) {
          shared_.name_hits.fetch_add(1);
          shared_.batches.push_name({path, relative, *score});
        }
      }
    }
    if (is_walk_unread_extension(entry.name)) return platform::WalkState::Continue;
    open_path_.assign(entry.path);  // reuses its capacity from file to file
    auto read = read_searched_file(open_path_, searched_file_size_limit, buffer_, entry.depth == 0);
    if (!read) return platform::WalkState::Continue;
    shared_.batches.files_searched.fetch_add(1);
    std::string_view bytes = *read;
    if (std::memchr(bytes.data(), 0, std::min(bytes.size(), binary_probe_bytes)) != nullptr)
      return platform::WalkState::Continue;

    // Most files hold no match: the prefilters answer that before the
    // bytes are decoded.
    if (!matcher_.may_match_bytes(bytes)) {
      shared_.batches.flush(false);
      return platform::WalkState::Continue;
    }
    std::string decoded;
    std::string_view text = bytes;
    if (!text::is_valid_utf8(bytes)) {
      decoded = text::lossy_utf8(bytes);
      text = decoded;
    }
    MatchSpan first;
    FindOutcome outcome = matcher_.find(text, 0, false, first);
    if (outcome == FindOutcome::failed) return fail();
    if (outcome == FindOutcome::none) {
      shared_.batches.flush(false);
      return platform::WalkState::Continue;
    }
    make_path_texts();
    WorkspaceSearchFileResult result{std::move(path), std::move(relative), {}, 0};
    if (!collect_rows(text, first, result)) return fail();
    if (!result.rows.empty()) shared_.batches.push_file(std::move(result));
    shared_.batches.flush(false);
    return platform::WalkState::Continue;
  }

 private:
  bool is_file_root(const platform::WalkEntry& entry, const std::string& path) const {
    if (entry.depth == 0) return true;  // a file at depth 0 is an include entry naming it
    return !shared_.file_roots.empty() && shared_.file_roots.contains(path);
  }

  platform::WalkState fail() {
    shared_.fail(matcher_.failure());
    return platform::WalkState::Quit;
  }

  // Appends a row per matching line, up to the limits; false when the
  // matcher gave up.
  bool add_row(const std::vector<text::TextLine>& lines, std::size_t index, WorkspaceSearchFileResult& result,
               bool& done) {
    auto row = collect_line_rows(lines, index, matcher_, shared_.context);
    if (!row.ok()) return false;
    if (!*row) return true;
    result.match_count += (*row)->match_count;
    u64 total = shared_.total_matches.fetch_add((*row)->match_count) + (*row)->match_count;
    result.rows.push_back(std::move((*row)->row));
    if (total >= total_matches_limit) {
      shared_.limit_hit.store(true);
      done = true;
    } else if (result.rows.size() >= rows_per_file_limit) {
      done = true;
    }
    return true;
  }

  bool collect_rows(std::string_view text, MatchSpan first, WorkspaceSearchFileResult& result) {
    std::vector<text::TextLine> lines = text::split_lines(text);
    bool done = false;
    if (!matcher_.is_line_local()) {
      for (std::size_t index = 0; index < lines.size() && !done; ++index)
        if (!add_row(lines, index, result, done)) return false;
      return true;
    }
    // No match runs across a line end: jump from match to match and build
    // rows only for the lines that hold one.
    auto line_end = [&](std::size_t index) {
      const text::TextLine& line = lines[index];
      return static_cast<std::size_t>(line.terminator.data() + line.terminator.size() - text.data());
    };
    std::size_t index = 0;
    MatchSpan span = first;
    while (!done) {
      while (index < lines.size() && line_end(index) <= span.start) ++index;
      if (index >= lines.size()) break;
      if (!add_row(lines, index, result, done)) return false;
      std::size_t next_line = line_end(index);
      ++index;
      FindOutcome outcome = matcher_.find(text, next_line, false, span);
      if (outcome == FindOutcome::failed) return false;
      if (outcome == FindOutcome::none) break;
    }
    return true;
  }

  SharedWalk& shared_;
  SearchMatcher matcher_;
  SearchedFileBuffer buffer_;
  std::string open_path_;
};

}  // namespace

std::size_t walker_thread_count() {
  unsigned available = std::thread::hardware_concurrency();
  if (available == 0) return 4;
  return std::clamp<std::size_t>(available, 2, 12);
}

Result<void> search_workspace_files(const WorkspaceSearchRequest& request, SearchBatches& batches) {
  const WorkspaceSearchOptions& options = request.options;
  auto matcher = build_search_matcher(request.query, options);
  if (!matcher.ok()) {
    batches.emit_failure(request.cancel->load(), matcher.error());
    return {};
  }

  const std::string workspace_root = normalized_path(request.workspace_root);
  std::vector<std::string> roots;
  std::unordered_set<std::string> file_roots;
  for (const std::string& entry : options.include) {
    auto resolved = resolve_entry(entry, workspace_root);
    struct stat status;
    if (!resolved || ::stat(resolved->c_str(), &status) != 0) continue;
    if (S_ISREG(status.st_mode)) file_roots.insert(*resolved);
    roots.push_back(std::move(*resolved));
  }
  if (roots.empty()) {
    if (!options.include.empty()) {
      batches.emit_failure(request.cancel->load(), "The chosen folders no longer exist.");
      return {};
    }
    roots.push_back(workspace_root);
  }
  roots = without_overlaps(roots);

  std::vector<std::string> excludes;
  for (const std::string& entry : options.exclude) {
    auto resolved = resolve_entry(entry, workspace_root);
    struct stat status;
    if (resolved && ::stat(resolved->c_str(), &status) == 0) excludes.push_back(std::move(*resolved));
  }

  SharedWalk shared(request, batches, *matcher, workspace_root, std::move(file_roots),
                    static_cast<std::size_t>(std::min<u64>(options.context_lines, context_lines_limit)));

  platform::WalkBuilder builder(roots.front());
  for (std::size_t index = 1; index < roots.size(); ++index) builder.add(roots[index]);
  builder.hidden(false)
      .follow_links(false)
      .standard_filters(!options.include_ignored)
      .require_git(false)
      .parents(!options.include_ignored)
      .threads(request.threads != 0 ? request.threads : walker_thread_count())
      .filter([&excludes](const platform::WalkEntry& entry) {
        if (is_walk_skipped_name(entry.name)) return false;
        for (const std::string& excluded : excludes)
          if (is_at_or_under(entry.path, excluded)) return false;
        return true;
      });
  platform::Walker walker = builder.build();
  walker.run([&shared]() -> platform::WalkVisitor {
    auto visitor = std::make_shared<FileVisitor>(shared);
    return [visitor](const platform::WalkEntry& entry) { return visitor->visit(entry); };
  });

  if (shared.failed.load()) return make_error(shared.failure);
  bool cancelled = request.cancel->load();
  if (!cancelled) batches.flush(true);
  batches.emit_final(cancelled, shared.limit_hit.load());
  release_freed_memory();
  return {};
}

}  // namespace tovrane::search
