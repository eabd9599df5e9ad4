#include "app/text_filters.hpp"

#include <unicode/utf8.h>

#include <cstdint>
#include <functional>

namespace tovrane::app {

namespace {

// Calls keep(c, bytes) for each character; stops when it answers false.
void each_char(std::string_view text, const std::function<bool(std::int32_t, std::string_view)>& visit) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  while (offset < length) {
    std::int32_t start = offset;
    UChar32 c;
    U8_NEXT(bytes, offset, length, c);
    std::string_view piece = c < 0 ? std::string_view("\xEF\xBF\xBD") : text.substr(start, offset - start);
    if (!visit(c < 0 ? 0xFFFD : c, piece)) return;
  }
}

bool is_control(std::int32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string keep_if(std::string_view text, std::size_t count, bool (*keep)(std::int32_t)) {
  std::string out;
  std::size_t kept = 0;
  if (count == 0) return out;
  each_char(text, [&](std::int32_t c, std::string_view piece) {
    if (!keep(c)) return true;
    out += piece;
    return ++kept < count;
  });
  return out;
}

}  // namespace

std::string truncate_chars(std::string_view text, std::size_t count) {
  return keep_if(text, count, [](std::int32_t) { return true; });
}

std::string strip_control_chars(std::string_view text, std::size_t count) {
  return keep_if(text, count, [](std::int32_t c) { return !is_control(c); });
}

std::string keep_identifier_chars(std::string_view text, std::size_t count) {
  return keep_if(text, count, [](std::int32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == ':';
  });
}

std::string escape_control_chars(std::string_view text, std::size_t count) {
  std::string out;
  std::size_t seen = 0;
  if (count == 0) return out;
  each_char(text, [&](std::int32_t c, std::string_view piece) {
    if (c == '\n') {
      out += "\\n";
    } else if (is_control(c)) {
      static const char hex[] = "0123456789abcdef";
      out += "\\u{";
      if (c > 0xF) out += hex[(c >> 4) & 0xF];
      out += hex[c & 0xF];
      out += '}';
    } else {
      out += piece;
    }
    return ++seen < count;
  });
  return out;
}

bool is_valid_utf8(std::string_view text) {
  bool valid = true;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  while (offset < length && valid) {
    UChar32 c;
    U8_NEXT(bytes, offset, length, c);
    valid = c >= 0;
  }
  return valid;
}

}  // namespace tovrane::app
