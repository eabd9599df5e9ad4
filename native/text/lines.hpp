// The one line splitter: search and replace share it, so that a (line, position)
// pair the search reports names the same text when the replace looks for
// it. A line ends at "\n"; a single "\r" directly before that "\n" belongs
// to the line end, any other "\r" to the line. A final "\n" does not open an
// empty last line, and an empty text has no lines. Contents followed by
// their terminators give back the text exactly.
#pragma once

#include <string_view>
#include <vector>

namespace tovrane::text {

struct TextLine {
  std::string_view content;
  std::string_view terminator;  // "", "\n" or "\r\n"
};

std::vector<TextLine> split_lines(std::string_view text);

}  // namespace tovrane::text
