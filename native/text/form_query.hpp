// The query of a URL as a browser form writes it: "name=value" pairs joined
// by "&", each side percent-encoded with "+" for a space.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrane::text {

// %XX and '+' decoded; a '%' not followed by two hex digits stays as it is.
std::string form_decode(std::string_view text);

// The decoded pairs in their order; a pair without '=' has an empty value.
std::vector<std::pair<std::string, std::string>> form_query_pairs(std::string_view query);

}  // namespace tovrane::text
