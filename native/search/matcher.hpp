// The workspace search's matcher, shared by the search and the replace so
// that both find the same matches.
//
// Pattern: a literal query has every ASCII punctuation character escaped;
// with whole word a literal gets "\b" only on a side whose end character is
// a word character, a pattern gets "\b(?:…)\b". Compiled with UTF and
// Unicode properties (Unicode "\b", "\w", "\d"), multi-line, CR/LF/CRLF line
// ends, case-insensitive unless letter case must match, and JIT when the
// platform has it. Look-around and back-references are refused.
//
// Matching: subjects must be valid UTF-8. A match limit and a depth limit
// bound the work of one attempt, so a pattern that backtracks without end
// fails with a clear message instead of hanging the search.
//
// Literal queries take the fast path of literal_finder.hpp where it gives
// the engine's results; whole-word candidates are confirmed by the engine at
// the candidate position, which sees the characters around it. A literal
// ignoring case with characters outside ASCII is looked for by its longest
// ASCII run, and the engine runs only on the lines holding that run where
// the byte after it can begin the rest of the query (the engine's own first
// bytes of that rest); when those are a few bytes outside ASCII, they are
// what is scanned for, as they are rare in most texts.
//
// Copies share the compiled program and own their match scratch space, so
// each thread works with its own copy.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records/result.hpp"
#include "search/literal_finder.hpp"
#include "search/search_records.hpp"

namespace tovrane::search {

struct MatcherOptions {
  bool case_sensitive = false;
  bool whole_word = false;
  bool use_pattern = false;
  // Off only to compare the fast path with the engine.
  bool allow_literal_fast_path = true;
};

struct MatchSpan {
  std::size_t start = 0;  // byte offsets into the subject
  std::size_t end = 0;
};

enum class FindOutcome { found, none, failed };

class SearchMatcher {
 public:
  SearchMatcher(const SearchMatcher& other);
  SearchMatcher& operator=(const SearchMatcher& other);
  SearchMatcher(SearchMatcher&&) noexcept;
  SearchMatcher& operator=(SearchMatcher&&) noexcept;
  ~SearchMatcher();

  // The first match starting at or after `from`. After an empty match at
  // `from`, pass after_empty so the next match is not that empty one again.
  FindOutcome find(std::string_view subject, std::size_t from, bool after_empty, MatchSpan& span);
  // False when no text decoded from these bytes (each invalid sequence
  // becoming U+FFFD) can hold a match; true when that is not known.
  bool may_match_bytes(std::string_view bytes) const;

  // Why the last find failed (limits reached).
  const std::string& failure() const { return failure_; }

  // Capture groups of the last match the engine made (pattern mode).
  std::optional<std::string_view> group(std::string_view subject, std::size_t number) const;
  std::optional<std::size_t> group_number(std::string_view name) const;
  std::size_t group_count() const;

  const std::string& pattern() const;
  bool uses_pattern() const;
  // True when no match can run across a line end, so matches found in a
  // whole text are the matches found line by line.
  bool is_line_local() const;
  bool has_fast_path() const;

 private:
  struct Program;
  friend Result<SearchMatcher> build_search_matcher(std::string_view query, const MatcherOptions& options);
  explicit SearchMatcher(std::shared_ptr<const Program> program);
  void make_scratch();
  void free_scratch();
  FindOutcome engine_find(std::string_view subject, std::size_t from, unsigned flags, MatchSpan& span);
  FindOutcome find_by_lines(std::string_view subject, std::size_t from, bool after_empty, MatchSpan& span);
  std::size_t next_rest_lead(std::string_view subject, std::size_t from) const;

  std::shared_ptr<const Program> program_;
  void* match_data_ = nullptr;
  void* match_context_ = nullptr;
  void* jit_stack_ = nullptr;
  std::string failure_;
};

// The matcher, or the message for the user: "This pattern isn't valid: …"
// for a pattern, "Search failed: …" for a literal the engine cannot take.
Result<SearchMatcher> build_search_matcher(std::string_view query, const MatcherOptions& options);

inline MatcherOptions matcher_options(const WorkspaceSearchOptions& options) {
  return MatcherOptions{options.case_sensitive, options.whole_word, options.use_pattern, true};
}
inline Result<SearchMatcher> build_search_matcher(std::string_view query, const WorkspaceSearchOptions& options) {
  return build_search_matcher(query, matcher_options(options));
}

// The pattern text the query compiles to.
std::string matcher_pattern(std::string_view query, const MatcherOptions& options);

// Work limits of one match attempt.
inline constexpr unsigned match_limit = 10'000'000;
inline constexpr unsigned depth_limit = 100'000;
inline constexpr unsigned heap_limit_kib = 256 * 1024;
inline constexpr std::size_t compiled_size_limit = 20 * 1024 * 1024;

}  // namespace tovrane::search
