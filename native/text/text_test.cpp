#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "text/case.hpp"
#include "text/form_query.hpp"
#include "text/lines.hpp"
#include "text/white_space.hpp"

namespace tovrane::text {
namespace {

TEST(FormQuery, DecodesPairsInOrderAndKeepsBrokenEscapes) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const std::pair<const char*, Pairs> cases[] = {
      {"", {}},
      {"token=a%2Bb+c&state=x", {{"token", "a+b c"}, {"state", "x"}}},
      {"flag&empty=&=value", {{"flag", ""}, {"empty", ""}, {"", "value"}}},
      {"a=%4&b=%zz&c=100%", {{"a", "%4"}, {"b", "%zz"}, {"c", "100%"}}},
      {"a=1&&a=2", {{"a", "1"}, {"", ""}, {"a", "2"}}},
      {"x=%E2%9C%93", {{"x", "\u2713"}}},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(form_query_pairs(query), expected) << query;
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceAndStopsAtInvalidBytes) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"  a b \t\r\n", "a b"},
      {"\xC2\xA0\xE3\x80\x80name\xE2\x80\xA8", "name"},  // no-break, ideographic and line separator
      {"\xE2\x80\x8Bname", "\xE2\x80\x8Bname"},          // zero-width space is not white space
      {" \xFF ", "\xFF"},                                // an invalid byte ends the trimming
      {" \xE3\x80", "\xE3\x80"},                         // so does a cut sequence
      {" \t ", ""},
  };
  for (const auto& entry : cases) EXPECT_EQ(trim_white_space(entry.text), entry.trimmed) << entry.text;
  EXPECT_EQ(trim_trailing_white_space("  a  "), "  a");
}

// A view of a temporary string would outlive it: such a call does not compile.
template <class Text>
constexpr bool trims = requires(Text&& text) {
  trim_white_space(std::forward<Text>(text));
  trim_trailing_white_space(std::forward<Text>(text));
};
static_assert(!trims<std::string>);
static_assert(trims<const std::string&>);
static_assert(trims<std::string&>);
static_assert(trims<const char*>);

TEST(LowerCase, FoldsAsciiAndUnicode) {
  EXPECT_EQ(lower_case("ReadMe.MD"), "readme.md");
  EXPECT_EQ(lower_case("ÄÖÜ Straße"), "äöü straße");
  EXPECT_EQ(lower_case("ΣΊΣΥΦΟΣ"), "σίσυφος");
  EXPECT_EQ(lower_case(""), "");
}

TEST(LineSplitter, KeepsOneCarriageReturnWithTheLineEnd) {
  auto lines = split_lines("a\r\nb\n\r\r\nc\r");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].content, "a");
  EXPECT_EQ(lines[0].terminator, "\r\n");
  EXPECT_EQ(lines[1].content, "b");
  EXPECT_EQ(lines[2].content, "\r");
  EXPECT_EQ(lines[2].terminator, "\r\n");
  EXPECT_EQ(lines[3].content, "c\r");
  EXPECT_EQ(lines[3].terminator, "");
  EXPECT_EQ(split_lines("x\n").size(), 1u);
  EXPECT_TRUE(split_lines("").empty());
  EXPECT_EQ(split_lines("\n\n").size(), 2u);
}

}  // namespace
}  // namespace tovrane::text
