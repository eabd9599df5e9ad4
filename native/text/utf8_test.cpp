// One table of byte sequences behind the validator, the lossy decoder and
// the streaming decoder: each case names its lossy text, and validity and
// streaming (in every split into two chunks, and byte by byte) must agree
// with it.
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrane::text {
namespace {

const std::string R(replacement_character);

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::string lossy;
};

const std::vector<Utf8Case>& utf8_cases() {
  static const std::vector<Utf8Case> cases = {
      {"empty", "", ""},
      {"ascii", "plain text", "plain text"},
      {"long ascii run past the fast path", std::string(40, 'a') + "\xC3\xA9" + std::string(20, 'b'),
       std::string(40, 'a') + "\xC3\xA9" + std::string(20, 'b')},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"smallest of each length", std::string("\x00", 1) + "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80",
       std::string("\x00", 1) + "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80"},
      {"largest of each length", "\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
       "\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
      {"around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", "\xED\x9F\xBF\xEE\x80\x80"},
      // Truncated: a cut-off sequence is one maximal subpart.
      {"four bytes cut after two at the end", "end\xF0\x9F", "end" + R},
      {"four bytes cut after three at the end", "end\xF0\x9F\x98", "end" + R},
      {"three bytes cut before a letter", "a\xE2\x82z", "a" + R + "z"},
      {"two bytes cut before a letter",
       "a\xC3"
       "b",
       "a" + R + "b"},
      {"lone lead at the end", "x\xC3", "x" + R},
      // Overlong forms: the lead cannot start a valid sequence with that second byte.
      {"overlong two bytes", "\xC0\x80", R + R},
      {"overlong two bytes, C1", "\xC1\xBF", R + R},
      {"overlong three bytes", "\xE0\x80\xAF", R + R + R},
      {"overlong four bytes", "\xF0\x80\x80\xAF", R + R + R + R},
      // Surrogates.
      {"high surrogate", "\xED\xA0\x80", R + R + R},
      {"low surrogate", "\xED\xBF\xBF", R + R + R},
      {"surrogate pair in CESU form", "\xED\xA0\xBD\xED\xB8\x80", R + R + R + R + R + R},
      // Out of range.
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"F5 lead", "\xF5\x80\x80\x80", R + R + R + R},
      {"FF byte",
       "a\xFF"
       "b",
       "a" + R + "b"},
      {"FE and FF", "\xFE\xFF", R + R},
      // Continuation bytes without a lead, and leads without continuations.
      {"lone continuation", "\x80", R},
      {"continuations in a row", "\x80\xBF\x80", R + R + R},
      {"too many continuations", "\xC3\xA9\xA9", "\xC3\xA9" + R},
      {"lead followed by a lead", "\xE2\xE2\x82\xAC", R + "\xE2\x82\xAC"},
      {"Latin-1 byte inside a word", "caf\xE9!", "caf" + R + "!"},
      {"cut three bytes then a stray continuation",
       "\xE2\x82"
       "A\x80",
       R + "A" + R},
      {"overlong slash", "\xC0\xAF", R + R},
      {"Unicode's example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
  };
  return cases;
}

TEST(Utf8Test, ValidatorAndLossyDecoderFollowTheTable) {
  for (const auto& test : utf8_cases()) {
    EXPECT_EQ(lossy_utf8(test.bytes), test.lossy) << test.name;
    EXPECT_EQ(is_valid_utf8(test.bytes), test.bytes == test.lossy) << test.name;
    // Behind a long ASCII run the validator's fast path must hand over to
    // the sequence check at the right byte.
    const std::string padded = std::string(33, 'p') + test.bytes;
    EXPECT_EQ(is_valid_utf8(padded), test.bytes == test.lossy) << test.name << " (padded)";
  }
}

TEST(Utf8Test, StreamingDecoderGivesTheLossyTextWhereverTheChunksSplit) {
  for (const auto& test : utf8_cases()) {
    for (std::size_t split = 0; split <= test.bytes.size(); ++split) {
      std::string pending;
      std::string text = take_utf8(pending, std::string_view(test.bytes).substr(0, split), false);
      text += take_utf8(pending, std::string_view(test.bytes).substr(split), false);
      text += take_utf8(pending, {}, true);
      EXPECT_EQ(text, test.lossy) << test.name << " split at " << split;
      EXPECT_TRUE(pending.empty()) << test.name;
    }
    std::string pending, text;
    for (char byte : test.bytes) text += take_utf8(pending, std::string_view(&byte, 1), false);
    text += take_utf8(pending, {}, true);
    EXPECT_EQ(text, test.lossy) << test.name << " byte by byte";
  }
}

// Only a sequence the next chunk could still complete is held back; what
// can never complete is replaced at once.
TEST(Utf8Test, StreamingDecoderHoldsBackOnlyCompletableEnds) {
  struct Case {
    std::string chunk;
    std::string now;
    std::string held;
  };
  const std::vector<Case> cases = {
      {"end\xF0\x9F", "end", "\xF0\x9F"}, {"h\xC3", "h", "\xC3"},  {"a\xFF", "a" + R, ""},
      {"a\xED\xA0", "a" + R + R, ""},     {"\xF4\x90", R + R, ""}, {"\xC0", R, ""},
  };
  for (const auto& test : cases) {
    std::string pending;
    EXPECT_EQ(take_utf8(pending, test.chunk, false), test.now) << test.chunk;
    EXPECT_EQ(pending, test.held) << test.chunk;
  }
}

TEST(Utf8Test, SequenceAtTellsValidCutOffAndBrokenApart) {
  EXPECT_EQ(utf8_sequence_at("\xF0\x9F\x98\x80", 0).length, 4u);
  EXPECT_TRUE(utf8_sequence_at("\xF0\x9F\x98\x80", 0).valid);
  const Utf8Sequence cut = utf8_sequence_at("\xF0\x9F\x98", 0);
  EXPECT_FALSE(cut.valid);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.length, 3u);
  const Utf8Sequence broken = utf8_sequence_at(
      "\xF0\x9F"
      "a",
      0);
  EXPECT_FALSE(broken.valid);
  EXPECT_FALSE(broken.truncated);
  EXPECT_EQ(broken.length, 2u);
}

