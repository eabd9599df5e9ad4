/*
 * Tells whether a code point is white space and narrows a UTF-8 view from both ends. The trims
 * decode one sequence at a time and move their bound only past decoded white space. The leading
 * pass runs first, so text of white space alone ends as an empty view.
 */
#include "text/white_space.hpp"

#include <unicode/uchar.h>

#include <optional>

#include "text/utf8.hpp"

namespace tovrane::text {

namespace {

// The code point of the valid sequence starting at `at`, or nothing.
std::optional<char32_t> code_point_at(std::string_view text, std::size_t at, std::size_t& length) {
  const Utf8Sequence sequence = utf8_sequence_at(text, at);
  if (!sequence.valid) return std::nullopt;
  length = sequence.length;
  const auto lead = static_cast<unsigned char>(text[at]);
  if (length == 1) return lead;
  // The mask keeps the lead's payload: for C2 A0 it is 0x1F, giving 0x02, then (0x02 << 6) | 0x20
  // = 0xA0.
  char32_t code = lead & (0x7F >> length);
  for (std::size_t index = 1; index < length; ++index) code = (code << 6) | (text[at + index] & 0x3F);
  return code;
}

}  // namespace

bool is_white_space(char32_t character) {
  if (character < 0x80) return character == ' ' || (character >= 0x09 && character <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(character));
}

std::string_view trim_trailing_white_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t length = 0;
    auto code = code_point_at(text, start, length);
    // In C2 A0 80 the step back reaches C2, whose sequence ends before end, so the stray 80 stops
    // the trim.
    if (!code || start + length != end || !is_white_space(*code)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t length = 0;
    auto code = code_point_at(text, start, length);
    if (!code || !is_white_space(*code)) break;
    start += length;
  }
  return trim_trailing_white_space(text.substr(start));
}

}  // namespace tovrane::text
