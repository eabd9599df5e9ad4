// White space: the Unicode White_Space property, and trimming it from the
// ends of a UTF-8 text. Trimming stops at an invalid byte, so a text that is
// not valid UTF-8 is never cut inside a sequence.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

namespace tovrane::text {

bool is_white_space(char32_t character);

// Leading and trailing white space removed. The answer points into the
// argument, so a temporary string is refused: its text would be gone before
// the answer is read.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_trailing_white_space(std::string_view text);
std::string_view trim_white_space(const std::string&& text) = delete;
std::string_view trim_trailing_white_space(const std::string&& text) = delete;
inline std::string_view trim_white_space(const char* text) { return trim_white_space(std::string_view(text)); }
inline std::string_view trim_trailing_white_space(const char* text) {
  return trim_trailing_white_space(std::string_view(text));
}

}  // namespace tovrane::text
