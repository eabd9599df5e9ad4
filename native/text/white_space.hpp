// White space: the Unicode White_Space property, and trimming it from the
// ends of a UTF-8 text. Trimming stops at an invalid byte, so a text that is
// not valid UTF-8 is never cut inside a sequence.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

namespace tovrane::text {

bool is_white_space(char32_t character);

// Leading and trailing white space removed. The answer views the argument,
// so a temporary string is refused at compile time: the view would outlive
// its characters (and read garbage once they no longer fit in the string).
std::string_view trim_white_space(std::string_view text);
std::string_view trim_trailing_white_space(std::string_view text);
template <class Temporary>
requires std::is_same_v<Temporary, std::string> std::string_view trim_white_space(Temporary&& text)
= delete;
template <class Temporary>
requires std::is_same_v<Temporary, std::string> std::string_view trim_trailing_white_space(Temporary&& text)
= delete;

}  // namespace tovrane::text
