// The searches' file reads; see searched_file.hpp.
#include "search/searched_file.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "platform/file_descriptor.hpp"

namespace tovrane::search {

namespace {

char* map_space(std::size_t size) {
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  return static_cast<char*>(mapped);
}

// Opens a regular file of at most limit bytes: the descriptor, its size in
// `size`; -1 when it is not one.
int open_searched_file(int folder, const std::string& path, std::size_t limit, bool follow_link, std::size_t& size) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_link ? 0 : O_NOFOLLOW);
  int descriptor = ::openat(folder >= 0 ? folder : AT_FDCWD, path.c_str(), flags);
  if (descriptor < 0) return -1;
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::size_t>(status.st_size) > limit) {
    ::close(descriptor);
    return -1;
  }
  size = static_cast<std::size_t>(status.st_size);
  return descriptor;
}

// Reads until `wanted` bytes are in or the file ends; the count read, or
// -1 on a failure.
ssize_t read_fully(int descriptor, char* data, std::size_t wanted) {
  std::size_t filled = 0;
  while (filled < wanted) {
    ssize_t count = ::read(descriptor, data + filled, wanted - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return -1;
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  return static_cast<ssize_t>(filled);
}

}  // namespace

SearchedFileBuffer::~SearchedFileBuffer() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
}

char* SearchedFileBuffer::reserve(std::size_t size, std::size_t keep) {
  std::size_t wanted = std::max(size, kept_bytes);
  if (wanted != capacity_ && (wanted > capacity_ || capacity_ > kept_bytes)) {
    char* replacement = map_space(wanted);
    if (keep > 0) std::memcpy(replacement, data_, std::min(keep, wanted));
    if (data_ != nullptr) ::munmap(data_, capacity_);
    data_ = replacement;
    capacity_ = wanted;
  }
  return data_;
}

std::optional<std::string_view> read_searched_file(const std::string& path, std::size_t limit,
                                                   SearchedFileBuffer& buffer, bool follow_link,
                                                   int folder_descriptor) {
  std::size_t size = 0;
  platform::FileDescriptor descriptor(open_searched_file(folder_descriptor, path, limit, follow_link, size));
  if (descriptor.get() < 0) return std::nullopt;
  // The size read at open decides: reading stops there.
  char* data = buffer.reserve(size);
  ssize_t filled = read_fully(descriptor.get(), data, size);
  if (filled < 0) return std::nullopt;
  return std::string_view(data, static_cast<std::size_t>(filled));
}

bool read_searched_file_in_pieces(
    const std::string& path, std::size_t limit, SearchedFileBuffer& buffer,
    const std::function<bool(std::string_view piece, bool last, std::size_t offset)>& on_piece,
    const PieceReading& reading) {
  std::size_t size = 0;
  std::size_t read_unsized = 0;  // bytes read before the size was known
  platform::FileDescriptor descriptor(
      reading.listed_as_file ? ::openat(reading.folder_descriptor >= 0 ? reading.folder_descriptor : AT_FDCWD,
                                        path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW)
                             : open_searched_file(reading.folder_descriptor, path, limit, reading.follow_link, size));
  if (descriptor.get() < 0) return false;
  if (reading.listed_as_file) {
    char* data = buffer.reserve(SearchedFileBuffer::kept_bytes);
    ssize_t count = 0;
    do count = ::read(descriptor.get(), data, SearchedFileBuffer::kept_bytes);
    while (count < 0 && errno == EINTR);
    if (count < 0) return false;
    read_unsized = static_cast<std::size_t>(count);
    struct stat status {};
    if (read_unsized == SearchedFileBuffer::kept_bytes &&
        (::fstat(descriptor.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
         static_cast<std::size_t>(status.st_size) > limit))
      return false;
    size = read_unsized < SearchedFileBuffer::kept_bytes ? read_unsized : static_cast<std::size_t>(status.st_size);
    if (size <= read_unsized) {
      // The whole file is in.
      std::string_view whole(data, size);
      if (reading.on_first_bytes && !reading.on_first_bytes(whole)) return true;
      (void)on_piece(whole, true, 0);
      return true;
    }
  }
  std::size_t capacity = std::max<std::size_t>(std::min(size, SearchedFileBuffer::kept_bytes), 1);
  char* data = buffer.reserve(capacity);
  std::size_t held = 0;    // an unfinished line carried from the last read
  std::size_t offset = 0;  // of data[0] in the file
  std::size_t read_so_far = 0;
  while (true) {
    ssize_t count = read_unsized > 0
                        ? static_cast<ssize_t>(std::exchange(read_unsized, 0))
                        : read_fully(descriptor.get(), data + held, std::min(capacity - held, size - read_so_far));
    if (count < 0) return false;
    const bool first_read = read_so_far == 0 && offset == 0 && held == 0;
    read_so_far += static_cast<std::size_t>(count);
    const std::size_t filled = held + static_cast<std::size_t>(count);
    if (first_read && reading.on_first_bytes && !reading.on_first_bytes({data, filled})) return true;
    // The size read at open decides: reading stops there.
    if (count == 0 || read_so_far == size) {
      if (filled > 0 || offset == 0) (void)on_piece({data, filled}, true, offset);
      return true;
    }
    const void* last = ::memrchr(data, '\n', filled);
    if (last == nullptr) {
      // One line fills the buffer: room for more of it.
      capacity = std::min(capacity * 2, size - offset);
      data = buffer.reserve(capacity, filled);
      held = filled;
      continue;
    }
    const std::size_t piece = static_cast<std::size_t>(static_cast<const char*>(last) - data) + 1;
    if (!on_piece({data, piece}, false, offset)) return true;
    held = filled - piece;
    std::memmove(data, data + piece, held);
    offset += piece;
  }
}

void release_freed_memory() {
  // Under the address sanitizer glibc's allocator is never set up: its own
  // serves every allocation, and two searches trimming glibc's at once crash.
#if !defined(__SANITIZE_ADDRESS__)
  ::malloc_trim(0);
#endif
}

}  // namespace tovrane::search
