// Case folding for matching names and texts without regard to case.
#pragma once

#include <string>
#include <string_view>

namespace tovrane::text {

// Full Unicode lower-casing of UTF-8 text, locale-independent; ASCII text
// takes a fast path.
std::string lower_case(std::string_view text);

}  // namespace tovrane::text
