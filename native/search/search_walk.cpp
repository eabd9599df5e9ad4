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
    // Opened by name in its open folder where the walk offers that.
    open_path_.assign(entry.folder_descriptor >= 0 ? entry.name : entry.path);  // reuses its capacity
    if (!matcher_.is_line_local()) return search_whole_file(entry, make_path_texts, path, relative);

    // No match runs across a line end: the file is read in pieces of whole
    // lines, so a large file costs no buffer of its size.
    FileRows rows{};
    bool binary = false;
    bool stopped = false;
    PieceReading reading;
    reading.follow_link = entry.depth == 0;
    reading.folder_descriptor = entry.folder_descriptor;
    reading.on_first_bytes = [&](std::string_view first) {
      shared_.batches.files_searched.fetch_add(1);
      binary = std::memchr(first.data(), 0, std::min(first.size(), binary_probe_bytes)) != nullptr;
      return !binary;
    };
    bool read = read_searched_file_in_pieces(
        open_path_, searched_file_size_limit, buffer_,
        [&](std::string_view piece, bool last, std::size_t) {
          if (!search_piece(piece, last, rows)) {
            stopped = true;
            return false;
          }
          // A full file still reads on for its last rows' context lines.
          return !rows.done || !rows.waiting.empty();
        },
        reading);
    if (stopped && rows.failed) return fail();
    if (!read || binary || rows.result.rows.empty()) {
      shared_.batches.flush(false);
      return platform::WalkState::Continue;
    }
    make_path_texts();
    rows.result.path = std::move(path);
    rows.result.relative = std::move(relative);
    shared_.batches.push_file(std::move(rows.result));
    shared_.batches.flush(false);
    return platform::WalkState::Continue;
  }

 private:
  // One file's rows as its pieces go by. Line numbers run on from piece to
  // piece; a row's context lines reach back into the last piece (kept as
  // their texts) and forward into the next one (the row waits for them).
  struct FileRows {
    WorkspaceSearchFileResult result;
    std::size_t first_line = 1;     // the number of the piece's first line
    std::vector<std::string> tail;  // texts of the lines just before the piece, oldest first
    std::vector<std::size_t> waiting;
    bool done = false;
    bool failed = false;
  };

  struct LineAt {
    std::size_t start = 0;
    std::size_t next = 0;  // just after the line's "\n", or the text's end
    std::string_view content;
  };

  // The line that starts at `start`, whose end lies within the text.
  static LineAt line_from(std::string_view text, std::size_t start) {
    const void* found = std::memchr(text.data() + start, '\n', text.size() - start);
    if (found == nullptr) return {start, text.size(), text.substr(start)};
    std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::size_t content_end = end > start && text[end - 1] == '\r' ? end - 1 : end;
    return {start, end + 1, text.substr(start, content_end - start)};
  }

  // The line that ends just before `next` (the start of the line after it).
  static LineAt line_before(std::string_view text, std::size_t next) {
    std::size_t end = next - 1;  // its "\n"
    const void* found = end == 0 ? nullptr : ::memrchr(text.data(), '\n', end);
    std::size_t start =
        found == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) + 1;
    return line_from(text, start);
  }

  static std::string context_of(std::string_view line) {
    if (text::is_valid_utf8(line)) return context_line_text(line);
    return context_line_text(text::lossy_utf8(line));
  }

  // Hands the piece's first lines to the rows waiting for them.
  void feed_waiting(std::string_view text, bool last, FileRows& rows) {
    if (rows.waiting.empty()) return;
    std::vector<std::string_view> head;
    for (std::size_t at = 0; at < text.size() && head.size() < shared_.context;) {
      LineAt line = line_from(text, at);
      head.push_back(line.content);
      at = line.next;
    }
    std::erase_if(rows.waiting, [&](std::size_t index) {
      WorkspaceSearchRow& row = rows.result.rows[index];
      while (row.after.size() < shared_.context) {
        std::size_t wanted = row.line + row.after.size() + 1 - rows.first_line;
        if (wanted >= head.size()) break;
        row.after.push_back(context_of(head[wanted]));
      }
      return last || row.after.size() >= shared_.context;
    });
  }

  // Moves past a piece: its line count and its last lines as context texts.
  void finish_piece(std::string_view text, bool last, std::size_t counted_to, std::size_t lines_counted,
                    FileRows& rows) {
    // Nothing numbers lines after the last piece, and for most files the
    // first piece is the last: counting its lines cost a pass over it.
    if (last) return;
    std::size_t lines = lines_counted + count_line_feeds(text.substr(counted_to));
    if (shared_.context > 0 && !last) {
      std::vector<std::string> last_lines;
      for (std::size_t next = text.size(); next > 0 && last_lines.size() < shared_.context;) {
        LineAt line = line_before(text, next);
        last_lines.push_back(context_of(line.content));
        next = line.start;
      }
      std::reverse(last_lines.begin(), last_lines.end());
      for (auto& line : last_lines) rows.tail.push_back(std::move(line));
      if (rows.tail.size() > shared_.context)
        rows.tail.erase(rows.tail.begin(), rows.tail.end() - static_cast<std::ptrdiff_t>(shared_.context));
    }
    rows.first_line += lines;
  }

  // Rows of the lines of one piece (whole lines; the file's last piece may
  // end without a line end). False when the matcher gave up.
  bool search_piece(std::string_view piece, bool last, FileRows& rows) {
    const bool may_match = matcher_.may_match_bytes(piece);
    std::string_view text = piece;
    if (may_match && !text::is_valid_utf8(piece)) {
      decoded_ = text::lossy_utf8(piece);
      text = decoded_;
    }
    feed_waiting(text, last, rows);
    std::size_t counted_to = 0;  // lines before this offset are counted
    std::size_t lines_counted = 0;
    std::size_t from = 0;
    MatchSpan span;
    while (may_match && !rows.done) {
      FindOutcome outcome = matcher_.find(text, from, false, span);
      if (outcome == FindOutcome::failed) return !(rows.failed = true);
      if (outcome == FindOutcome::none) break;
      // An empty match after the last line end lies in no line.
      if (span.start == text.size() && (text.empty() || text.back() == '\n')) break;
      while (const void* end = std::memchr(text.data() + counted_to, '\n', span.start - counted_to)) {
        counted_to = static_cast<std::size_t>(static_cast<const char*>(end) - text.data()) + 1;
        ++lines_counted;
      }
      LineAt line = line_from(text, counted_to);
      auto found = collect_line_row(line.content, rows.first_line + lines_counted, matcher_);
      if (!found.ok()) return !(rows.failed = true);
      if (*found) {
        add_context(text, line, last, rows, (*found)->row);
        add_row(std::move(**found), rows.result, rows.done);
      }
      from = line.next;
      if (from >= text.size()) break;
    }
    finish_piece(text, last, counted_to, lines_counted, rows);
    return true;
  }

  void add_context(std::string_view text, const LineAt& line, bool last, FileRows& rows, WorkspaceSearchRow& row) {
    const std::size_t context = shared_.context;
    if (context == 0) return;
    std::vector<std::string> before;
    for (std::size_t next = line.start; next > 0 && before.size() < context;) {
      LineAt previous = line_before(text, next);
      before.push_back(context_of(previous.content));
      next = previous.start;
    }
    for (auto kept = rows.tail.rbegin(); kept != rows.tail.rend() && before.size() < context; ++kept)
      before.push_back(*kept);
    row.before.assign(std::make_move_iterator(before.rbegin()), std::make_move_iterator(before.rend()));
    for (std::size_t at = line.next; at < text.size() && row.after.size() < context;) {
      LineAt after = line_from(text, at);
      row.after.push_back(context_of(after.content));
      at = after.next;
    }
    if (!last && row.after.size() < context) rows.waiting.push_back(rows.result.rows.size());
  }

  // The file read whole, for matchers whose matches may run across lines.
  template <class MakePathTexts>
  platform::WalkState search_whole_file(const platform::WalkEntry& entry, MakePathTexts& make_path_texts,
                                        std::string& path, std::string& relative) {
    auto read =
        read_searched_file(open_path_, searched_file_size_limit, buffer_, entry.depth == 0, entry.folder_descriptor);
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
    WorkspaceSearchFileResult result{{}, {}, {}, 0};
    std::vector<text::TextLine> lines = text::split_lines(text);
    bool done = false;
    for (std::size_t index = 0; index < lines.size() && !done; ++index) {
      auto row = collect_line_rows(lines, index, matcher_, shared_.context);
      if (!row.ok()) return fail();
      if (*row) add_row(std::move(**row), result, done);
    }
    if (!result.rows.empty()) {
      make_path_texts();
      result.path = std::move(path);
      result.relative = std::move(relative);
      shared_.batches.push_file(std::move(result));
    }
    shared_.batches.flush(false);
    return platform::WalkState::Continue;
  }

  bool is_file_root(const platform::WalkEntry& entry, const std::string& path) const {
    if (entry.depth == 0) return true;  // a file at depth 0 is an include entry naming it
    return !shared_.file_roots.empty() && shared_.file_roots.contains(path);
  }

  platform::WalkState fail() {
    shared_.fail(matcher_.failure());
    return platform::WalkState::Quit;
  }

  // Counts a row's matches against the limits; `done` once either is reached.
  void add_row(LineRow row, WorkspaceSearchFileResult& result, bool& done) {
    result.match_count += row.match_count;
    u64 total = shared_.total_matches.fetch_add(row.match_count) + row.match_count;
    result.rows.push_back(std::move(row.row));
    if (total >= total_matches_limit) {
      shared_.limit_hit.store(true);
      done = true;
    } else if (result.rows.size() >= rows_per_file_limit) {
      done = true;
    }
  }

  SharedWalk& shared_;
  SearchMatcher matcher_;
  SearchedFileBuffer buffer_;
  std::string open_path_;
  std::string decoded_;  // a piece that is not valid UTF-8, decoded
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
