// UTF-8 as every module reads it: one validator, one lossy decoder and one
// streaming decoder, all built on the same sequence rules.
//
// Rules:
// - A valid sequence is a shortest form of a scalar value: no overlong
//   forms (C0, C1, E0 80-9F, F0 80-8F), no surrogates (ED A0-BF), nothing
//   above U+10FFFF (F4 90-BF, F5-FF).
// - Invalid bytes become U+FFFD, one per maximal subpart: the longest run
//   that starts a valid sequence and could still be completed, or a single
//   byte when none starts there (as Unicode recommends). So "end" F0 9F
//   gives "end" and one U+FFFD.
// - The streaming decoder holds back a cut-off sequence at the end of a
//   chunk until the next chunk completes or breaks it; at the end of the
//   stream what is still held back is one maximal subpart.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovrane::text {

inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// What starts at text[at] (at < text.size()): a valid sequence of `length`
// bytes, or an invalid maximal subpart of `length` bytes (at least one).
// `truncated` marks a subpart that is a valid sequence cut off by the end
// of the text.
struct Utf8Sequence {
  std::size_t length = 0;
  bool valid = false;
  bool truncated = false;
};
Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at);

// ASCII runs are checked sixteen bytes at a time: file contents are mostly
// ASCII and the search calls this on every file it reads.
bool is_valid_utf8(std::string_view bytes);

// The bytes with every maximal invalid subpart replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Decodes a byte stream in chunks: answers what can be decoded now and
// keeps a cut-off trailing sequence in pending for the next chunk. With
// final set, nothing is kept back.
std::string take_utf8(std::string& pending, std::string_view more, bool final);

}  // namespace tovrane::text
