// This run's crash-recovery markers: the session marker written while the
// run is under way and removed by a clean exit. Nothing is written before
// crash recovery has started for the run.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace tovrane::app {

class CrashRecovery {
 public:
  // Marks the session as started: folder is the "crash-recovery" folder,
  // marker the SessionMarker bytes made once at start.
  void begin(std::filesystem::path folder, unsigned pid, std::string marker);

  bool started() const;
  // Writes the session marker again (same bytes).
  void write_session_marker();
  // Deletes this run's marker, panic and error files, unless the main
  // thread panicked or crash recovery never started.
  void clean_exit();
  void mark_main_thread_panicked();

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> folder_;
  unsigned pid_ = 0;
  std::string marker_;
  bool main_thread_panicked_ = false;
};

}  // namespace tovrane::app
