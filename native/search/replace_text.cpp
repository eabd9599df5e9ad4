/*
 * Rebuilds a text line by line with the selected matches exchanged for the replacement.
 * replace_in_text copies the stretches between matches and each line's own terminator unchanged,
 * and in pattern mode passes the template to expand_replacement, which resolves group references
 * through append_group. Expansion reads the groups of the matcher's latest match, so it has to run
 * before the next find on that matcher.
 */
#include "search/replace_text.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "search/utf_text.hpp"
#include "text/lines.hpp"

namespace tovrane::search {

namespace {

bool is_name_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// A reference made only of digits is taken as a group number; anything else, including the empty
// one from "${}", is looked up as a name.
void append_group(std::string_view reference, const SearchMatcher& matcher, std::string_view subject,
                  std::string& out) {
  std::optional<std::size_t> number;
  bool all_digits = !reference.empty() &&
                    std::all_of(reference.begin(), reference.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (all_digits) {
    std::size_t value = 0;
    for (char c : reference) {
      // Checked before the multiplication, so value stays at or below 10,000,009 and cannot
      // overflow however many digits the template holds.
      if (value > 1'000'000) return;  // no pattern has that many groups
      value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    number = value;
  } else {
    number = matcher.group_number(reference);
  }
  if (!number) return;
  if (auto text = matcher.group(subject, *number)) out += *text;
}

}  // namespace

void expand_replacement(std::string_view replacement, const SearchMatcher& matcher, std::string_view subject,
                        std::string& out) {
  std::size_t index = 0;
  while (index < replacement.size()) {
    std::size_t dollar = replacement.find('$', index);
    if (dollar == std::string_view::npos) {
      out += replacement.substr(index);
      return;
    }
    out += replacement.substr(index, dollar - index);
    std::size_t after = dollar + 1;
    if (after < replacement.size() && replacement[after] == '$') {
      out += '$';
      // Moves past both dollars, so in "$$1" the "1" is copied as plain text and the result is
      // "$1".
      index = after + 1;
      continue;
    }
    if (after < replacement.size() && replacement[after] == '{') {
      std::size_t close = replacement.find('}', after + 1);
      // Without a closing brace only the dollar is written here; the scan resumes at the brace, so
      // "${1" comes out unchanged.
      if (close == std::string_view::npos) {
        out += '$';
        index = after;
        continue;
      }
      append_group(replacement.substr(after + 1, close - after - 1), matcher, subject, out);
      index = close + 1;
      continue;
    }
    std::size_t end = after;
    while (end < replacement.size() && is_name_character(replacement[end])) ++end;
    // No name follows, as at the end of the template or in "$-". The dollar is written and the
    // scan goes on right behind it.
    if (end == after) {
      out += '$';
      index = after;
      continue;
    }
    append_group(replacement.substr(after, end - after), matcher, subject, out);
    index = end;
  }
}

Result<ReplacedText> replace_in_text(std::string_view text, SearchMatcher& matcher, std::string_view replacement,
                                     const std::optional<std::vector<ReplaceSpot>>& spots) {
  // Without spots all non-empty matches are replaced, while an empty list selects none. The line
  // set lets whole lines be copied without running the matcher.
  std::set<std::pair<u64, u64>> chosen;
  std::set<u64> chosen_lines;
  if (spots) {
    for (const ReplaceSpot& spot : *spots) {
      chosen.emplace(spot.line, spot.start);
      chosen_lines.insert(spot.line);
    }
  }

  ReplacedText result;
  result.text.reserve(text.size());
  std::vector<text::TextLine> lines = text::split_lines(text);
  for (std::size_t index = 0; index < lines.size(); ++index) {
    std::string_view content = lines[index].content;
    const u64 line_number = index + 1;
    if (spots && !chosen_lines.contains(line_number)) {
      // No spot on this line: nothing in it can change.
      result.text += content;
      result.text += lines[index].terminator;
      continue;
    }
    // copied, measured_bytes and from are byte offsets into content; measured_units is the UTF-16
    // length of its first measured_bytes bytes, extended from match to match so that no stretch is
    // measured twice.
    std::size_t copied = 0;
    std::size_t measured_bytes = 0;
    std::size_t measured_units = 0;
    std::size_t from = 0;
    bool after_empty = false;
    while (from <= content.size()) {
      MatchSpan span;
      FindOutcome outcome = matcher.find(content, from, after_empty, span);
      if (outcome == FindOutcome::none) break;
      if (outcome == FindOutcome::failed) return make_error(matcher.failure());
      from = span.end;
      // Set before the empty match is passed over: after an empty match at 0, from is still 0, and
      // without this flag the next find would get the same arguments again.
      after_empty = span.end == span.start;
      if (after_empty) continue;
      measured_units += utf16_length(content.substr(measured_bytes, span.start - measured_bytes));
      measured_bytes = span.start;
      // copied stays where it was, so an unselected match is written out with the next gap. In
      // "foo foo" with only start 4 chosen, "foo " is copied and then the replacement follows.
      if (spots && !chosen.contains({line_number, measured_units})) continue;
      result.text += content.substr(copied, span.start - copied);
      if (matcher.uses_pattern())
        expand_replacement(replacement, matcher, content, result.text);
      else
        result.text += replacement;
      copied = span.end;
      ++result.replacements;
    }
    result.text += content.substr(copied);
    result.text += lines[index].terminator;
  }
  return result;
}

}  // namespace tovrane::search
