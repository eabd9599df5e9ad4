#include "app/crash_recovery.hpp"

#include <cstdio>

#include "platform/file_operations.hpp"

namespace tovrane::app {

void CrashRecovery::begin(std::filesystem::path folder, unsigned pid, std::string marker) {
  {
    std::lock_guard lock(mutex_);
    folder_ = std::move(folder);
    pid_ = pid;
    marker_ = std::move(marker);
  }
  write_session_marker();
}

bool CrashRecovery::started() const {
  std::lock_guard lock(mutex_);
  return folder_.has_value();
}

void CrashRecovery::write_session_marker() {
  std::lock_guard lock(mutex_);
  if (!folder_) return;
  auto path = *folder_ / (std::to_string(pid_) + ".session.json");
  if (auto error = platform::replace_file_contents(path, marker_))
    std::fprintf(stderr, "Failed to write session marker: %s\n", error.message().c_str());
}

void CrashRecovery::clean_exit() {
  std::lock_guard lock(mutex_);
  if (!folder_ || main_thread_panicked_) return;
  std::error_code ignored;
  for (const char* suffix : {".session.json", ".panic.json", ".error.json"})
    std::filesystem::remove(*folder_ / (std::to_string(pid_) + suffix), ignored);
}

void CrashRecovery::mark_main_thread_panicked() {
  std::lock_guard lock(mutex_);
  main_thread_panicked_ = true;
}

}  // namespace tovrane::app
