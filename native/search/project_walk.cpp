// The shared project walk; see project_walk.hpp for the rules.
#include "search/project_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_descriptor.hpp"
#include "search/agent_workspace_security.hpp"
#include "search/path_bounds.hpp"
#include "search/skip_lists.hpp"

namespace tovrane::search {

bool ProjectWalkBounds::admits(const platform::WalkEntry& entry) {
  if (entry.is_link) {
    auto target = resolved_path(std::string(entry.path));
    if (!target || !is_inside_project(*target, canonical_root_)) return false;
  }
  if (!entry.is_directory()) return true;
  struct stat status {};
  if (::stat(std::string(entry.path).c_str(), &status) != 0) return false;
  return listed_folders_.insert({status.st_dev, status.st_ino}).second;
}

platform::Walker project_walker(std::string start) {
  return platform::WalkBuilder(std::move(start))
      .threads(1)
      .hidden(false)
      .standard_filters(false)
      .follow_links(true)
      .filter([](const platform::WalkEntry& entry) { return !is_ignored_entry_name(entry.name); })
      .build();
}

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
                                                   SearchedFileBuffer& buffer) {
  // Non-blocking: an entry swapped for a pipe meanwhile must not hang the walk.
  platform::FileDescriptor descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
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
