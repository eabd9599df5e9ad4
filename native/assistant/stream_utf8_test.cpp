// The incremental decoder: chunk splits, the pending tail and the failure's
// position, against one table of byte streams.
#include "assistant/stream_utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrane::assistant {
namespace {

// One byte stream and what the decoder should make of it. The vectors chunks and texts are read by
// the same index, so they need equal lengths. An empty failure means every chunk must decode.
struct Case {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> texts;  // text taken after each chunk
  std::string pending_after;       // pending after the last chunk
  std::string failure;             // describe() of a failure at the last chunk
};

TEST(StreamUtf8, DecodesChunkByChunk) {
  // In the last case "A" is a literal of its own, because a hex escape takes in every hex digit
  // after it and would swallow the letter.
  const Case cases[] = {
      {"ascii", {"hello", " world"}, {"hello", " world"}, "", ""},
      {"euro split after its first byte", {"a\xE2", "\x82\xAC b"}, {"a", "\xE2\x82\xAC b"}, "", ""},
      {"only the first bytes of a character", {"\xE2\x82", "\xAC"}, {"", "\xE2\x82\xAC"}, "", ""},
      {"four-byte character over three chunks", {"\xF0\x9F", "\x9A", "\x80!"}, {"", "", "\xF0\x9F\x9A\x80!"}, "", ""},
      {"incomplete tail kept", {"x\xF0\x9F\x9A"}, {"x"}, "\xF0\x9F\x9A", ""},
      {"stray 0xFF mid-chunk: no text of that chunk",
       {"ok\xFFrest"},
       {""},
       "",
       "invalid utf-8 sequence of 1 bytes from index 2"},
      {"bad continuation of a split sequence counts from pending",
       {"ab\xE2", "\x82Z"},
       {"ab", ""},
       "",
       "invalid utf-8 sequence of 2 bytes from index 0"},
      {"overlong lead", {"\xC0\x80"}, {""}, "", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"surrogate", {"a\xED\xA0\x80"}, {""}, "", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"above U+10FFFF", {"\xF4\x90\x80\x80"}, {""}, "", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"lone continuation", {"\x80"}, {""}, "", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"three-byte prefix then ASCII",
       {"\xF0\x9F\x9A"
        "A"},
       {""},
       "",
       "invalid utf-8 sequence of 3 bytes from index 0"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Lives across the chunks of one case but starts empty for each. In the bad continuation case,
    // E2 is left over from the first chunk, so the second is checked as E2 82 5A, which gives
    // index 0 and length 2.
    std::string pending;
    for (std::size_t i = 0; i < test.chunks.size(); ++i) {
      DecodedChunk decoded = decode_utf8_chunk(pending, test.chunks[i]);
      EXPECT_EQ(decoded.text, test.texts[i]) << "chunk " << i;
      bool last = i + 1 == test.chunks.size();
      if (last && !test.failure.empty()) {
        // ASSERT leaves the test here, so the next line never reads an empty optional.
        ASSERT_TRUE(decoded.invalid.has_value());
        EXPECT_EQ(decoded.invalid->describe(), test.failure);
      } else {
        EXPECT_FALSE(decoded.invalid.has_value()) << "chunk " << i;
      }
    }
    // After a failure the decoder leaves the rejected bytes in pending, so the tail is compared
    // only for streams that decode.
    if (test.failure.empty()) {
      EXPECT_EQ(pending, test.pending_after);
    }
  }
}

}  // namespace
}  // namespace tovrane::assistant
