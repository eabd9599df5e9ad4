// A private X server (Xvfb) for the tests that open real windows, unless a
// display is already there. Header-only and free of our modules.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace tovrane::testing {

class VirtualDisplay {
 public:
  explicit VirtualDisplay(const char* screen = "1280x1024x24") {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) {
      ready_ = true;
      return;
    }
    const char* server = "/usr/bin/Xvfb";
    if (access(server, X_OK) != 0) return;
    // The server picks a free display under its own lock and tells us which:
    // probing sockets ourselves raced with tests starting at the same time.
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string writer = std::to_string(fds[1]);
    const char* argv[] = {server, "-displayfd", writer.c_str(), "-nolisten", "tcp", "-screen", "0", screen, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    int spawned = posix_spawn(&pid_, server, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
      pid_ = 0;
      close(fds[0]);
      return;
    }
    std::string number;
    char c = 0;
    // Blocks until the server is ready or has exited (the pipe then closes).
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
      stop();
      return;
    }
    std::string name = ":" + number;
    setenv("DISPLAY", name.c_str(), 1);
    owned_ = true;
    ready_ = true;
  }
  ~VirtualDisplay() {
    stop();
    if (owned_) unsetenv("DISPLAY");
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  bool ready() const { return ready_; }

 private:
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }
  pid_t pid_ = 0;
  bool ready_ = false;
  bool owned_ = false;
};

}  // namespace tovrane::testing
