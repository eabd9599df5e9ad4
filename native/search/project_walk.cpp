// The shared project walk; see project_walk.hpp for the rules.
#include "search/project_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

std::optional<std::string> read_searched_file(const std::string& path, std::size_t limit) {
  // Non-blocking: an entry swapped for a pipe meanwhile must not hang the walk.
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) return std::nullopt;
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::size_t>(status.st_size) > limit) {
    ::close(descriptor);
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t count = ::read(descriptor, bytes.data() + filled, bytes.size() - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      ::close(descriptor);
      return std::nullopt;
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  ::close(descriptor);
  bytes.resize(filled);
  return bytes;
}

}  // namespace tovrane::search
