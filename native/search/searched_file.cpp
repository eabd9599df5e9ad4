// The searches' file reads; see searched_file.hpp.
#include "search/searched_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_descriptor.hpp"

namespace tovrane::search {

char* SearchedFileBuffer::reserve(std::size_t size) {
  std::size_t wanted = std::max(size, kept_bytes);
  if (wanted != capacity_ && (wanted > capacity_ || capacity_ > kept_bytes)) {
    data_.reset();
    data_.reset(new char[wanted]);
    capacity_ = wanted;
  }
  return data_.get();
}

std::optional<std::string_view> read_searched_file(const std::string& path, std::size_t limit,
                                                   SearchedFileBuffer& buffer, bool follow_link) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_link ? 0 : O_NOFOLLOW);
  platform::FileDescriptor descriptor(::open(path.c_str(), flags));
  if (descriptor.get() < 0) return std::nullopt;
  struct stat status {};
  if (::fstat(descriptor.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::size_t>(status.st_size) > limit)
    return std::nullopt;
  // The size read at open decides: reading stops there.
  const auto size = static_cast<std::size_t>(status.st_size);
  char* data = buffer.reserve(size);
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t count = ::read(descriptor.get(), data + filled, size - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  return std::string_view(data, filled);
}

}  // namespace tovrane::search
