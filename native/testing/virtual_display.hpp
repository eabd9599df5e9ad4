// A private X server (Xvfb) for the tests that open real windows, unless a
// display is already there. Header-only and free of our modules.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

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
    for (int number = 90 + getpid() % 50; number < 200; ++number) {
      std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
      if (std::filesystem::exists(socket)) continue;
      std::string name = ":" + std::to_string(number);
      const char* argv[] = {server, name.c_str(), "-nolisten", "tcp", "-screen", "0", screen, nullptr};
      if (posix_spawn(&pid_, server, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return;
      for (int wait = 0; wait < 100 && !std::filesystem::exists(socket); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!std::filesystem::exists(socket)) {
        stop();
        continue;
      }
      setenv("DISPLAY", name.c_str(), 1);
      owned_ = true;
      ready_ = true;
      return;
    }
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
