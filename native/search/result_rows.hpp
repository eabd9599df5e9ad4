// The result row of one matching line and the score of a file name hit.
//
// Row: the line's matches left to right, non-overlapping, at most 200; an
// empty match counts only when it is the line's first. Ranges are UTF-16
// positions from the line start. The preview is at most 240 characters
// from the end of the line's indentation, never starting after the first
// match; when the first match starts 61 or more characters in and the line
// is longer than 240 characters, the preview starts 40 characters before
// it. Context lines (at most 3 each side) lose their trailing white space
// and keep their first 240 characters; the matching line keeps its own.
//
// Name score: with a pattern or whole word, 40 when the matcher matches in
// the name. Otherwise texts are compared (lower-cased unless case must
// match, "\" in the query read as "/"): 100 name or stem equals the query,
// 80 name starts with it, 60 name contains it, 50 the query has a "/" and
// the relative path contains it, 20 a 2..24-byte query without spaces whose
// characters occur in the name in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.hpp"
#include "search/matcher.hpp"
#include "search/search_records.hpp"
#include "text/lines.hpp"

namespace tovrane::search {

inline constexpr std::size_t ranges_per_line_limit = 200;
inline constexpr std::size_t preview_characters = 240;
inline constexpr std::size_t context_lines_limit = 3;

struct LineRow {
  WorkspaceSearchRow row;
  std::size_t match_count = 0;
};

// The row of lines[index] (line number index + 1), or none when the line
// has no match; the matcher's failure text when it gives up.
Result<std::optional<LineRow>> collect_line_rows(const std::vector<text::TextLine>& lines, std::size_t index,
                                                 SearchMatcher& matcher, std::size_t context);

// The same row without its context lines, for a line found by other means.
Result<std::optional<LineRow>> collect_line_row(std::string_view line, std::size_t line_number, SearchMatcher& matcher);

// A line as a row shows it in its context.
std::string context_line_text(std::string_view line);

std::optional<std::int32_t> score_name_hit(std::string_view relative, std::string_view name, std::string_view query,
                                           const MatcherOptions& options, SearchMatcher& matcher);

}  // namespace tovrane::search
