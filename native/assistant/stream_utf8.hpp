// Incremental UTF-8 decoding of a byte stream that arrives in chunks.
//
// The pending buffer holds the bytes not yet handed on: at most the three
// first bytes of a character that the next chunk may complete. Each chunk
// is appended to it and the longest valid text is taken:
// - all valid: everything is text, nothing stays pending;
// - ends inside a character more bytes could complete: the valid text is
//   taken, the incomplete tail stays pending;
// - a sequence that can never become valid: nothing is taken, not even the
//   valid text before it (the stream ends there and no text of that chunk
//   goes out), and the failure names the bad sequence's length and its
//   index, counted from the start of pending plus chunk.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane::assistant {

struct InvalidUtf8Sequence {
  std::size_t index = 0;
  std::size_t length = 0;
  // "invalid utf-8 sequence of {length} bytes from index {index}"
  std::string describe() const;
};

struct DecodedChunk {
  std::string text;
  std::optional<InvalidUtf8Sequence> invalid;
};

DecodedChunk decode_utf8_chunk(std::string& pending, std::string_view chunk);

}  // namespace tovrane::assistant
