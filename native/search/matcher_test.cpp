/*
 * Tests the search matcher largely by comparison: a query is built once with the fast path and
 * prefilters on and once with allow_literal_fast_path off, and both must report the same spans.
 * Hand-picked tables pin down the pattern text, the refusals, the word boundaries and what the
 * prefilters read from a pattern. Most checks walk a text through all_matches, which feeds the end
 * of each span back into find. The generated texts come from fixed seeds, so a failing round comes
 * up again on the same build. may_match_bytes is held mainly to one direction: where the engine
 * finds a match, it must answer true.
 */
#include "search/matcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "search/pattern_check.hpp"
#include "search/pattern_prefilters.hpp"
#include "search/utf_text.hpp"

namespace tovrane::search {
namespace {

// The values follow the field order of MatcherOptions: case_sensitive, whole_word, use_pattern,
// allow_literal_fast_path. All four are bools, so reordering that struct would still compile here
// and quietly change what the tests ask for.
MatcherOptions literal(bool case_sensitive = false, bool whole_word = false) {
  return MatcherOptions{case_sensitive, whole_word, false, true};
}
MatcherOptions pattern(bool case_sensitive = false, bool whole_word = false) {
  return MatcherOptions{case_sensitive, whole_word, true, true};
}

// Every match in order, as the search iterates them.
std::vector<std::pair<std::size_t, std::size_t>> all_matches(SearchMatcher& matcher, std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  std::size_t from = 0;
  bool after_empty = false;
  MatchSpan span;
  // The walk stops on none and on failed alike. A test that must tell the two apart calls find
  // itself, as the backtracking test does.
  while (matcher.find(text, from, after_empty, span) == FindOutcome::found) {
    found.emplace_back(span.start, span.end);
    // After an empty match at 3, `from` stays 3, and without the flag find would return the same
    // empty span for ever. After a match that ends at 5 and has a length, the flag is false, so
    // the next match may begin right at 5.
    after_empty = span.start == span.end;
    from = span.end;
  }
  return found;
}

// Tells whether the query has at least one match in the text. A query that does not build records
// a test failure and returns false; EXPECT is used because ASSERT can only leave a function that
// returns void.
bool matches(std::string_view query, const MatcherOptions& options, std::string_view text) {
  auto matcher = build_search_matcher(query, options);
  EXPECT_TRUE(matcher.ok()) << matcher.error();
  return matcher.ok() && !all_matches(*matcher, text).empty();
}

TEST(Matcher, PatternTextsFollowTheQueryKindAndWholeWord) {
  EXPECT_EQ(matcher_pattern("a.b", literal()), "a\\.b");
  EXPECT_EQ(matcher_pattern("foo", literal(false, true)), "\\b(?:foo)\\b");
  // The "(" is no word character, so no "\\b" follows it. With one there, "foo(" would match only
  // when a word character came directly after the parenthesis.
  EXPECT_EQ(matcher_pattern("foo(", literal(false, true)), "\\b(?:foo\\()");
  EXPECT_EQ(matcher_pattern("(foo", literal(false, true)), "(?:\\(foo)\\b");
  // The group keeps both boundaries on the whole alternation; "\\ba|b\\b" would test the left side
  // only for "a" and the right side only for "b".
  EXPECT_EQ(matcher_pattern("a|b", pattern(false, true)), "\\b(?:a|b)\\b");
  EXPECT_EQ(matcher_pattern("a|b", pattern()), "a|b");
}

TEST(Matcher, LiteralsMatchTheirTextOnly) {
  EXPECT_TRUE(matches("a.b", literal(), "x a.b y"));
  EXPECT_FALSE(matches("a.b", literal(), "axb"));
  EXPECT_TRUE(build_search_matcher("(x", literal()).ok());
  EXPECT_TRUE(matches("$x^[y]{2}", literal(), "cost $x^[y]{2}"));
  // Read as a pattern, "\\d" would find the digit in the next check and miss the backslash here,
  // so the two lines together show that the backslash is escaped.
  EXPECT_TRUE(matches("\\d", literal(), "a\\db"));
  EXPECT_FALSE(matches("\\d", literal(), "5"));
}

TEST(Matcher, WholeWordUsesUnicodeWordBoundaries) {
  // The rows place a word character, or something that is none, next to the query. With boundaries
  // that know ASCII only, "é" would not count as a word character: "café" would then be found in
  // "cafés" and missed in "un café noir".
  struct Case {
    std::string query;
    bool use_pattern;
    std::string text;
    bool expected;
  } cases[] = {
      {"foo", false, "foo bar", true},  {"foo", false, "(foo)", true},     {"foo", false, "foobar", false},
      {"foo(", false, "a foo(", true},  {"foo(", false, "xfoo(", false},   {"café", false, "un café noir", true},
      {"café", false, "cafés", false},  {"café", false, "décafé", false},  {"naïve", false, "naïveté", false},
      {"日本", false, "日本語", false}, {"日本", false, "「日本」", true}, {"Straße", false, "die Straße.", true},
      {"é", true, "aé", false},         {"\\w+é", true, "x ßé y", true},
  };
  for (const auto& c : cases) {
    // Letter case must match in each row, so the word boundaries alone decide the outcome.
    MatcherOptions options = c.use_pattern ? pattern(true, true) : literal(true, true);
    EXPECT_EQ(matches(c.query, options, c.text), c.expected) << c.query << " in " << c.text;
  }
}

TEST(Matcher, CaseInsensitiveFollowsUnicodeCaseFolding) {
  EXPECT_TRUE(matches("app", literal(), "My APP"));
  EXPECT_FALSE(matches("app", literal(true), "My APP"));
  EXPECT_TRUE(matches("ÉCOLE", literal(), "une école"));
  // The engine's case-insensitive "k" and "s" also match these signs.
  EXPECT_TRUE(matches("kelvin", literal(), "\u212Aelvin"));
  EXPECT_TRUE(matches("last", literal(), "la\u017Ft"));
}

TEST(Matcher, InvalidPatternsNameTheEnginesReason) {
  auto unclosed = build_search_matcher("(ab", pattern());
  ASSERT_FALSE(unclosed.ok());
  // The pattern is three characters long and the missing parenthesis is noticed at its end, hence
  // position 3.
  EXPECT_EQ(unclosed.error(), "This pattern isn't valid: missing closing parenthesis at character 3");
  auto dangling = build_search_matcher("a{2,1}", pattern());
  ASSERT_FALSE(dangling.ok());
  // Only the matcher's own prefix is compared; the reason after it is the engine's wording.
  EXPECT_TRUE(dangling.error().starts_with("This pattern isn't valid: ")) << dangling.error();
}

TEST(Matcher, LookAroundAndBackReferencesAreRefused) {
  const std::string look_around = "This pattern isn't valid: " + std::string(look_around_refusal);
  const std::string back_reference = "This pattern isn't valid: " + std::string(back_reference_refusal);
  // The accepted rows hold the characters of a look-around where they do not open one: inside a
  // class, after an escaped parenthesis, between "\\Q" and "\\E", or in a comment. In "[]\\](?=]"
  // the first "]" is a member and the second is escaped, so "(?=" is still inside the class. A
  // condition on a group number, "(?(1)b|c)", counts as a back-reference.
  struct Case {
    std::string pattern;
    std::string expected;  // empty: accepted
  } cases[] = {
      {"foo(?=bar)", look_around},
      {"(?!x)y", look_around},
      {"(?<=a)b", look_around},
      {"(?<!a)b", look_around},
      {"(*pla:a)b", look_around},
      {"(*negative_lookbehind:a)b", look_around},
      {"(?(?=a)ab|cd)", look_around},
      {"(a)\\1", back_reference},
      {"(?<w>a)\\k<w>", back_reference},
      {"(?P<w>a)(?P=w)", back_reference},
      {"(a)\\g{-1}", back_reference},
      {"(a)(?(1)b|c)", back_reference},
      {"[(?=]x", ""},
      {"\\(?=x", ""},
      {"\\Q(?=\\Ex", ""},
      {"(?#(?=)x", ""},
      {"(?<name>a)b", ""},
      {"[]\\](?=]", ""},
  };
  for (const auto& c : cases) {
    auto matcher = build_search_matcher(c.pattern, pattern());
    if (c.expected.empty())
      EXPECT_TRUE(matcher.ok()) << c.pattern << ": " << matcher.error();
    else
      EXPECT_EQ(matcher.ok() ? std::string("accepted") : matcher.error(), c.expected) << c.pattern;
  }
}

TEST(Matcher, HostilePatternFailsInsteadOfHanging) {
  auto matcher = build_search_matcher("(a+)+$", pattern(true));
  ASSERT_TRUE(matcher.ok());
  // A run of n letters can be split among the repeats of "(a+)+" in 2^(n-1) ways, and the "b"
  // makes "$" fail for each of them. With 64 letters that is 2^63 splits, far beyond match_limit,
  // so the attempt has to end as failed and not as none.
  std::string text(64, 'a');
  text += "b";
  MatchSpan span;
  ASSERT_EQ(matcher->find(text, 0, false, span), FindOutcome::failed);
  EXPECT_NE(matcher->failure().find("too much backtracking"), std::string::npos) << matcher->failure();
}

TEST(Matcher, LineEndsIncludeCrlf) {
  auto matcher = build_search_matcher("b$", pattern(true));
  ASSERT_TRUE(matcher.ok());
  // The bytes are a0 b1 CR2 LF3 c4 b5 LF6. The first "b" matches only because "$" also holds
  // before a CR; with LF as the sole line end, just the span 5 to 6 would be found.
  EXPECT_EQ(all_matches(*matcher, "ab\r\ncb\n"), (std::vector<std::pair<std::size_t, std::size_t>>{{1, 2}, {5, 6}}));
  auto start = build_search_matcher("^c", pattern(true));
  ASSERT_TRUE(start.ok());
  EXPECT_EQ(all_matches(*start, "ab\r\ncb"), (std::vector<std::pair<std::size_t, std::size_t>>{{4, 5}}));
}

TEST(Matcher, CopiesMatchIndependently) {
  auto original = build_search_matcher("(\\w+)@", pattern(true));
  ASSERT_TRUE(original.ok());
  SearchMatcher copy = *original;
  MatchSpan first, second;
  ASSERT_EQ(original->find("ab@ cd@", 0, false, first), FindOutcome::found);
  // Both searches run before either group is read. If the copies shared their scratch space, this
  // second match would overwrite the first, and the original would report "cd" as its group. The
  // start, 4, is the "c" after the space.
  ASSERT_EQ(copy.find("ab@ cd@", 4, false, second), FindOutcome::found);
  EXPECT_EQ(*original->group("ab@ cd@", 1), "ab");
  EXPECT_EQ(*copy.group("ab@ cd@", 1), "cd");
}

// The fast path's case-insensitive rule rests on this: the only
// characters outside ASCII that match an ASCII character ignoring case are
// the Kelvin sign (for "k") and the long s (for "s").
TEST(Matcher, OnlyTwoCharactersOutsideAsciiFoldToAscii) {
  // The class holds each ASCII character and ignores case, so a one-character text matches it
  // exactly when that character folds to ASCII.
  auto ascii = build_search_matcher("[\\x{0}-\\x{7f}]", pattern());
  ASSERT_TRUE(ascii.ok());
  std::vector<char32_t> folding;
  for (char32_t code = 0x80; code < 0x110000; ++code) {
    // Surrogates have no valid UTF-8 form, and find requires valid subjects.
    if (code >= 0xD800 && code < 0xE000) continue;
    std::string text;
    if (code < 0x800) {
      text = {char(0xC0 | (code >> 6)), char(0x80 | (code & 0x3F))};
    } else if (code < 0x10000) {
      // For U+212A this gives E2 84 AA: the top 4 bits go into the first byte and 6 bits into each
      // of the two that follow.
      text = {char(0xE0 | (code >> 12)), char(0x80 | ((code >> 6) & 0x3F)), char(0x80 | (code & 0x3F))};
    } else {
      text = {char(0xF0 | (code >> 18)), char(0x80 | ((code >> 12) & 0x3F)), char(0x80 | ((code >> 6) & 0x3F)),
              char(0x80 | (code & 0x3F))};
    }
    MatchSpan span;
    if (ascii->find(text, 0, false, span) == FindOutcome::found) folding.push_back(code);
  }
  // The loop runs upwards, so the list is in code point order. The comparison is exact: an engine
  // whose Unicode tables folded one more character to ASCII would fail here, and the fast path's
  // rule would have to change before that engine could be used.
  EXPECT_EQ(folding, (std::vector<char32_t>{0x017F, 0x212A}));
  EXPECT_TRUE(matches("k", pattern(), "\u212A"));
  EXPECT_TRUE(matches("s", pattern(), "\u017F"));
}

// The fast path must report exactly the engine's matches; texts mix the
// characters where the two could part: other-case letters, the Kelvin and
// long-s signs, non-ASCII word characters, line ends and punctuation.
TEST(Matcher, LiteralFastPathGivesTheEnginesMatches) {
  const std::vector<std::string> alphabet = {"a", "A", "b", "B", "k", "K",  "\u212A", "s",  "S",  "\u017F", "_", " ",
                                             "é", "É", "1", ".", "(", "\r", "\n",     "\t", "日", "😀",      "ß", "ẞ"};
  const std::vector<std::string> queries = {"a",   "ab",    "Ab",   "ba b", "a.b", "k",    "ks",  "é",
                                            "éa",  "1a",    "(a",   "a(",   "_a",  "日a",  "😀a",  "A",
                                            "bab", "a b a", "ask",  "kab",  "a_s", "Ks.b", "sKa", "sks",
                                            "bsk", "k a",   "ssab", "saßb", "ẞa",  "aé",   "kéb", "ß"};
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 90);
  int fast_paths = 0;
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += alphabet[pick(random)];
    for (const auto& query : queries) {
      // Bit 0 of flags is case_sensitive and bit 1 is whole_word, so the four rounds cover each
      // combination.
      for (int flags = 0; flags < 4; ++flags) {
        MatcherOptions fast = literal(flags & 1, flags & 2);
        MatcherOptions engine = fast;
        engine.allow_literal_fast_path = false;
        auto with_fast_path = build_search_matcher(query, fast);
        auto engine_only = build_search_matcher(query, engine);
        ASSERT_TRUE(with_fast_path.ok() && engine_only.ok());
        // Adds 1 when the fast path was taken. The check after the loops needs the sum to be above
        // zero, since otherwise the engine would only have been compared with itself.
        fast_paths += with_fast_path->has_fast_path();
        auto expected = all_matches(*engine_only, text);
        ASSERT_EQ(all_matches(*with_fast_path, text), expected)
            << "query " << query << " flags " << flags << " text " << text;
        // Nothing is asked for when there is no match, because true may also mean that the answer
        // is not known.
        if (!expected.empty()) {
          ASSERT_TRUE(with_fast_path->may_match_bytes(text)) << query << " in " << text;
        }
        // Matches from every start position, as the walk resumes mid-text.
        for (std::size_t from = 1; from < text.size(); from += 7) {
          // A byte of the form 10xxxxxx continues a character, and a search must not start in the
          // middle of one.
          if ((static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) continue;
          MatchSpan a, b;
          // The start is passed as an offset and the text is not cut, so the word boundary test
          // still sees the character before it. In a cut text each start would look like the
          // beginning of the text.
          auto fast_outcome = with_fast_path->find(text, from, false, a);
          ASSERT_EQ(fast_outcome, engine_only->find(text, from, false, b));
          if (fast_outcome == FindOutcome::found) {
            ASSERT_EQ(std::make_pair(a.start, a.end), std::make_pair(b.start, b.end));
          }
        }
      }
    }
  }
  EXPECT_GT(fast_paths, 0);
}

TEST(Matcher, CaselessLiteralsOutsideAsciiGiveTheEnginesMatches) {
  // Occurrences of the ASCII run are passed over by the byte after them;
  // the texts hold the run followed by every kind of character.
  const std::vector<std::string> alphabet = {"s", "S", "\u017F", "t", "T", "r",      "a", "A", "ß", "ẞ", "e",
                                             "E", "é", "É",      "k", "K", "\u212A", "€", "x", " ", "\n"};
  // In "straße" the longest ASCII run is "stra". Ignoring case, the character after it may be "ß"
  // (C3 9F) or "ẞ" (E1 BA 9E), so a prefilter that knew only the byte C3 would miss "straẞe".
  const std::vector<std::string> queries = {"straße", "STRAẞE", "ſtraße", "aße",  "ßtra",  "stRaéE",  "taé",
                                            "ta€",    "aßk",    "sté",    "éast", "reé€a", "a\u212Aé"};
  std::mt19937 random(11);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 120);
  for (const auto& query : queries) {
    MatcherOptions engine = literal();
    engine.allow_literal_fast_path = false;
    auto with_prefilter = build_search_matcher(query, literal());
    auto engine_only = build_search_matcher(query, engine);
    ASSERT_TRUE(with_prefilter.ok() && engine_only.ok());
    // Checked for each query, as a query without the fast path would make the comparisons below
    // hold without testing anything.
    ASSERT_TRUE(with_prefilter->has_fast_path()) << query;
    for (int round = 0; round < 400; ++round) {
      std::string text;
      // Often the query itself with one character changed, so near misses
      // and matches are common.
      if (round % 2 == 0) {
        text = query + " " + query;
        // Picks a byte, then widens it to the whole character so that the text stays valid UTF-8.
        // In "straße straße" the first "ß" takes bytes 4 and 5: a pick of 5 steps back to 4, the
        // end becomes 6, and both bytes are replaced. One change can spoil only one of the two
        // copies, so a near miss often stands beside a full match.
        std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random);
        while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
        std::size_t end = at + 1;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        text.replace(at, end - at, alphabet[pick(random)]);
      }
      for (int n = length(random); n > 0; --n) text += alphabet[pick(random)];
      const auto expected = all_matches(*engine_only, text);
      ASSERT_EQ(all_matches(*with_prefilter, text), expected) << "query " << query << " text " << text;
      if (!expected.empty()) {
        ASSERT_TRUE(with_prefilter->may_match_bytes(text)) << query << " in " << text;
      }
      for (std::size_t from = 1; from < text.size(); from += 5) {
        if ((static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) continue;
        MatchSpan a, b;
        auto outcome = with_prefilter->find(text, from, false, a);
        ASSERT_EQ(outcome, engine_only->find(text, from, false, b)) << query << " from " << from << " in " << text;
        if (outcome == FindOutcome::found) {
          ASSERT_EQ(std::make_pair(a.start, a.end), std::make_pair(b.start, b.end));
        }
      }
    }
  }
}

