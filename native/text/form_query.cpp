/*
 * Cuts a query at each "&" and each part at its first "=", and decodes the two sides only
 * afterwards, so an encoded %26 or %3D becomes part of a name or value and does not separate
 * anything.
 */
#include "text/form_query.hpp"

namespace tovrane::text {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // For %2B this is 2 * 16 + 11 = 43, the plus sign.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> form_query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto equals = pair.find('=');
    pairs.emplace_back(form_decode(pair.substr(0, equals)),
                       equals == std::string_view::npos ? std::string() : form_decode(pair.substr(equals + 1)));
    // A trailing "&" leaves the query empty and adds no pair, while "a&&b" gives an empty pair in
    // the middle.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return pairs;
}

}  // namespace tovrane::text
