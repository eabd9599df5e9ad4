/*
 * Checks the rows built for matching lines and the scores given to file names. The row tests go
 * through row_of, which splits a text, builds a matcher with matcher_for and asks
 * collect_line_rows for one line. Several tests use tables whose values sit on either side of a
 * threshold, so a change to a limit or to the order of the rules shows up as one failing case.
 */
#include "search/result_rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrane::search {
namespace {

using Ranges = std::vector<std::pair<u64, u64>>;

SearchMatcher matcher_for(std::string_view query, MatcherOptions options = {}) {
  auto built = build_search_matcher(query, options);
  EXPECT_TRUE(built.ok()) << built.error();
  return std::move(built).value();
}

// index counts from 0, while the row's line number is one higher. A matcher failure is reported
// here and then returned as no row, so a caller's ASSERT_TRUE stops that test.
std::optional<LineRow> row_of(std::string_view text, std::size_t index, std::string_view query,
                              MatcherOptions options = {}, std::size_t context = 0) {
  auto lines = text::split_lines(text);
  auto matcher = matcher_for(query, options);
  auto row = collect_line_rows(lines, index, matcher, context);
  EXPECT_TRUE(row.ok());
  return row.ok() ? *row : std::nullopt;
}

// The first start is 2 + 1 + 1 = 4 units, where a byte count would give 7. Six letters end it at
// 10, and " x " puts the second at 13.
TEST(ResultRows, RangesCountUtf16UnitsFromTheLineStart) {
  auto row = row_of("😀é needle x needle", 0, "needle");
  ASSERT_TRUE(row);
  // The emoji counts two units, é one.
  EXPECT_EQ(row->row.ranges, (Ranges{{4, 10}, {13, 19}}));
  EXPECT_EQ(row->match_count, 2u);
  EXPECT_EQ(row->row.line, 1u);
  EXPECT_EQ(row->row.preview, "😀é needle x needle");
  EXPECT_EQ(row->row.preview_start, 0u);
}

TEST(ResultRows, LimitsMatchesPerLineAndEmptyMatches) {
  std::string many;
  // With 250 occurrences the line exceeds the limit of 200, and both the ranges and match_count
  // stop there.
  for (int n = 0; n < 250; ++n) many += "ab ";
  auto row = row_of(many, 0, "ab");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->match_count, 200u);
  EXPECT_EQ(row->row.ranges.size(), 200u);

  auto empty = row_of("abc", 0, "x*", MatcherOptions{false, false, true});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->row.ranges, (Ranges{{0, 0}}));
  // The empty match at 0 stays because it came first; the later "xx" is still added as 2 to 4.
  auto mixed = row_of("abxx", 0, "x*", MatcherOptions{false, false, true});
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->row.ranges, (Ranges{{0, 0}, {2, 4}}));
  EXPECT_FALSE(row_of("abc", 0, "zz"));
}

TEST(ResultRows, PreviewWindowFollowsIndentationAndFirstMatch) {
  struct Case {
    std::size_t line_length;
    std::size_t indentation;
    std::size_t match_at;
    std::size_t expected_start;
  } cases[] = {
      {300, 0, 100, 60},  // long line, far match: 40 characters before it
      {200, 8, 100, 8},   // not longer than 240: from the end of the indentation
      {241, 4, 61, 21},   // the first case's thresholds, just met
      {241, 4, 60, 4},    // just missed
      {240, 4, 100, 4},   // exactly 240 characters is not longer
      {50, 10, 5, 5},     // a match inside the indentation starts the preview
  };
  for (const auto& c : cases) {
    std::string line(c.indentation, ' ');
    line += std::string(c.line_length - c.indentation, 'x');
    // Three characters are exchanged for three, so the line keeps its exact length and the 240 and
    // 241 cases stay on their sides of the limit.
    line.replace(c.match_at, 3, "abc");
    auto row = row_of(line, 0, "abc");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->row.preview_start, c.expected_start) << c.line_length << "/" << c.match_at;
    EXPECT_EQ(row->row.preview, line.substr(c.expected_start, 240));
  }
  // Positions before the window count UTF-16 units; the window counts characters.
  std::string wide;
  for (int n = 0; n < 100; ++n) wide += "😀";
  // The match is character 100 of 303, so the window starts at character 60, which is unit 120
  // because each emoji takes two.
  wide += "abc";
  wide += std::string(200, 'y');
  auto row = row_of(wide, 0, "abc");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->row.preview_start, 120u);  // 60 emoji before the window
  EXPECT_EQ(row->row.ranges, (Ranges{{200, 203}}));
  EXPECT_TRUE(row->row.preview.starts_with("😀"));
  // The 240 characters are 40 emoji of four bytes each, then "abc" and 197 of the "y", one byte
  // each: 160 + 200.
  EXPECT_EQ(row->row.preview.size(), 40u * 4 + 200);
}

TEST(ResultRows, ContextLinesAreTrimmedAndCut) {
  std::string text = "first  \nsecond\t\nmatch here   \n" + std::string(300, 'z') + "\nfifth";
  // Asks for 7 context lines, but the text has only two on each side of the match.
  auto row = row_of(text, 2, "match", {}, 7);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->row.before, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(row->row.after, (std::vector<std::string>{std::string(240, 'z'), "fifth"}));
  // Unlike the context lines, the matching line keeps its trailing spaces.
  EXPECT_EQ(row->row.preview, "match here   ");
  // The first line has nothing before it, and "d" is left out as the fourth line after it.
  auto first = row_of("match\na\nb\nc\nd", 0, "match", {}, 3);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->row.before.empty());
  EXPECT_EQ(first->row.after, (std::vector<std::string>{"a", "b", "c"}));
}

// The options are case_sensitive, whole_word and use_pattern, in that order. "src/app" scores 50
// because "main.ts" does not contain it but the path does; "ats" scores 20 since its letters
// appear in order in "app.tsx"; "til" as a whole word fails inside "util.rs".
TEST(NameScores, FollowTheRuleOrder) {
  struct Case {
    std::string relative;
    std::string query;
    MatcherOptions options;
    std::optional<std::int32_t> expected;
  } cases[] = {
      {"src/App.tsx", "app", {}, 100},
      {"src/Apple.ts", "app", {}, 80},
      {"src/MyApp.ts", "app", {}, 60},
      {"src/App.tsx", "ats", {}, 20},
      {"src/app/main.ts", "src/app", {}, 50},
      {"src/app/main.ts", "src\\app", {}, 50},
      {"src/App.tsx", "app", {true, false, false}, std::nullopt},
      {"src/App.tsx", "App", {true, false, false}, 100},
      {"src/App.tsx", "a b", {}, std::nullopt},
      {"src/abcdefghijklmnopqrstuvwxy.txt", "abcdefghijklmnopqrstuvwxz", {}, std::nullopt},
      {"src/ÉCOLE.md", "école", {}, 100},
      {"lib/util.rs", "ut.*", {false, false, true}, 40},
      {"lib/util.rs", "til", {false, true, false}, std::nullopt},
      {"lib/util.rs", "util", {false, true, false}, 40},
  };
  for (const auto& c : cases) {
    auto matcher = matcher_for(c.query, c.options);
    // The name is what follows the last slash, so the score sees the same name and path pair that
    // a file in a folder would have.
    std::string name = c.relative.substr(c.relative.rfind('/') + 1);
    EXPECT_EQ(score_name_hit(c.relative, name, c.query, c.options, matcher), c.expected)
        << c.relative << " / " << c.query;
  }
}

}  // namespace
}  // namespace tovrane::search
