// White space: the Unicode White_Space property, and trimming it from the
// ends of a UTF-8 text. Trimming stops at an invalid byte, so a text that is
// not valid UTF-8 is never cut inside a sequence.
#pragma once

#include <string_view>

namespace tovrane::text {

bool is_white_space(char32_t character);

// Leading and trailing white space removed.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_trailing_white_space(std::string_view text);

}  // namespace tovrane::text
