// Crash recovery: every run leaves "{pid}.session.json" in the
// "crash-recovery" folder of the data folder and removes it only on a clean
// exit. The next start turns each marker of an earlier run into one
// PreviousCrash (the panic record first, else the error record, else
// "unexpected-exit"), keeps the one with the latest occurredAt (later
// listed wins ties), hands it out once and deletes that run's files.
//
// A marker whose process is still running (same process id and a start
// time that fits the marker's) belongs to a live instance: it is neither
// reported nor deleted. A reused process id with another start time counts
// as gone.
//
// Fatal signals and uncaught exceptions are written down by the platform's
// fatal report (crash-reports text log; "{pid}.panic.json" for the main
// thread). After such a failure on the main thread a clean exit deletes
// nothing, so the next start reports it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/frame_records.hpp"
#include "records/result.hpp"

namespace tovrane::app {

inline constexpr const char* unexpected_exit_message =
    "Tovrane stopped without closing normally. No error was caught before it stopped; the process may have been "
    "force-quit, run out of memory, or crashed in native code.";

// Whether the process with this id runs and started near started_at_ms.
using ProcessAliveCheck = std::function<bool(std::uint32_t pid, std::uint64_t started_at_ms)>;
bool process_runs_since(std::uint32_t pid, std::uint64_t started_at_ms);

std::uint64_t now_ms();

class CrashRecovery {
 public:
  // The start-up work: crash-reports folder and fatal handlers, legacy
  // markers, the scan and clean-up of earlier runs, this run's marker.
  void start(const std::filesystem::path& data_folder, const std::optional<std::filesystem::path>& log_folder,
             const std::string& version, std::uint32_t pid, const ProcessAliveCheck& alive = process_runs_since);

  bool started() const;
  // Writes the session marker again (same bytes).
  void write_session_marker();
  // Deletes this run's marker, panic and error files, unless the main
  // thread failed or crash recovery never started.
  void clean_exit();
  void record_session_error(const std::string& kind, const std::string& message,
                            const std::optional<std::string>& stack);
  // The report found at start, once.
  std::optional<PreviousCrash> take_previous_crash();

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> folder_;
  std::uint32_t pid_ = 0;
  std::string marker_;
  std::optional<PreviousCrash> previous_;
};

// The installed-version notice: the version the first time, then none. A
// first install is announced too.
Result<std::optional<std::string>> claim_installed_version_notice(const std::filesystem::path& data_folder,
                                                                  const std::string& version);

}  // namespace tovrane::app
