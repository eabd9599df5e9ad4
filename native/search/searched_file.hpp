// How the searches read the files they search: the size read at open
// decides (reading stops there), non-blocking so an entry swapped for a
// pipe cannot hang a walk, into a buffer reused from file to file.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane::search {

// A read buffer reused from file to file and never cleared (clearing cost
// as much as the reads); up to its kept size it is kept, a larger one lives
// for its file only. The space is mapped directly, not taken from malloc:
// a few large files must not leave the allocator's arenas holding
// megabytes once a search has ended, and an untouched part costs nothing.
class SearchedFileBuffer {
 public:
  // Most source files fit; the few larger ones cost a mapping each.
  static constexpr std::size_t kept_bytes = 256 << 10;

  SearchedFileBuffer() = default;
  ~SearchedFileBuffer();
  SearchedFileBuffer(const SearchedFileBuffer&) = delete;
  SearchedFileBuffer& operator=(const SearchedFileBuffer&) = delete;

  // Room for size bytes; the first `keep` bytes held so far stay.
  char* reserve(std::size_t size, std::size_t keep = 0);

 private:
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// The bytes of a regular file of at most `limit` bytes, valid until the
// buffer's next read; none when it is larger, not a regular file or cannot
// be read. A final link is followed only when asked. With a folder
// descriptor, `path` is taken relative to that open folder (a walk's entry
// name), which spares the system a lookup of every folder above it.
std::optional<std::string_view> read_searched_file(const std::string& path, std::size_t limit,
                                                   SearchedFileBuffer& buffer, bool follow_link = true,
                                                   int folder_descriptor = -1);

// The same file in pieces of at most the buffer's kept size, each ending just
// after a "\n" except the file's last, so no line is cut (valid UTF-8 never
// holds a "\n" byte inside a character, so neither is a character). A line
// longer than a piece grows the buffer for that file. on_piece gets each
// piece, whether it is the file's last and the file offset it starts at;
// false from it stops the reading.
// False when the file is not read: larger, not a regular file, unreadable,
// or a read failing part-way (pieces may have been handed out by then).
// on_first_bytes, when given, sees the first bytes read (up to the buffer's
// kept size, the whole file when smaller) before any piece, also for an
// empty file; false from it stops the reading.
struct PieceReading {
  bool follow_link = true;
  int folder_descriptor = -1;  // as for read_searched_file
  // The caller's listing named a regular file, not a link: one shorter
  // than the buffer's kept size is read without asking the system for its
  // size (a read of a regular file stops short only at its end), and a
  // link put in its place is not followed.
  bool listed_as_file = false;
  std::function<bool(std::string_view first_bytes)> on_first_bytes;
};
bool read_searched_file_in_pieces(
    const std::string& path, std::size_t limit, SearchedFileBuffer& buffer,
    const std::function<bool(std::string_view piece, bool last, std::size_t offset)>& on_piece,
    const PieceReading& reading = {});

// Hands the memory a finished search freed back to the system: its threads'
// allocator arenas otherwise keep it, and the process grows search by search.
void release_freed_memory();

}  // namespace tovrane::search
