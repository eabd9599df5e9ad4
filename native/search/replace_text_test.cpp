/*
 * Exercises replace_in_text through the replace helper, which builds a matcher from the query and
 * returns the new text with its count. The cases cover templates, line ends, empty matches and the
 * choice of spots. The last test joins both halves of the feature: it takes the ranges that
 * collect_line_rows reports and hands their starts back as spots.
 */
#include "search/replace_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/result_rows.hpp"

namespace tovrane::search {
namespace {

struct Outcome {
  std::string text;
  std::size_t replacements;
};

// Leaving out spots replaces all non-empty matches, which differs from passing an empty list.
Outcome replace(std::string_view text, std::string_view query, std::string_view replacement,
                MatcherOptions options = {}, std::optional<std::vector<ReplaceSpot>> spots = std::nullopt) {
  auto matcher = build_search_matcher(query, options);
  EXPECT_TRUE(matcher.ok()) << matcher.error();
  auto replaced = replace_in_text(text, *matcher, replacement, spots);
  EXPECT_TRUE(replaced.ok()) << replaced.error();
  return {replaced->text, replaced->replacements};
}

// The fields are, in order, case_sensitive, whole_word and use_pattern.
const MatcherOptions pattern_mode{true, false, true};

// The " c" that ends the replaced results lies outside the match "a:b" and is copied. In the last
// case group 2 takes no part when "a" matches, giving "[]", and holds "b" for the second match,
// giving "[b]".
TEST(ReplaceText, TemplatesExpandGroupsInPatternModeOnly) {
  struct Case {
    std::string query;
    std::string replacement;
    bool use_pattern;
    std::string expected;
  } cases[] = {
      {"(\\w+):(\\w+)", "$2:$1", true, "b:a c"},
      {"(\\w+):(\\w+)", "$2:$1", false, "a:b c"},  // literal query matches nothing here
      {"(?<key>\\w+):(?<value>\\w+)", "${value}=${key}", true, "b=a c"},
      {"(\\w+):(\\w+)", "$$1", true, "$1 c"},
      {"(\\w+):(\\w+)", "${1}x", true, "ax c"},
      {"(\\w+):(\\w+)", "$1x", true, " c"},  // "$1x" names a group "1x" that does not exist
      {"(\\w+):(\\w+)", "$9|${nope}|$", true, "||$ c"},
      {"(\\w+):(\\w+)", "${1", true, "${1 c"},
      {"(a)|(b)", "[$2]", true, "[]:[b] c"},
  };
  for (const auto& c : cases) {
    MatcherOptions options{true, false, c.use_pattern};
    EXPECT_EQ(replace("a:b c", c.query, c.replacement, options).text, c.expected) << c.query << " -> " << c.replacement;
  }
  // In literal mode a dollar has no meaning on either side: the query finds "$2:$1" as text, and
  // the replacement is inserted as written.
  EXPECT_EQ(replace("x $2:$1 y", "$2:$1", "ok", {true, false, false}).text, "x ok y");
  EXPECT_EQ(replace("a:b", "a:b", "$2:$1", {true, false, false}).text, "$2:$1");
}

// The "\n" inside the replacement stays a bare "\n" even where the line itself ends in "\r\n";
// only the original terminators are carried over.
TEST(ReplaceText, KeepsLineEndsAndInsertsLineBreaksUnchanged) {
  auto crlf = replace("one foo\r\ntwo foo\r\nfoo", "foo", "bar\nbaz");
  EXPECT_EQ(crlf.text, "one bar\nbaz\r\ntwo bar\nbaz\r\nbar\nbaz");
  EXPECT_EQ(crlf.replacements, 3u);
  EXPECT_EQ(replace("a\r\r\nb\n", "a", "x").text, "x\r\r\nb\n");
}

// The pattern "x*" matches emptily throughout "abc", which leaves that line alone, while "xx" is
// one match and gives one "-".
TEST(ReplaceText, EmptyMatchesAreNeverReplaced) {
  auto outcome = replace("abc\nxx", "x*", "-", pattern_mode);
  EXPECT_EQ(outcome.text, "abc\n-");
  EXPECT_EQ(outcome.replacements, 1u);
  EXPECT_EQ(replace("abc", "", "-").replacements, 0u);
}

TEST(ReplaceText, SpotsSelectMatchesByLineAndUtf16Start) {
  std::string text = "😀 foo foo\nfoo";
  // The emoji counts two units: the matches of line 1 start at 3 and 7.
  auto second = replace(text, "foo", "bar", {}, std::vector<ReplaceSpot>{{1, 7}});
  EXPECT_EQ(second.text, "😀 foo bar\nfoo");
  EXPECT_EQ(second.replacements, 1u);
  auto moved = replace(text, "foo", "bar", {}, std::vector<ReplaceSpot>{{1, 4}, {3, 0}});
  EXPECT_EQ(moved.replacements, 0u);
  EXPECT_EQ(replace(text, "foo", "bar", {}, std::vector<ReplaceSpot>{}).replacements, 0u);
  EXPECT_EQ(replace(text, "foo", "bar").replacements, 3u);
}

// What the search reports is what the replace selects, on CRLF text and
// past characters outside the basic plane.
TEST(ReplaceText, SearchRowsNameTheSpotsTheReplaceFinds) {
  std::string text = "𝒳 key = key\r\n\tkey\r\nnone\r\nkey𝒳key";
  auto lines = text::split_lines(text);
  auto matcher = build_search_matcher("key", MatcherOptions{});
  ASSERT_TRUE(matcher.ok());
  std::vector<ReplaceSpot> spots;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    auto row = collect_line_rows(lines, index, *matcher, 0);
    ASSERT_TRUE(row.ok());
    if (!*row) continue;
    for (const auto& range : (*row)->row.ranges) spots.push_back({(*row)->row.line, range.first});
  }
  ASSERT_EQ(spots.size(), 5u);
  auto outcome = replace(text, "key", "K", {}, spots);
  EXPECT_EQ(outcome.text, "𝒳 K = K\r\n\tK\r\nnone\r\nK𝒳K");
  EXPECT_EQ(outcome.replacements, 5u);
}

}  // namespace
}  // namespace tovrane::search
