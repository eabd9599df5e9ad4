// Text filters that bound and clean what a page sends. Characters are
// Unicode scalar values: a filter keeps their order, stops after the n-th
// kept character and never splits one. Invalid UTF-8 counts as U+FFFD (the text floor's rules).
// - truncate_chars: the first n characters;
// - strip_control_chars: drops U+0000..U+001F and U+007F..U+009F, keeps at
//   most n;
// - keep_identifier_chars / keep_phase_chars: keeps ASCII letters, digits,
//   "-", "_" and ":", at most n;
// - escape_control_chars: for lines that go to standard error: a line feed
//   becomes "\n", other control characters "\u{XX}", at most n characters
//   of the input are looked at.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovrane::app {

std::string truncate_chars(std::string_view text, std::size_t count);
std::string strip_control_chars(std::string_view text, std::size_t count);
std::string keep_identifier_chars(std::string_view text, std::size_t count);
inline std::string keep_phase_chars(std::string_view text, std::size_t count) {
  return keep_identifier_chars(text, count);
}
std::string escape_control_chars(std::string_view text, std::size_t count);

}  // namespace tovrane::app
