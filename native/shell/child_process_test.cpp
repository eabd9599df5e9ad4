// Output chunks turned into text: a character split between chunks comes out
// whole once its last byte arrives; bytes that can never form one become
// U+FFFD, also an incomplete character at the very end. The validity check
// follows the same rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/child_process.hpp"

namespace tovrane::shell {
namespace {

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
      {{"end\xF0\x9F"}, "end" + replacement + replacement, "end"},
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
}  // namespace tovrane::shell
