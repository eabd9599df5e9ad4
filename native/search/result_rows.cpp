/*
 * Turns a line with matches into a result row, and scores file names against a query.
 * collect_line_row gathers byte spans from repeated finds, converts them to UTF-16 ranges and cuts
 * the preview; collect_line_rows calls it first and adds neighbouring lines only when a row came
 * back. Three units meet here: bytes for slicing, UTF-16 units for reported positions, and
 * characters for preview widths. score_name_hit works apart from the rows and runs the matcher
 * only for patterns and whole words.
 */
#include "search/result_rows.hpp"
#include "text/white_space.hpp"

#include <algorithm>
#include <string>

#include "search/utf_text.hpp"
#include "text/case.hpp"

namespace tovrane::search {

namespace {

// Counts characters, not bytes; next_character moves index forward itself. A line of white space
// alone gives its full character count.
std::size_t leading_white_space(std::string_view line) {
  std::size_t count = 0;
  std::size_t index = 0;
  while (index < line.size()) {
    if (!text::is_white_space(next_character(line, index))) break;
    ++count;
  }
  return count;
}

}  // namespace

// Trimming comes before the cut, so a long line can still end in white space at the place where it
// was cut.
std::string context_line_text(std::string_view line) {
  std::string_view trimmed = text::trim_trailing_white_space(line);
  return std::string(trimmed.substr(0, byte_offset_of_character(trimmed, preview_characters)));
}

Result<std::optional<LineRow>> collect_line_row(std::string_view line, std::size_t line_number,
                                                SearchMatcher& matcher) {
  std::vector<MatchSpan> recorded;
  std::size_t from = 0;
  bool after_empty = false;
  while (recorded.size() < ranges_per_line_limit) {
    MatchSpan span;
    FindOutcome outcome = matcher.find(line, from, after_empty, span);
    if (outcome == FindOutcome::none) break;
    if (outcome == FindOutcome::failed) return make_error(matcher.failure());
    if (span.end == span.start) {
      // For "x*" on "abxx" the empty match at 0 is kept, the later empty ones are dropped, and 2
      // to 4 is recorded. Dropped matches do not count towards the limit.
      if (recorded.empty()) recorded.push_back(span);
      after_empty = true;
    } else {
      recorded.push_back(span);
      after_empty = false;
    }
    from = span.end;
  }
  if (recorded.empty()) return std::optional<LineRow>();

  LineRow result;
  WorkspaceSearchRow& row = result.row;
  row.line = line_number;
  row.ranges.reserve(recorded.size());
  std::size_t measured_bytes = 0;
  std::size_t measured_units = 0;
  // Offsets must come in ascending order, since a smaller one would make the unsigned subtraction
  // wrap; the spans run left to right, so start and then end of each keeps to that.
  auto units_at = [&](std::size_t byte_offset) {
    measured_units += utf16_length(line.substr(measured_bytes, byte_offset - measured_bytes));
    measured_bytes = byte_offset;
    return measured_units;
  };
  for (const MatchSpan& span : recorded) {
    u64 start = units_at(span.start);
    u64 end = units_at(span.end);
    row.ranges.emplace_back(start, end);
  }

  std::size_t first_match = character_count(line.substr(0, recorded.front().start));
  // Taking the smaller value keeps a match inside the indentation visible: with 10 spaces and a
  // match at 5, the preview starts at 5.
  std::size_t window_start = std::min(first_match, leading_white_space(line));
  // A match at 100 in a line of 300 characters starts the preview at 60. The lower bound of 61
  // also keeps the subtraction from going below zero.
  if (first_match >= 61 && character_count(line) > preview_characters) window_start = first_match - 40;
  std::size_t window_byte = byte_offset_of_character(line, window_start);
  std::string_view preview = line.substr(window_byte);
  row.preview = std::string(preview.substr(0, byte_offset_of_character(preview, preview_characters)));
  // In the same unit as the ranges, so the two can be subtracted to place a match within the
  // preview.
  row.preview_start = utf16_length(line.substr(0, window_byte));
  result.match_count = recorded.size();
  return std::optional<LineRow>(std::move(result));
}

Result<std::optional<LineRow>> collect_line_rows(const std::vector<text::TextLine>& lines, std::size_t index,
                                                 SearchMatcher& matcher, std::size_t context) {
  auto found = collect_line_row(lines[index].content, index + 1, matcher);
  if (!found.ok() || !*found) return found;
  WorkspaceSearchRow& row = (*found)->row;
  context = std::min(context, context_lines_limit);
  for (std::size_t before = index >= context ? index - context : 0; before < index; ++before)
    row.before.push_back(context_line_text(lines[before].content));
  for (std::size_t after = index + 1; after <= index + context && after < lines.size(); ++after)
    row.after.push_back(context_line_text(lines[after].content));
  return found;
}

namespace {

// The characters of query occur in name in the same order.
bool is_scattered_in(std::string_view query, std::string_view name) {
  // Neither index moves back, so one character of the name cannot serve twice: "ats" is found in
  // "app.tsx", but "aa" is not.
  std::size_t query_index = 0;
  std::size_t name_index = 0;
  while (query_index < query.size()) {
    char32_t wanted = next_character(query, query_index);
    bool found = false;
    while (name_index < name.size() && !found) found = next_character(name, name_index) == wanted;
    if (!found) return false;
  }
  return true;
}

}  // namespace

// The tests run from the highest score down and the first that holds decides, so their order
// matters.
std::optional<std::int32_t> score_name_hit(std::string_view relative, std::string_view name, std::string_view query,
                                           const MatcherOptions& options, SearchMatcher& matcher) {
  if (options.use_pattern || options.whole_word) {
    MatchSpan span;
    if (matcher.find(name, 0, false, span) == FindOutcome::found) return 40;
    return std::nullopt;
  }
  // Runs for every visited file: each text is copied once, and the relative
  // path only when the query can be compared with it.
  auto prepared = [&](std::string_view text) {
    return options.case_sensitive ? std::string(text) : text::lower_case(text);
  };
  std::string prepared_name = prepared(name);
  std::string prepared_query = prepared(query);
  std::replace(prepared_query.begin(), prepared_query.end(), '\\', '/');
  std::string_view name_text = prepared_name;
  // Only the last extension is cut off, so "a.test.ts" has the stem "a.test".
  std::size_t last_dot = name_text.rfind('.');
  std::string_view stem = last_dot == std::string_view::npos ? name_text : name_text.substr(0, last_dot);

  if (name_text == prepared_query || stem == prepared_query) return 100;
  if (name_text.starts_with(prepared_query)) return 80;
  if (name_text.find(prepared_query) != std::string_view::npos) return 60;
  if (prepared_query.find('/') != std::string::npos && prepared(relative).find(prepared_query) != std::string::npos)
    return 50;
  // The limits count bytes of the prepared query, so an accented letter uses up more than one.
  if (prepared_query.size() >= 2 && prepared_query.size() <= 24 && prepared_query.find(' ') == std::string::npos &&
      is_scattered_in(prepared_query, name_text))
    return 20;
  return std::nullopt;
}

}  // namespace tovrane::search