// Output chunks turned into text: a character split between chunks comes out
// whole once its last byte arrives; bytes that can never form one become
// U+FFFD, also an incomplete character at the very end. The validity check
// follows the same rules.
TEST(TakeUtf8Test, ChunksBecomeTextWithSplitCharactersJoined) {
  struct Case {
    std::vector<std::string> chunks;
    std::string text;  // everything decoded, the final flush included
    std::string before_flush;
  };
  const std::string replacement = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {{"plain"}, "plain", "plain"},
      {{"h\xC3", "\xA9llo"}, "h\xC3\xA9llo", "h\xC3\xA9llo"},
      {{"\xE2", "\x82", "\xAC!"}, "\xE2\x82\xAC!", "\xE2\x82\xAC!"},
      {{"a\xFF", "b"}, "a" + replacement + "b", "a" + replacement + "b"},
      {{"a\xC3", "b"}, "a" + replacement + "b", "a" + replacement + "b"},
      {{"end\xF0\x9F"}, "end" + replacement, "end"},
      {{"\xC0\x80", "\xED\xA0\x80"},
       replacement + replacement + replacement + replacement + replacement,
       replacement + replacement + replacement + replacement + replacement},
  };
  for (const auto& test : cases) {
    std::string pending, text, bytes;
    for (const auto& chunk : test.chunks) {
      text += take_utf8(pending, chunk, false);
      bytes += chunk;
    }
    // Valid exactly when decoding had nothing to replace.
    EXPECT_EQ(is_valid_utf8(bytes), test.text == bytes) << test.text;
    EXPECT_EQ(text, test.before_flush) << test.text;
    text += take_utf8(pending, {}, true);
    EXPECT_EQ(text, test.text);
    EXPECT_TRUE(pending.empty());
  }
}

}  // namespace
}  // namespace tovrane::text
