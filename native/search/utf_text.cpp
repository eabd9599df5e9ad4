/*
 * Decodes, counts and classifies characters of UTF-8 text held in string views. next_character is
 * the one decoder; stepping backwards and finding a byte offset are built on it, while the length
 * functions only look at each byte's top bits. Apart from a processor test remembered after its
 * first use, no state is kept between calls.
 */
#include "search/utf_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <unicode/uchar.h>

namespace tovrane::search {

// The lead byte alone decides the length, and neither bounds nor continuation bytes are checked,
// so index must stand on the first byte of a character in valid text. For "é", bytes C3 A9, this
// gives (0x03 << 6) | 0x29 = 0xE9 and moves index by 2.
char32_t next_character(std::string_view text, std::size_t& index) {
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  unsigned char lead = byte(index);
  if (lead < 0x80) {
    ++index;
    return lead;
  }
  if (lead < 0xE0) {
    char32_t value = ((lead & 0x1Fu) << 6) | (byte(index + 1) & 0x3Fu);
    index += 2;
    return value;
  }
  if (lead < 0xF0) {
    char32_t value = ((lead & 0x0Fu) << 12) | ((byte(index + 1) & 0x3Fu) << 6) | (byte(index + 2) & 0x3Fu);
    index += 3;
    return value;
  }
  char32_t value = ((lead & 0x07u) << 18) | ((byte(index + 1) & 0x3Fu) << 12) | ((byte(index + 2) & 0x3Fu) << 6) |
                   (byte(index + 3) & 0x3Fu);
  index += 4;
  return value;
}

// Needs index above 0, since the first step subtracts one. It walks back over continuation bytes
// to the lead byte and decodes from there.
char32_t previous_character(std::string_view text, std::size_t& index) {
  std::size_t start = index - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  // A copy takes the forward move, so that index can end on the character's first byte.
  std::size_t cursor = start;
  char32_t value = next_character(text, cursor);
  index = start;
  return value;
}

namespace {

#if defined(__x86_64__)
// Counts from `index` in steps of 32 bytes; leaves index where it stopped.
__attribute__((target("avx2,popcnt"))) std::size_t count_line_feeds_wide(std::string_view bytes, std::size_t& index) {
  const __m256i line_feed = _mm256_set1_epi8('\n');
  std::size_t count = 0;
  for (; index + 32 <= bytes.size(); index += 32) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes.data() + index));
    // The comparison leaves one mask bit per matching byte, so the number of set bits is the
    // number of line feeds in the block.
    count += static_cast<std::size_t>(
        __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, line_feed)))));
  }
  return count;
}
#endif

}  // namespace

std::size_t count_line_feeds(std::string_view bytes) {
  std::size_t index = 0;
  std::size_t count = 0;
#if defined(__x86_64__)
  // Tested once per process; the wide version holds instructions that a processor without these
  // features cannot execute.
  static const bool has_wide_scan = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  if (has_wide_scan) count = count_line_feeds_wide(bytes, index);
#endif
  // Counts what the wide scan left over, at most 31 bytes, or the whole text when it did not run.
  return count +
         static_cast<std::size_t>(std::count(bytes.begin() + static_cast<std::ptrdiff_t>(index), bytes.end(), '\n'));
}

bool is_ascii_text(std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t index = 0;
  std::uint64_t seen = 0;
  for (; index + 32 <= bytes.size(); index += 32) {
    std::uint64_t words[4];
    std::memcpy(words, data + index, 32);
    // A high bit in any of the 32 bytes survives the OR, so one test covers the block. A text of
    // 70 bytes takes two blocks, then 6 single bytes.
    seen |= words[0] | words[1] | words[2] | words[3];
    if ((seen & 0x8080808080808080ull) != 0) return false;
  }
  for (; index < bytes.size(); ++index)
    if (static_cast<unsigned char>(data[index]) >= 0x80) return false;
  return (seen & 0x8080808080808080ull) == 0;
}

// For "a€😀", 8 bytes, this gives 1 + 1 + 2 = 4, where character_count gives 3.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // Every lead byte opens one unit; a four-byte lead opens a second.
    units += (byte & 0xC0) != 0x80;
    units += byte >= 0xF0;
  }
  return units;
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// For "aé€", 2 characters end at byte 3, and asking for 9 gives the whole length, 6.
std::size_t byte_offset_of_character(std::string_view text, std::size_t characters) {
  std::size_t index = 0;
  while (characters > 0 && index < text.size()) {
    next_character(text, index);
    --characters;
  }
  return index;
}

bool is_word_character(char32_t character) {
  if (character < 0x80)
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
           (character >= '0' && character <= '9') || character == '_';
  if (u_isUAlphabetic(static_cast<UChar32>(character))) return true;
  // Digits and other numbers are not all alphabetic by Unicode's property, so "²", an other
  // number, is accepted through its category.
  auto category = u_charType(static_cast<UChar32>(character));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

}  // namespace tovrane::search
