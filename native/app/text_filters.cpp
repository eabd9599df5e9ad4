/*
 * Cuts text into UTF-8 characters and rebuilds it with some dropped or escaped. The public filters
 * hand each_char a visitor that appends to the output and answers whether to go on, so reading
 * ends once the count is reached. Three of them share keep_if and differ only in their predicate,
 * while escape_control_chars has its own visitor.
 */
#include "app/text_filters.hpp"

#include <functional>

#include "text/utf8.hpp"

namespace tovrane::app {

namespace {

// Calls visit(character bytes) for each character (U+FFFD for an invalid
// subpart); stops when it answers false.
void each_char(std::string_view text, const std::function<bool(std::string_view)>& visit) {
  for (std::size_t at = 0; at < text.size();) {
    auto sequence = text::utf8_sequence_at(text, at);
    std::string_view piece = sequence.valid ? text.substr(at, sequence.length) : text::replacement_character;
    // Advances by the sequence length even when it is invalid, so each bad subpart yields one
    // U+FFFD.
    at += sequence.length;
    if (!visit(piece)) return;
  }
}

// U+0000..U+001F and U+007F are single bytes; U+0080..U+009F are C2 80..C2 9F.
bool is_control(std::string_view piece) {
  auto first = static_cast<unsigned char>(piece[0]);
  if (piece.size() == 1) return first <= 0x1F || first == 0x7F;
  return piece.size() == 2 && first == 0xC2 && static_cast<unsigned char>(piece[1]) <= 0x9F;
}

bool is_identifier(std::string_view piece) {
  // Multi-byte characters, U+FFFD among them, are dropped here.
  if (piece.size() != 1) return false;
  char c = piece[0];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':';
}

std::string keep_if(std::string_view text, std::size_t count, bool (*keep)(std::string_view)) {
  std::string out;
  std::size_t kept = 0;
  // The count is tested only after an append, so zero has to return early.
  if (count == 0) return out;
  each_char(text, [&](std::string_view piece) {
    if (!keep(piece)) return true;
    out += piece;
    return ++kept < count;
  });
  return out;
}

}  // namespace

std::string truncate_chars(std::string_view text, std::size_t count) {
  return keep_if(text, count, [](std::string_view) { return true; });
}

std::string strip_control_chars(std::string_view text, std::size_t count) {
  return keep_if(text, count, [](std::string_view piece) { return !is_control(piece); });
}

std::string keep_identifier_chars(std::string_view text, std::size_t count) {
  return keep_if(text, count, is_identifier);
}

std::string escape_control_chars(std::string_view text, std::size_t count) {
  std::string out;
  std::size_t seen = 0;
  if (count == 0) return out;
  each_char(text, [&](std::string_view piece) {
    if (piece == "\n") {
      out += "\\n";
    } else if (is_control(piece)) {
      static const char hex[] = "0123456789abcdef";
      // A single byte is its own value; C2 xx is U+00xx.
      unsigned value = static_cast<unsigned char>(piece.back());
      out += "\\u{";
      if (value > 0xF) out += hex[(value >> 4) & 0xF];
      out += hex[value & 0xF];
      out += '}';
    } else {
      out += piece;
    }
    // Counts input characters, so one escape uses up one, however long its output.
    return ++seen < count;
  });
  return out;
}

}  // namespace tovrane::app