TEST(Matcher, RequiredLiteralsAreReadOnlyWhereCertain) {
  // nullopt means that no literal is certain. That answer costs speed only, while a wrong literal
  // would pass over texts that do match. In "ab+c" the repeated "b" ends the run before it and is
  // left out, and of the equally long "a" and "c" the first is kept. An alternation outside
  // groups, an option for the whole pattern, "\\x41" and "\\Q" each give nullopt, but "(?i:x)yz"
  // keeps "yz" because the option ends with its group.
  struct Case {
    std::string pattern;
    std::optional<std::string> literal;
  } cases[] = {
      {"\\w+_unlock\\(&dev", "_unlock(&dev"},
      {"ab+c", "a"},
      {"abc?de", "ab"},
      {"(x|y)long|z", std::nullopt},
      {"(?i)abc", std::nullopt},
      {"[abc]xyz[d]", "xyz"},
      {"a.bcd", "bcd"},
      {"x\\.y", "x.y"},
      {"\\x41bc", std::nullopt},
      {"\\Qa.b\\E", std::nullopt},
      {"é+ab", "ab"},
      {"aé{2}b", "a"},
      {"(?#c)abc", std::nullopt},
      {"(*UTF)abc", std::nullopt},
      {"(?i:x)yz", "yz"},
      {"a{2}bc", "bc"},
      {"\\d+", std::nullopt},
      // A "\E" outside "\Q" changes nothing: the quantifier after it still
      // applies to the character before it.
      {"colou\\E?r", "colo"},
      {"x\\E{0,2}y", "y"},
      {"ab\\E\\Ecd", "abcd"},
      // "\Q…\E" inside a class quotes a "]".
      {"[\\Qx]\\E]abc", "abc"},
      // A "]" after the opener's "\E", "\Q\E" or "^" is a member.
      {"[\\E]x]abc", "abc"},
      {"[\\Q\\E]x]abc", "abc"},
      {"[^\\E]x]abc", "abc"},
      {"[\\E^\\Q\\E]x]abc", "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(required_literal(c.pattern), c.literal) << c.pattern;
}

TEST(Matcher, LeadingAtomsAreReadOnlyWhereCertain) {
  // The atom is what a match must begin with, once assertions such as "^" and "\\b" are passed
  // over. An optional first item gives none, as in "\\p{Greek}?x", which can begin with "x". In
  // "é\\Q[\\E|x]" the quoted "[" opens no class, so the "|" is a real alternation and a match can
  // also begin with "x".
  struct Case {
    std::string pattern;
    std::optional<std::string> atom;
  } cases[] = {
      {"\\p{Greek}+", "\\p{Greek}"},
      {"^\\b[α-ω]x", "[α-ω]"},
      {"\\pLa", "\\pL"},
      {"é+", "é"},
      {"\\p{Greek}?x", std::nullopt},
      {"\\p{Han}*", std::nullopt},
      {"[α-ω]{0,2}", std::nullopt},
      {"\\p{Greek}|a", std::nullopt},
      {"(?i)\\p{Greek}", std::nullopt},
      {"a\\p{Greek}", std::nullopt},
      {"é\\E?", std::nullopt},
      {"\\Eé+", "é"},
      {"é\\Q[\\E|x]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(leading_atom(c.pattern), c.atom) << c.pattern;
  for (bool case_sensitive : {true, false}) {
    auto greek = build_search_matcher("\\p{Greek}+", pattern(case_sensitive));
    ASSERT_TRUE(greek.ok());
    EXPECT_TRUE(greek->has_fast_path());
    // The Kelvin sign matches "k" ignoring case: it may start an ASCII match.
    auto kelvin = build_search_matcher("\u212A\\d", pattern(case_sensitive));
    ASSERT_TRUE(kelvin.ok());
    EXPECT_EQ(kelvin->has_fast_path(), case_sensitive);
    EXPECT_EQ(matches("\u212A\\d", pattern(case_sensitive), "k1"), !case_sensitive);
  }
}

// A pattern is line-local only when no match can hold a line end and no
// anchor depends on where the whole text starts or ends.
TEST(Matcher, LineLocalPatternsAreReadOnlyWhereCertain) {
  // False is the cautious answer, so a pattern may be refused here that would in fact stay on one
  // line. "\\W", "\\D", "[^x]" and "\\P{L}" take a line feed without naming it, and "\\A", "\\z"
  // and "\\Z" look at the ends of the whole text. In "[\\E]\\n]" the first "]" is a member, so the
  // class goes on and holds the "\\n".
  struct Case {
    std::string pattern;
    bool line_local;
  } cases[] = {
      {"[A-Z]{4,}_MAGIC\\b", true},
      {"\\w+_unlock\\(&dev", true},
      {"a.b", true},
      {"^ab$", true},
      {"\\p{Greek}+", true},
      {"(?i)abc", true},
      {"(?i:a)(?<name>b)(?:c|d)+", true},
      {"\\Qa.b\\E\\S\\d\\h\\N", true},
      {"[[:alpha:]_]\\t", true},
      {"a\\sb", false},
      {"a\\Wb", false},
      {"a\\Db", false},
      {"a[^x]b", false},
      {"[\\s]", false},
      {"[[:space:]]x", false},
      {"\\P{L}", false},
      {"\\p{Cc}", false},
      {"\\R", false},
      {"\\X", false},
      {"(?s)a.b", false},
      {"(?m)a$", false},
      {"(?x)a b", false},
      {"\\Aab", false},
      {"ab\\z", false},
      {"ab\\Z", false},
      {"a\\nb", false},
      {"a\\x0Ab", false},
      {"a\\012b", false},
      {"a\\N{U+0A}b", false},
      {"a\nb", false},
      {"\\Qa\nb\\E", false},
      {"(*CR)a", false},
      {"a(?R)?b", false},
      {"[\\E]\\n]", false},
  };
  for (const auto& c : cases) {
    // Letter case has no bearing on line ends, so both settings must give the same answer.
    for (bool case_sensitive : {true, false}) {
      auto matcher = build_search_matcher(c.pattern, pattern(case_sensitive));
      ASSERT_TRUE(matcher.ok()) << c.pattern << ": " << matcher.error();
      EXPECT_EQ(matcher->is_line_local(), c.line_local) << c.pattern;
    }
  }
}

// Patterns with a required literal must give the engine's matches.
TEST(Matcher, RequiredLiteralPrefilterGivesTheEnginesMatches) {
  const std::vector<std::string> alphabet = {"a",      "b", "c", "B", "k", "\u212A", "s",
                                             "\u017F", "_", " ", "é", "(", "\n"};
  // Some of these are picked to upset a scan for a literal. "ab\\Kc" reports a span that starts
  // after its "ab", "c\\s+a" can run across the line feed in the alphabet, and "\\x{212A}s" also
  // matches plain "ks" when case is ignored.
  const std::vector<std::string> patterns = {"a\\w+b", "ab+c",   "(a|b)ab",   "ab?c",     "a.b",    "\\(ab",
                                             "[ab]c_", "ab\\Kc", "é+a",       "a{2}b",    "k\\w*s", "\\bsab",
                                             "c\\s+a", "^ab",    "b a$",      "(?i:a)bc", "ks_",    "\\p{Latin}+",
                                             "é\\w",   "[éa]b",  "\\x{212A}s"};
  std::mt19937 random(11);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 60);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += alphabet[pick(random)];
    for (const auto& query : patterns) {
      for (int flags = 0; flags < 4; ++flags) {
        MatcherOptions fast = pattern(flags & 1, flags & 2);
        MatcherOptions engine = fast;
        engine.allow_literal_fast_path = false;
        auto with_prefilter = build_search_matcher(query, fast);
        auto engine_only = build_search_matcher(query, engine);
        ASSERT_TRUE(with_prefilter.ok() && engine_only.ok()) << query;
        ASSERT_EQ(all_matches(*with_prefilter, text), all_matches(*engine_only, text))
            << "pattern " << query << " flags " << flags << " text " << text;
      }
    }
  }
}

TEST(Matcher, StrayQuoteEndsAndQuotedClassMembers) {
  for (bool case_sensitive : {true, false}) {
    // The "\\E" closes nothing and is skipped, so the "?" makes the "u" optional. A prefilter that
    // asked for "colou" would pass over "color".
    EXPECT_TRUE(matches("colou\\E?r", pattern(case_sensitive), "color"));
    EXPECT_TRUE(matches("x\\E{0,2}y", pattern(case_sensitive), "y"));
    EXPECT_TRUE(matches("é\\E?x", pattern(case_sensitive), "x"));
    EXPECT_TRUE(matches("[\\Qx]\\E]abc", pattern(case_sensitive), "xabc"));
    auto matcher = build_search_matcher("é\\E?", pattern(case_sensitive));
    ASSERT_TRUE(matcher.ok());
    // The whole pattern is optional, so it has an empty match in any text, and a text without "é"
    // must not be ruled out.
    EXPECT_TRUE(matcher->may_match_bytes("plain ascii"));
  }
}

// A "]" right after a class opener and any "\E", "\Q\E" or "^" is a member
// of the class; the prefilters must read the class as the engine does.
TEST(Matcher, ClosingBracketAfterTheOpenersQuoteEndsIsAMember) {
  // A reader that closed the class at its first "]" would go on to demand "x]abc", which this text
  // does not contain, and would pass it over. Read rightly, "[\\E]x]abc" matches on the first two
  // lines and "[^\\E]x]abc" on the third.
  const std::string text = "]abc\nxabc\nyabc\n";
  const std::vector<std::string> patterns = {"[\\]x]abc",      "[\\E]x]abc",     "[\\Q\\E]x]abc", "[^\\E]x]abc",
                                             "[^\\Q\\E]x]abc", "[\\E^\\E]x]abc", "[\\E\\E]x]abc", "[\\Q\\E\\E]x]abc",
                                             "[\\E]x]",        "[\\E^]x]+abc|q"};
  for (const auto& query : patterns) {
    for (bool case_sensitive : {true, false}) {
      MatcherOptions fast = pattern(case_sensitive);
      MatcherOptions engine = fast;
      engine.allow_literal_fast_path = false;
      auto with_prefilters = build_search_matcher(query, fast);
      auto engine_only = build_search_matcher(query, engine);
      ASSERT_TRUE(with_prefilters.ok() && engine_only.ok()) << query;
      auto expected = all_matches(*engine_only, text);
      // Two empty lists would be equal as well, so the pattern must really match before the
      // comparison counts.
      EXPECT_FALSE(expected.empty()) << query;
      EXPECT_EQ(all_matches(*with_prefilters, text), expected) << query;
      EXPECT_TRUE(with_prefilters->may_match_bytes(text)) << query;
      // Each line is also searched alone, so that no other line can supply the text a prefilter
      // looks for.
      for (std::string_view line : {"]abc", "xabc"})
        EXPECT_EQ(all_matches(*with_prefilters, line), all_matches(*engine_only, line)) << query << " on " << line;
    }
  }
}

// "\c" takes the character after it, "]" and ")" included, in a class and
// outside one.
TEST(Matcher, ControlEscapeTakesTheNextCharacter) {
  // A control escape flips bit 0x40 of its character: "\\c]" is 0x5D turned into 0x1D, and "\\c)"
  // is 0x29 turned into 0x69, the letter "i". In "[a\\c]8qZ[d]" the "]" belongs to the escape, so
  // "8qZ[d" are members of one class, and "8qZ" is not a literal that a match must hold.
  const std::string text = "x]abc\nxabc\n\x1d\n8qZd\ni\n";
  const std::vector<std::string> patterns = {"[\\c]x]", "[a\\c]8qZ[d]", "(\\c))", "(\\c)|x)abc", "[^\\c]]x"};
  for (const auto& query : patterns) {
    for (bool case_sensitive : {true, false}) {
      MatcherOptions fast = pattern(case_sensitive);
      MatcherOptions engine = fast;
      engine.allow_literal_fast_path = false;
      auto with_prefilters = build_search_matcher(query, fast);
      auto engine_only = build_search_matcher(query, engine);
      ASSERT_TRUE(with_prefilters.ok() && engine_only.ok()) << query;
      auto expected = all_matches(*engine_only, text);
      EXPECT_FALSE(expected.empty()) << query;
      EXPECT_EQ(all_matches(*with_prefilters, text), expected) << query;
      for (std::string_view line : {"x]abc", "xabc", "\x1d", "8qZd", "i"}) {
        EXPECT_EQ(all_matches(*with_prefilters, line), all_matches(*engine_only, line)) << query << " on " << line;
        if (!all_matches(*engine_only, line).empty()) {
          EXPECT_TRUE(with_prefilters->may_match_bytes(line)) << query;
        }
      }
    }
  }
}

TEST(Matcher, InvalidUtf8QueriesAreRefusedWhereTheMatcherIsBuilt) {
  // A lone first byte, a three-byte character cut after two bytes, and a byte that never occurs in
  // UTF-8. Each is refused in both modes with the same reason; only the prefix differs.
  for (std::string query : {"\xC3", "ab\xE2\x82", "\xFFword"}) {
    auto literal_matcher = build_search_matcher(query, literal(false, true));
    ASSERT_FALSE(literal_matcher.ok());
    EXPECT_EQ(literal_matcher.error(), "Search failed: the query is not valid UTF-8");
    auto pattern_matcher = build_search_matcher(query, pattern(false, true));
    ASSERT_FALSE(pattern_matcher.ok());
    EXPECT_EQ(pattern_matcher.error(), "This pattern isn't valid: the query is not valid UTF-8");
  }
}

// Generated patterns mixing quoting, classes and quantifiers: the
// prefilters may only pass over texts the engine finds nothing in.
TEST(Matcher, PrefiltersAgreeWithTheEngineOnGeneratedPatterns) {
  // "\\E" is listed twice, which makes it twice as likely as the others, and stray ones are where
  // the reading of quantifiers and classes is hardest.
  const std::vector<std::string> tokens = {"a", "b",   "x",      "é",     "]",   "\\Q",    "\\E",  "\\E",  "[",   "[^",
                                           "?", "*",   "+",      "{0,2}", "{1}", "(",      ")",    "|",    ".",   "\\w",
                                           "-", "\\]", "\\p{L}", "^",     "$",   "\\Q\\E", "\\c]", "\\c)", "\\c["};
  // Holds the backslash, "Q" and "E" as plain text, and also 0x1D and "i", the characters that
  // "\\c]" and "\\c)" match.
  const std::vector<std::string> alphabet = {"a", "b", "x", "é", "]", "[",  "\\",   "Q",
                                             "E", "-", "{", "}", " ", "\n", "\x1d", "i"};
  std::mt19937 random(23);
  std::uniform_int_distribution<std::size_t> pick_token(0, tokens.size() - 1);
  std::uniform_int_distribution<std::size_t> pick_letter(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> pattern_length(1, 8);
  std::uniform_int_distribution<int> text_length(0, 12);
  int compiled = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string query;
    for (int n = pattern_length(random); n > 0; --n) query += tokens[pick_token(random)];
    for (bool case_sensitive : {true, false}) {
      MatcherOptions fast = pattern(case_sensitive);
      MatcherOptions engine = fast;
      engine.allow_literal_fast_path = false;
      auto engine_only = build_search_matcher(query, engine);
      // Many random token strings are not valid patterns or are refused, and these are skipped.
      // Once the engine-only build succeeds, the build with prefilters has to succeed too.
      if (!engine_only.ok()) continue;
      auto with_prefilters = build_search_matcher(query, fast);
      ASSERT_TRUE(with_prefilters.ok()) << query;
      ++compiled;
      for (int sample = 0; sample < 12; ++sample) {
        std::string text;
        for (int n = text_length(random); n > 0; --n) text += alphabet[pick_letter(random)];
        auto expected = all_matches(*engine_only, text);
        ASSERT_EQ(all_matches(*with_prefilters, text), expected) << "pattern " << query << " text " << text;
        if (!expected.empty()) {
          ASSERT_TRUE(with_prefilters->may_match_bytes(text)) << "pattern " << query << " text " << text;
        }
      }
    }
  }
  // At most 6000 builds are possible, 3000 rounds with two case settings. The floor keeps the test
  // from passing when nearly all patterns were skipped.
  EXPECT_GT(compiled, 1000);
}

TEST(Matcher, LongTextsUseTheBlockScanCorrectly) {
  std::string text(5000, 'x');
  // "Foo" fills bytes 4093 to 4095 and so ends exactly at 4096, a multiple of 64; the other one
  // starts at 17, just past a 16-byte edge. Both replace three bytes by three, so the length stays
  // 5000.
  text.replace(4093, 3, "Foo");
  text.replace(17, 3, "fOO");
  for (bool case_sensitive : {false, true}) {
    auto matcher = build_search_matcher("foo", literal(case_sensitive));
    ASSERT_TRUE(matcher.ok());
    ASSERT_TRUE(matcher->has_fast_path());
    auto found = all_matches(*matcher, text);
    // The text holds "Foo" and "fOO" but never "foo", so a search that respects case finds
    // nothing.
    if (case_sensitive)
      EXPECT_TRUE(found.empty());
    else
      EXPECT_EQ(found, (std::vector<std::pair<std::size_t, std::size_t>>{{17, 20}, {4093, 4096}}));
  }
  auto tail = build_search_matcher("xy", literal(true));
  ASSERT_TRUE(tail.ok());
  // The only "xy" starts at the last "x", index 4999. The 5001 bytes leave 9 over after the last
  // full 16- or 64-byte block, so the match lies wholly in that tail.
  EXPECT_EQ(all_matches(*tail, text + "y"), (std::vector<std::pair<std::size_t, std::size_t>>{{4999, 5001}}));

  // A caseless query outside ASCII scans for the bytes after its ASCII run;
  // its occurrences and decoys ("é" after other letters, "ß" after "x") sit
  // on both sides of the 16- and 64-byte block edges.
  MatcherOptions engine = literal();
  engine.allow_literal_fast_path = false;
  auto with_prefilter = build_search_matcher("straße", literal());
  auto engine_only = build_search_matcher("straße", engine);
  ASSERT_TRUE(with_prefilter.ok() && engine_only.ok());
  // The "ß" starts 4 bytes after `at`. With 12, 60 and 124 its first byte lands on 16, 64 and 128;
  // with 11, 59 and 123 the edge falls between its two bytes.
  for (std::size_t at : {0, 1, 10, 11, 12, 58, 59, 60, 61, 62, 63, 64, 65, 123, 124, 125, 126, 127, 128, 129, 190}) {
    std::string long_text(300, 'x');
    // "STRAßE" is 7 bytes long, as "ß" takes two, so the replacement keeps the length and the
    // decoys below stay at their offsets.
    long_text.replace(at, 7, "STRAßE");
    long_text.replace(250, 3, "xß");
    long_text.replace(200, 3, "eé");
    long_text += "\nstraẞe";
    auto expected = all_matches(*engine_only, long_text);
    // One match is the word placed at `at`, the other the "straẞe" after the line feed.
    EXPECT_EQ(expected.size(), 2u) << at;
    EXPECT_EQ(all_matches(*with_prefilter, long_text), expected) << "at " << at;
    EXPECT_TRUE(with_prefilter->may_match_bytes(long_text.substr(0, 240))) << at;
    // The piece runs from just after the word up to byte 207, so it holds only "x" and the decoy
    // "eé". That "é" begins with C3 just as "ß" does, so the first byte alone must not count as a
    // possible match; the ASCII run before it has to be checked too.
    EXPECT_FALSE(with_prefilter->may_match_bytes(long_text.substr(at + 7, 200 - at))) << at;
  }
}

TEST(Matcher, LineFeedsAreCountedAcrossBlockEdges) {
  for (std::size_t size : {0, 1, 31, 32, 33, 63, 64, 65, 1000}) {
    std::string text(size, 'a');
    std::size_t expected = 0;
    // Puts a line feed at 0, 3, 6 and so on, so the sizes around 32 and 64 have them on varying
    // sides of the block edges.
    for (std::size_t at = 0; at < size; at += 3) {
      text[at] = '\n';
      ++expected;
    }
    if (size > 0) text.back() = '\n';
    // The last byte was made a line feed above and adds one only if the loop had not reached it.
    // For size 32 the last index is 31, so 11 becomes 12; for size 64 it is 63, a multiple of 3
    // that is already counted. The test for zero comes first because size - 1 would wrap around.
    expected += size > 0 && (size - 1) % 3 != 0;
    EXPECT_EQ(count_line_feeds(text), expected) << size;
    // Counting from the middle starts the scan at another address and with another length; for
    // size 31 it begins at byte 15. The expected value comes from std::count, as the sum above
    // covers the whole text only.
    EXPECT_EQ(
        count_line_feeds(std::string_view(text).substr(size / 2)),
        static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(size / 2), text.end(), '\n')))
        << size;
  }
}

}  // namespace
}  // namespace tovrane::search
