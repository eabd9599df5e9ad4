// How the searches read the files they search: the size read at open
// decides (reading stops there), non-blocking so an entry swapped for a
// pipe cannot hang a walk, into a buffer reused from file to file.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane::search {

// A read buffer reused from file to file and never cleared (clearing cost
// as much as the reads); up to 1 MiB it is kept, a larger one lives for its
// file only.
class SearchedFileBuffer {
 public:
  char* reserve(std::size_t size);

 private:
  static constexpr std::size_t kept_bytes = 1 << 20;
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
};

// The bytes of a regular file of at most `limit` bytes, valid until the
// buffer's next read; none when it is larger, not a regular file or cannot
// be read. A final link is followed only when asked.
std::optional<std::string_view> read_searched_file(const std::string& path, std::size_t limit,
                                                   SearchedFileBuffer& buffer, bool follow_link = true);

}  // namespace tovrane::search
