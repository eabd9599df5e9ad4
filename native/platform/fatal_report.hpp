// Fatal failures written down before the process dies: fatal signals
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) and exceptions nobody caught
// (std::terminate). Everything written from a signal handler is made with
// async-signal-safe calls only: no allocation, no stdio, no locks; paths
// are copied into fixed buffers when they are set.
//
// For every failure on any thread, one line
//   "timestamp={s} thread={name} location={where} panic={message}\n"
// is appended to "native-panic-{s}.log" in the crash-reports folder (when
// one is set). A failure on the main thread also sets the main-thread flag
// and, when a failure-record file is set, replaces it (through a temporary
// file and a rename) with the compact record
//   {"kind":"native-panic","message":…,"stack":"at {where} (thread main)","occurredAt":{ms}}
// Then the action installed before ours (by default the signal's default
// action; for exceptions the earlier terminate handler) ends the process as
// it would have without us.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tovrane::platform {

// Installs the signal handlers and the terminate handler once; later calls
// only change the folder. None: no text log.
void install_fatal_report(const std::optional<std::filesystem::path>& crash_reports_folder);
// Where a main-thread failure record goes (set once crash recovery runs).
void set_fatal_failure_record(const std::filesystem::path& file);
// True once a failure happened on the main thread.
bool main_thread_failed();
// Writes one failure as above, from ordinary code (also used by the
// handlers). thread_is_main decides the record and the flag.
void record_fatal_failure(std::string_view message, std::string_view location);

// A request to end (SIGTERM, SIGINT, SIGHUP) is a clean exit: until the
// event loop takes these signals over, one that arrives deletes files (at
// most four) unless the main thread failed, then ends the process as the
// signal would have. A signal that already has a handler keeps it.
void delete_on_termination(const std::vector<std::filesystem::path>& files);

}  // namespace tovrane::platform
