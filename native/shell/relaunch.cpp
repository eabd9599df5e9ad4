#include "shell/relaunch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tovrane::shell {

Result<std::filesystem::path> relaunch_executable(const std::string& link_target) {
  constexpr std::string_view deleted = " (deleted)";
  std::string path = link_target;
  struct stat status {};
  // A name that really ends in the marker is kept when the file is still there.
  if (path.size() > deleted.size() && path.ends_with(deleted) && ::stat(path.c_str(), &status) != 0)
    path.resize(path.size() - deleted.size());
  if (::stat(path.c_str(), &status) != 0)
    return make_error("Failed to relaunch: the program at " + path + " cannot be found: " + std::strerror(errno));
  if (!S_ISREG(status.st_mode) || ::access(path.c_str(), X_OK) != 0)
    return make_error("Failed to relaunch: the program at " + path + " cannot be started.");
  return std::filesystem::path(path);
}

}  // namespace tovrane::shell
