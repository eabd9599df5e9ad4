// The agent's file search, in the order of its steps; see
// agent_file_search.hpp for the rules.
#include "search/agent_file_search.hpp"
#include "text/white_space.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/path_text.hpp"
#include "search/agent_workspace_security.hpp"
#include "search/matcher.hpp"
#include "search/path_bounds.hpp"
#include "search/project_walk.hpp"
#include "search/searched_file.hpp"
#include "search/skip_lists.hpp"
#include "search/utf_text.hpp"
#include "text/case.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"

namespace tovrane::search {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view regex_characters = "$()*+?[\\]^{|}";
constexpr std::string_view invalid_pattern_prefix = "This pattern isn't valid: ";

std::string normalized(std::string_view path) { return platform::joined_components(platform::path_components(path)); }

// The path below the first base it lies under, or none.
std::optional<std::string> relative_to(std::string_view path, std::initializer_list<std::string_view> bases) {
  for (std::string_view base : bases) {
    if (!is_at_or_under(path, base)) continue;
    std::string_view rest = path.substr(base.size());
    while (rest.starts_with('/')) rest.remove_prefix(1);
    return std::string(rest);
  }
  return std::nullopt;
}

std::vector<std::string_view> split_at_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t index = 0;
  std::size_t start = std::string_view::npos;
  while (index < text.size()) {
    std::size_t at = index;
    bool blank = text::is_white_space(next_character(text, index));
    if (blank && start != std::string_view::npos) {
      pieces.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!blank && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

bool is_alphanumeric(char32_t character) { return character != U'_' && is_word_character(character); }

std::string_view trim_non_alphanumeric(std::string_view text) {
  while (!text.empty()) {
    std::size_t index = 0;
    if (is_alphanumeric(next_character(text, index))) break;
    text.remove_prefix(index);
  }
  while (!text.empty()) {
    std::size_t index = text.size();
    if (is_alphanumeric(previous_character(text, index))) break;
    text.remove_suffix(text.size() - index);
  }
  return text;
}

// The lower-cased pieces a split-text candidate must contain; none when the
// pattern is a single piece.
std::optional<std::vector<std::string>> split_text_terms(std::string_view pattern) {
  auto pieces = split_at_white_space(pattern);
  if (pieces.size() < 2) return std::nullopt;
  std::vector<std::string> terms;
  for (std::string_view piece : pieces) {
    std::string_view term = trim_non_alphanumeric(piece);
    if (term.size() >= 3) terms.push_back(text::lower_case(term));
  }
  return terms;
}

struct FileCount {
  std::string display_path;
  std::size_t count = 0;
};

class AgentFileSearch {
 public:
  explicit AgentFileSearch(const AgentFileSearchRequest& request)
      : request_(request), deadline_(Clock::now() + request.time_limit) {}

  Result<std::string> run() {
    pattern_ = std::string(text::trim_white_space(request_.pattern));
    if (pattern_.empty()) return std::string("No matches found: empty search pattern.");

    root_ = normalized(request_.workspace_root);
    std::string scope = scope_path();
    scope = TRY(resolve_current_workspace_root(request_.workspace_root, scope, request_.allow_credential_files));
    auto canonical = resolved_path(request_.workspace_root);
    if (!canonical) return make_error("Could not resolve the workspace: " + platform::os_error_text(errno));
    canonical_root_ = std::move(*canonical);

    struct stat status {};
    if (::stat(scope.c_str(), &status) != 0) return make_error("Search path does not exist: " + scope);

    std::string lowered_mode = text::lower_case(request_.mode.value_or("auto"));
    if (lowered_mode == "regex")
      regex_ = true;
    else if (lowered_mode == "literal")
      regex_ = false;
    else
      regex_ = pattern_.find_first_of(regex_characters) != std::string::npos;
    std::string effective_mode = regex_ ? "regex" : "literal";
    mode_text_ = lowered_mode == "auto" ? "auto -> " + effective_mode : effective_mode;

    auto matcher = build_search_matcher(pattern_, MatcherOptions{request_.case_sensitive, false, regex_, true});
    if (!matcher.ok()) {
      std::string text = matcher.error();
      if (text.starts_with(invalid_pattern_prefix)) text.erase(0, invalid_pattern_prefix.size());
      return make_error("Invalid regex pattern: " + text);
    }
    matcher_.emplace(std::move(matcher).value());
    if (!regex_) terms_ = split_text_terms(pattern_);

    std::vector<std::string> files;
    if (S_ISREG(status.st_mode))
      files.push_back(scope);
    else
      files = walk(scope);
    for (const std::string& file : files) {
      if (Clock::now() >= deadline_) {
        stopped_by_time_ = true;
        break;
      }
      TRY_VOID(search_file(file));
    }
    return report(scope);
  }

 private:
  std::string scope_path() const {
    if (!request_.path) return request_.workspace_root;
    std::string_view trimmed = text::trim_white_space(*request_.path);
    if (trimmed.empty()) return request_.workspace_root;
    std::string display = platform::strip_verbatim_prefix(trimmed);
    if (display.starts_with('/')) return display;
    return platform::join_path_text(request_.workspace_root, display);
  }

  bool passes_guard(std::string_view path) const {
    return resolve_agent_workspace_path(canonical_root_, path, request_.allow_credential_files).ok();
  }

  std::vector<std::string> walk(const std::string& scope) {
    std::vector<std::string> files;
    ProjectWalkBounds bounds(canonical_root_);
    project_walker(scope).run([&]() -> platform::WalkVisitor {
      return [&](const platform::WalkEntry& entry) {
        if (Clock::now() >= deadline_) {
          stopped_by_time_ = true;
          return platform::WalkState::Quit;
        }
        if (entry.is_error()) return platform::WalkState::Skip;
        if (entry.depth > 0 && !passes_guard(entry.path)) return platform::WalkState::Skip;
        if (!bounds.admits(entry)) return platform::WalkState::Skip;
        if (entry.is_directory()) return platform::WalkState::Continue;
        files.emplace_back(entry.path);
        if (files.size() < request_.file_limit) return platform::WalkState::Continue;
        stopped_by_files_ = true;
        return platform::WalkState::Quit;
      };
    });
    return files;
  }

  std::string display_path(const std::string& path) const {
    return text::lossy_utf8(relative_to(path, {root_, canonical_root_}).value_or(path));
  }

  Result<void> search_file(const std::string& path) {
    if (!passes_guard(path) || is_binary_extension(path)) return {};
    auto bytes = read_searched_file(path, agent_search_size_limit, buffer_);
    if (!bytes || !text::is_valid_utf8(*bytes)) return {};
    ++files_scanned_;
    std::string display = display_path(path);

    std::size_t count = 0;
    if (matcher_->may_match_bytes(*bytes)) {
      for (std::size_t index = 0; const text::TextLine& line : text::split_lines(*bytes)) {
        ++index;
        MatchSpan span;
        FindOutcome outcome = matcher_->find(line.content, 0, false, span);
        if (outcome == FindOutcome::failed) return make_error("File search failed: " + matcher_->failure());
        if (outcome == FindOutcome::none) continue;
        ++count;
        if (rows_.size() < agent_search_row_limit) {
          std::string_view shown =
              line.content.substr(0, byte_offset_of_character(line.content, agent_search_row_characters));
          rows_.push_back(display + ":" + std::to_string(index) + ":" + std::string(shown));
        }
      }
    }
    if (count > 0) {
      counts_[display] += count;
    } else if (terms_ && candidates_.size() < agent_search_candidate_limit && is_split_candidate(*bytes)) {
      candidates_.push_back(display);
    }
    return {};
  }

  bool is_split_candidate(std::string_view text) const {
    std::string lowered = text::lower_case(text);
    return std::all_of(terms_->begin(), terms_->end(),
                       [&](const std::string& term) { return lowered.find(term) != std::string::npos; });
  }

  std::string scope_text(const std::string& scope) const {
    auto relative = relative_to(normalized(scope), {root_, canonical_root_});
    if (!relative) return text::lossy_utf8(scope);
    return relative->empty() ? "." : text::lossy_utf8(*relative);
  }

  std::string limit_notice() const {
    if (stopped_by_files_)
      return "\nSearch limit reached: the walk stopped after " + std::to_string(request_.file_limit) +
             " files; results cover the files searched before it.";
    if (stopped_by_time_)
      return "\nSearch limit reached: the search stopped after " + std::to_string(request_.time_limit.count() / 1000) +
             " seconds; results cover the files searched before it.";
    return {};
  }

  std::string report(const std::string& scope) const {
    std::vector<FileCount> ranked;
    std::size_t total = 0;
    for (const auto& [path, count] : counts_) {
      ranked.push_back({path, count});
      total += count;
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const FileCount& left, const FileCount& right) {
      if (left.count != right.count) return left.count > right.count;
      return left.display_path < right.display_path;
    });
    const std::string case_text = request_.case_sensitive ? "false" : "true";
    const std::string metadata = "Search metadata: mode=" + mode_text_ + ", caseInsensitive=" + case_text +
                                 ", scope=" + scope_text(scope) + ", filesScanned=" + std::to_string(files_scanned_) +
                                 ", matchesFound=" + std::to_string(total);

    std::string text;
    if (ranked.empty()) {
      text = "No matches found for \"" + pattern_ + "\"\n" + metadata + limit_notice();
      if (candidates_.empty()) {
        text += "\nTry a scoped folder, regex alternation, or individual key terms if JSX splits the text across tags.";
      } else {
        text +=
            "\n\nPossible split-text candidate files (all meaningful terms appeared, but not as one contiguous "
            "match):\n";
        for (std::size_t index = 0; index < candidates_.size(); ++index)
          text += (index > 0 ? "\n" : "") + std::string("  \xF0\x9F\x93\x84 ") + candidates_[index];
        text += "\nRead likely candidate line ranges or search individual terms.";
      }
      return text;
    }
    text = "Search results for \"" + pattern_ + "\": " + std::to_string(total) + " match(es) across " +
           std::to_string(ranked.size()) + " file(s).\n" + metadata + limit_notice() + "\nTop files:";
    for (std::size_t index = 0; index < ranked.size() && index < agent_search_top_files; ++index)
      text += "\n  " + std::to_string(ranked[index].count) + " match(es)  " + ranked[index].display_path;
    text += "\n\nMatches:\n";
    for (std::size_t index = 0; index < rows_.size(); ++index) text += (index > 0 ? "\n" : "") + rows_[index];
    if (total > rows_.size())
      text += "\n... and " + std::to_string(total - rows_.size()) +
              " more matches. Refine the pattern, add a scope, or read specific line ranges from the top files.";
    return text;
  }

  const AgentFileSearchRequest& request_;
  Clock::time_point deadline_;
  std::string pattern_;
  std::string root_;
  std::string canonical_root_;
  bool regex_ = false;
  std::string mode_text_;
  std::optional<SearchMatcher> matcher_;
  SearchedFileBuffer buffer_;
  std::optional<std::vector<std::string>> terms_;
  std::size_t files_scanned_ = 0;
  std::map<std::string, std::size_t> counts_;
  std::vector<std::string> rows_;
  std::vector<std::string> candidates_;
  bool stopped_by_files_ = false;
  bool stopped_by_time_ = false;
};

}  // namespace

Result<std::string> agent_file_search_report(const AgentFileSearchRequest& request) {
  return AgentFileSearch(request).run();
}

}  // namespace tovrane::search
