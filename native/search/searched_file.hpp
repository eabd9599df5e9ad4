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
// as much as the reads); up to 256 KiB it is kept, a larger one lives for its
// file only. Mapped straight from the system rather than the allocator, so
// its pages go back the moment it is dropped instead of staying in the
// allocator's free lists after the search.
class SearchedFileBuffer {
 public:
  SearchedFileBuffer() = default;
  SearchedFileBuffer(const SearchedFileBuffer&) = delete;
  SearchedFileBuffer& operator=(const SearchedFileBuffer&) = delete;
  ~SearchedFileBuffer() { release(); }

  char* reserve(std::size_t size);

 private:
  void release();

  static constexpr std::size_t kept_bytes = 256 << 10;
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// Hands the memory a finished search freed back to the system: the
// allocator keeps what its threads freed in per-thread pools otherwise,
// and the process would stay at its peak after every search.
void release_freed_memory();

// The bytes of a regular file of at most `limit` bytes, valid until the
// buffer's next read; none when it is larger, not a regular file or cannot
// be read. A final link is followed only when asked.
std::optional<std::string_view> read_searched_file(const std::string& path, std::size_t limit,
                                                   SearchedFileBuffer& buffer, bool follow_link = true);

}  // namespace tovrane::search
