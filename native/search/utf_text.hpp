// Text helpers the search works with. Texts are UTF-8 and, unless a
// function says otherwise, valid; a "character" is a Unicode scalar value.
// Positions shown to the interface are UTF-16 code units: one per character
// up to U+FFFF, two above it. A word character is Unicode alphabetic or numeric, or "_".
#pragma once

#include <cstddef>
#include <string_view>

namespace tovrane::search {

// Decodes the character starting at text[index] and moves index past it.
char32_t next_character(std::string_view text, std::size_t& index);
// Decodes the character ending just before text[index] and moves index to
// its first byte.
char32_t previous_character(std::string_view text, std::size_t& index);

bool is_ascii_text(std::string_view bytes);

// The number of "\n" bytes: every line of every large file searched is
// counted, so this compares 32 bytes at a time where the processor can.
std::size_t count_line_feeds(std::string_view bytes);

// UTF-16 code units of the bytes of a valid UTF-8 text.
std::size_t utf16_length(std::string_view text);
std::size_t character_count(std::string_view text);
// Byte offset of the first `characters` characters (the whole length when
// the text is shorter).
std::size_t byte_offset_of_character(std::string_view text, std::size_t characters);

bool is_word_character(char32_t character);

}  // namespace tovrane::search
