// The new text of one file for a replace. The text is cut with the
// search's own line splitter, so a (line, UTF-16 start) spot the search
// reported names the same match here. In each line's content the matches
// are taken left to right, non-overlapping; empty matches are never
// replaced; with spots given, only matches starting at a listed spot are.
//
// Replacement templates (pattern mode only; a literal replacement is
// inserted as written): "$$" is a dollar sign; "${name}" and "$name" insert
// the group of that number or name, where "$name" takes the longest run of
// ASCII letters, digits and "_"; a group that does not exist or did not
// take part inserts nothing; any other "$" (and "${" without "}") stays.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.hpp"
#include "search/matcher.hpp"
#include "search/search_records.hpp"

namespace tovrane::search {

struct ReplacedText {
  std::string text;
  std::size_t replacements = 0;
};

// The matcher's failure text when it gives up.
Result<ReplacedText> replace_in_text(std::string_view text, SearchMatcher& matcher, std::string_view replacement,
                                     const std::optional<std::vector<ReplaceSpot>>& spots);

// Appends the template expanded with the matcher's last match in subject.
void expand_replacement(std::string_view replacement, const SearchMatcher& matcher, std::string_view subject,
                        std::string& out);

}  // namespace tovrane::search
