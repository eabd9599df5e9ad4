// The sockets this process holds, read from /proc/self/fd, for tests that a
// program started from here inherits none of them.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace tovrane::testing {

struct OpenSockets {
  std::size_t count = 0;
  std::vector<int> inherited;  // those without close-on-exec
};

inline OpenSockets open_sockets() {
  OpenSockets found;
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return found;
  while (const dirent* entry = ::readdir(folder)) {
    const int descriptor = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || descriptor == ::dirfd(folder)) continue;
    char target[64] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (::readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
    if (std::string(target).rfind("socket:", 0) != 0) continue;
    ++found.count;
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) found.inherited.push_back(descriptor);
  }
  ::closedir(folder);
  return found;
}

// Waits until at least `count` sockets are open (connections the other side
// accepts on a thread of its own), for at most five seconds.
inline OpenSockets wait_for_sockets(std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  OpenSockets found = open_sockets();
  while (found.count < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    found = open_sockets();
  }
  return found;
}

}  // namespace tovrane::testing
