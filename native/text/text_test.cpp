/*
 * Tests form query decoding, white space trimming, lower-casing, name collation and line
 * splitting, mostly by comparing fixed inputs with expected results. Collation is also compared
 * with ICU's root collator on generated names, from a fixed seed so that a failure can be
 * repeated. Which argument types the trimming functions accept is checked at compile time.
 */
#include <gtest/gtest.h>
#include <unicode/coll.h>
#include <unicode/locid.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "text/case.hpp"
#include "text/collation.hpp"
#include "text/form_query.hpp"
#include "text/lines.hpp"
#include "text/white_space.hpp"

namespace tovrane::text {
namespace {

TEST(FormQuery, DecodesPairsInOrderAndKeepsBrokenEscapes) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The broken escapes fail in different ways: "%4" and the "%" after 100 have too few characters
  // behind them, while "%zz" is long enough but has no hex digits.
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
  // The second case needs whole characters recognised from both ends: one of two bytes and one of
  // three in front, and one of three behind.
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
// A plain type makes the argument an rvalue, a reference type an lvalue, so this one stands for
// passing a temporary string.
static_assert(!trims<std::string>);
static_assert(trims<const std::string&>);
static_assert(trims<std::string&>);
// A temporary pointer is fine, as the characters it points to are not owned by it.
static_assert(trims<const char*>);

TEST(LowerCase, FoldsAsciiAndUnicode) {
  EXPECT_EQ(lower_case("ReadMe.MD"), "readme.md");
  EXPECT_EQ(lower_case("ÄÖÜ Straße"), "äöü straße");
  // The last capital sigma becomes the word-final form, so mapping each character without its
  // neighbours would fail here.
  EXPECT_EQ(lower_case("ΣΊΣΥΦΟΣ"), "σίσυφος");
  EXPECT_EQ(lower_case(""), "");
}

// Reduces a comparison to -1, 0 or 1, since std::string's compare promises only the sign of its
// result and the two sides could otherwise differ in size while agreeing on the order.
int sign(int value) { return (value > 0) - (value < 0); }

// The table of weights must order plain names exactly as the collator does,
// and a name it cannot weigh must still meet the others in that order.
TEST(Collation, OrdersGeneratedNamesAsTheRootCollator) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  ASSERT_TRUE(U_SUCCESS(status));
  auto oracle = [&](const std::string& a, const std::string& b) {
    UErrorCode failure = U_ZERO_ERROR;
    return sign(collator->compareUTF8(a, b, failure));
  };
  // Printable ASCII without capitals, plus what the table leaves alone:
  // capitals, a control character, accents and other scripts.
  std::vector<std::string> alphabet;
  for (char c = ' '; c <= '~'; ++c)
    if (c < 'A' || c > 'Z') alphabet.emplace_back(1, c);
  // The accented e appears both as one character and as e with a combining accent: different bytes
  // that the collator treats as equal.
  for (const char* other : {"A", "Z", "\t", "\xC3\xA9", "e\xCC\x81", "\xC3\x9F", "\xE6\x97\xA5", "\xCE\xA9"})
    alphabet.emplace_back(other);
  std::mt19937 random(20261216);
  std::uniform_int_distribution<std::size_t> length(0, 6);
  // Printable ASCII has 95 characters, 69 without the 26 capitals, so indices 0 to 68 are exactly
  // the plain ones added first. The bound must change with that loop.
  std::uniform_int_distribution<std::size_t> pick_plain(0, 68);  // mostly plain names
  std::uniform_int_distribution<std::size_t> pick_any(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> plain_name(0, 3);
  auto name = [&] {
    // Three names in four draw from the plain characters alone; a separate draw gives one in four
    // the prefix. A length of 0 makes empty names part of the test too.
    const bool plain = plain_name(random) != 0;
    std::string text = plain_name(random) == 0 ? "file-" : "";  // shared prefixes, as in a real folder
    for (std::size_t n = length(random); n > 0; --n) text += alphabet[plain ? pick_plain(random) : pick_any(random)];
    return text;
  };
  for (int round = 0; round < 20000; ++round) {
    const std::string a = name();
    // Every fifth round extends a to make b, so that a name meets one it is the beginning of, or
    // its equal when nothing is added.
    const std::string b = round % 5 == 0 ? a + name() : name();
    EXPECT_EQ(sign(compare_collated(collated_text(a), collated_text(b))), oracle(a, b)) << a << " | " << b;
  }
}

// Digits compare one at a time and not as numbers, so file10 comes before file2. An accent counts
// only when the letters tie, which puts the accented word right after the plain one.
TEST(Collation, PlacesPunctuationDigitsAndAccentsAsTheInterfaceShowsThem) {
  // Each before the next, as the interface's collator sorts lower-cased names.
  const std::vector<std::string> ordered = {"_under",
                                            "-dash",
                                            ",comma",
                                            ".hidden",
                                            "(paren",
                                            "@at",
                                            "file",
                                            "file 2",
                                            "file_2",
                                            "file-2",
                                            "file.2",
                                            "file1",
                                            "file10",
                                            "file2",
                                            "resume",
                                            "r\xC3\xA9sum\xC3\xA9",
                                            "z",
                                            "\xCE\xB1lpha",
                                            "\xE6\x97\xA5\xE6\x9C\xAC"};
  // Only neighbours are compared, so a failure names the two entries that are out of order.
  for (std::size_t at = 1; at < ordered.size(); ++at)
    EXPECT_LT(compare_collated(collated_text(ordered[at - 1]), collated_text(ordered[at])), 0)
        << ordered[at - 1] << " | " << ordered[at];
}

TEST(LineSplitter, KeepsOneCarriageReturnWithTheLineEnd) {
  // Four lines: "a" ending in "\r\n", "b" ending in "\n", a lone "\r" ending in "\r\n", and "c\r"
  // with no line end. Of the two returns in the third line, only the one touching "\n" belongs to
  // the terminator.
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
  // Each "\n" closes an empty line, and nothing follows the last one.
  EXPECT_EQ(split_lines("\n\n").size(), 2u);
}

}  // namespace
}  // namespace tovrane::text
