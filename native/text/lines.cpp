/*
 * Walks the text from one "\n" to the next and returns views into it, so the caller's buffer must
 * outlive the lines.
 */
#include "text/lines.hpp"

#include <cstring>

namespace tovrane::text {

std::vector<TextLine> split_lines(std::string_view text) {
  std::vector<TextLine> lines;
  const char* start = text.data();
  const char* end = start + text.size();
  while (start < end) {
    const char* newline = static_cast<const char*>(std::memchr(start, '\n', static_cast<std::size_t>(end - start)));
    if (newline == nullptr) {
      lines.push_back({std::string_view(start, static_cast<std::size_t>(end - start)), {}});
      break;
    }
    const char* content_end = newline;
    // The comparison with start keeps the look back inside this line, which matters for an empty
    // line at the very beginning of the text.
    if (content_end > start && content_end[-1] == '\r') --content_end;
    lines.push_back({std::string_view(start, static_cast<std::size_t>(content_end - start)),
                     std::string_view(content_end, static_cast<std::size_t>(newline + 1 - content_end))});
    start = newline + 1;
  }
  return lines;
}

}  // namespace tovrane::text
