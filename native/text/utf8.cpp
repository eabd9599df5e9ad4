// UTF-8 sequences, validation and decoding; rules in utf8.hpp.
#include "text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace tovrane::text {

Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t index) { return static_cast<std::uint8_t>(text[index]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return {1, true, false};
  std::size_t length;
  std::uint8_t low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {1, false, false};
  }
  for (std::size_t index = 1; index < length; ++index) {
    if (at + index >= text.size()) return {index, false, true};
    const std::uint8_t next = byte(at + index);
    if (next < (index == 1 ? low : 0x80) || next > (index == 1 ? high : 0xBF)) return {index, false, false};
  }
  return {length, true, false};
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t index = 0;
  while (index < size) {
    if (index + 16 <= size) {
      std::uint64_t first, second;
      std::memcpy(&first, data + index, 8);
      std::memcpy(&second, data + index + 8, 8);
      if (((first | second) & 0x8080808080808080ull) == 0) {
        index += 16;
        continue;
      }
    }
    const unsigned char lead = data[index];
    if (lead < 0x80) {
      ++index;
      continue;
    }
    // The bounds of utf8_sequence_at, checked in place: this loop is hot.
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (index + length > size) return false;
    if (data[index + 1] < low || data[index + 1] > high) return false;
    for (std::size_t next = 2; next < length; ++next)
      if ((data[index + next] & 0xC0) != 0x80) return false;
    index += length;
  }
  return true;
}

namespace {

// Decodes input into out; answers where decoding stopped, which is before
// a cut-off trailing sequence unless final is set.
std::size_t decode_into(std::string_view input, bool final, std::string& out) {
  std::size_t index = 0;
  std::size_t copied_up_to = 0;  // valid runs are copied in one piece
  while (index < input.size()) {
    if (static_cast<unsigned char>(input[index]) < 0x80) {
      ++index;
      continue;
    }
    const Utf8Sequence sequence = utf8_sequence_at(input, index);
    if (sequence.valid) {
      index += sequence.length;
      continue;
    }
    out.append(input.substr(copied_up_to, index - copied_up_to));
    if (sequence.truncated && !final) return index;
    out.append(replacement_character);
    index += sequence.length;
    copied_up_to = index;
  }
  out.append(input.substr(copied_up_to));
  return input.size();
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  decode_into(bytes, true, out);
  return out;
}

std::string take_utf8(std::string& pending, std::string_view more, bool final) {
  // Most chunks leave nothing pending: they are decoded where they are,
  // without being copied into pending first.
  std::string joined;
  std::string_view input = more;
  if (!pending.empty()) {
    joined = std::move(pending);
    joined.append(more);
    input = joined;
  }
  std::string text;
  text.reserve(input.size());
  const std::size_t decoded = decode_into(input, final, text);
  pending.assign(input.substr(decoded));
  return text;
}

}  // namespace tovrane::text
