// Refuses the pattern features the search does not offer: look-around
// (look-ahead and look-behind in every spelling: "(?=", "(?!", "(?<=",
// "(?<!" and the "(*…:" forms) and back-references. The scan knows escapes,
// "\Q…\E" spans, character classes and "(?#…)" comments, so those texts
// never count as a group opener. Back-references are refused after
// compilation from the engine's own count (see matcher.cpp), which covers
// every spelling the engine accepts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrane::search {

// The engine-style reason the pattern is refused, or none.
std::optional<std::string> find_look_around(std::string_view pattern);

// Index just past the escape at pattern[index] == '\\': "\c" takes the
// character after it as well ("\c]" is one character, not a class end).
std::size_t escape_end(std::string_view pattern, std::size_t index);

// Index just past the character class opened at pattern[start] == '[';
// npos when the class never closes.
std::size_t skip_class(std::string_view pattern, std::size_t start);

inline constexpr std::string_view look_around_refusal =
    "look-around, including look-ahead and look-behind, is not supported";
inline constexpr std::string_view back_reference_refusal = "back-references are not supported";

}  // namespace tovrane::search
