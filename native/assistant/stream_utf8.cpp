#include "assistant/stream_utf8.hpp"

#include "text/utf8.hpp"

namespace tovrane::assistant {

namespace {

struct Utf8Prefix {
  std::size_t valid_length = 0;
  // 0: valid up to the end, or cut off inside a character more bytes could
  // complete; otherwise the bad sequence's length.
  std::size_t error_length = 0;
};

Utf8Prefix valid_utf8_prefix(std::string_view bytes) {
  // Nearly every chunk is whole: the validator's ASCII fast path decides.
  if (text::is_valid_utf8(bytes)) return {bytes.size(), 0};
  std::size_t at = 0;
  while (at < bytes.size()) {
    text::Utf8Sequence sequence = text::utf8_sequence_at(bytes, at);
    if (!sequence.valid) return {at, sequence.truncated ? 0 : sequence.length};
    at += sequence.length;
  }
  return {at, 0};
}

}  // namespace

std::string InvalidUtf8Sequence::describe() const {
  return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " + std::to_string(index);
}

DecodedChunk decode_utf8_chunk(std::string& pending, std::string_view chunk) {
  DecodedChunk decoded;
  // Most chunks find nothing pending and are checked where they lie.
  std::string joined;
  std::string_view input = chunk;
  if (!pending.empty()) {
    joined = std::move(pending);
    joined.append(chunk);
    input = joined;
  }
  Utf8Prefix prefix = valid_utf8_prefix(input);
  if (prefix.error_length != 0) {
    // Nothing is consumed.
    pending.assign(input);
    decoded.invalid = InvalidUtf8Sequence{prefix.valid_length, prefix.error_length};
    return decoded;
  }
  decoded.text.assign(input.substr(0, prefix.valid_length));
  std::string tail(input.substr(prefix.valid_length));
  pending = std::move(tail);
  return decoded;
}

}  // namespace tovrane::assistant
