/*
 * Finds out at start-up whether an earlier run ended without cleaning up, and keeps files that let
 * the next start do the same for this run. Each process owns files named after its pid: a session
 * marker, and possibly a panic or error record. A marker left by a process that is no longer alive
 * is the evidence of a crash; the records supply the details. Starting must come first, because it
 * sets the folder that the other methods need, and they do nothing without it. The folder, pid,
 * marker text and found crash are shared under one mutex. A separate function claims a
 * once-per-version notice through a file.
 */
#include "app/crash_recovery.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <sstream>

#include "app/text_filters.hpp"
#include "platform/fatal_report.hpp"
#include "platform/file_operations.hpp"
#include "platform/file_reading.hpp"
#include "platform/os_error.hpp"
#include "records/record.hpp"
#include "text/utf8.hpp"

namespace tovrane::app {

namespace fs = std::filesystem;

namespace {

// Accepts one leading "+" and then digits only: "+12" gives 12, while "", "+", "-1" and "12a" give
// nothing. 4294967296 no longer fits in 32 bits and is refused too.
std::optional<std::uint32_t> parse_pid(std::string_view text) {
  if (text.starts_with("+")) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// State files are small; a larger one is not one of ours.
constexpr std::size_t state_file_limit = 1 << 20;

std::optional<std::string> read_small_file(const fs::path& path) {
  auto read = platform::read_file(path, state_file_limit);
  if (!read.ok()) return std::nullopt;
  return std::move(read.bytes);
}

// A missing, non-UTF-8 or unparsable file all give nullopt, so a damaged record is handled like an
// absent one.
template <class R>
std::optional<R> read_record(const fs::path& path) {
  auto text = read_small_file(path);
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  auto record = records::read_document<R>(*text);
  if (!record.ok()) return std::nullopt;
  return std::move(record).value();
}

// Unlike parse_pid, this permits text after the digits, which the boot time needs because the rest
// of /proc/stat follows it. It fails when there is no leading digit or the number overflows.
std::optional<std::uint64_t> read_u64(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) return std::nullopt;
  return value;
}

}  // namespace

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives 0 instead of wrapping round to a huge unsigned value.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// A pid alone proves little, because the system reuses pids. The process's start time is therefore
// rebuilt from the boot time and compared with the time in the marker; whatever can't be read
// counts as not running.
bool process_runs_since(std::uint32_t pid, std::uint64_t started_at_ms) {
  auto stat = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  // The command name may hold spaces and parentheses: fields count from the last ")".
  auto close = stat->rfind(')');
  if (close == std::string::npos) return false;
  // Skips ") " so that the first word read is field 3, the state. Field 22 is the start time in
  // clock ticks since boot.
  std::istringstream fields(stat->substr(close + 2));
  std::string field;
  std::optional<std::uint64_t> ticks;
  for (int index = 3; fields >> field; ++index)
    if (index == 22) {
      ticks = read_u64(field);
      break;
    }
  auto uptime_stat = read_small_file("/proc/stat");
  if (!ticks || !uptime_stat) return false;
  auto at = uptime_stat->find("\nbtime ");
  if (at == std::string::npos) return false;
  auto boot = read_u64(std::string_view(*uptime_stat).substr(at + 7));
  if (!boot) return false;
  long per_second = ::sysconf(_SC_CLK_TCK);
  if (per_second <= 0) return false;
  // With a boot time of 1000 s, 250 ticks and 100 ticks per second this is 1000000 + 2500 =
  // 1002500 ms. Markers from 1000500 to 1302500 then match.
  std::uint64_t process_start = *boot * 1000 + *ticks * 1000 / static_cast<std::uint64_t>(per_second);
  // The marker is made a little after the process starts; boot time has a
  // resolution of one second.
  return process_start <= started_at_ms + 2000 && started_at_ms <= process_start + 5 * 60 * 1000;
}

// The order matters: old sessions are read before their files are deleted, and this process's
// marker is written only after that. The fatal report is installed first, so it is in place even
// when the recovery folder can't be made.
void CrashRecovery::start(const fs::path& data_folder, const std::optional<fs::path>& log_folder,
                          const std::string& version, std::uint32_t pid, const ProcessAliveCheck& alive) {
  std::error_code ignored;
  std::optional<fs::path> reports;
  if (log_folder) {
    reports = *log_folder / "crash-reports";
    (void)platform::make_private_folder(*reports);
  }
  platform::install_fatal_report(reports);
  for (int generation = 1; generation <= 4; ++generation)
    fs::remove(data_folder / ("runtime-active-v" + std::to_string(generation)), ignored);
  fs::path folder = data_folder / "crash-recovery";
  if (std::error_code created = platform::make_private_folder(folder)) {
    std::fprintf(stderr, "Failed to create crash recovery folder: %s\n", platform::os_error_text(created).c_str());
    // folder_ has not been set here, so on a first start the later calls for markers, errors and
    // clean exit have no effect.
    return;
  }

  std::optional<PreviousCrash> kept;
  std::vector<std::uint32_t> live;
  std::error_code listing;
  for (fs::directory_iterator entry(folder, listing), end; !listing && entry != end; entry.increment(listing)) {
    std::string name = entry->path().filename().string();
    constexpr std::string_view suffix = ".session.json";
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
    auto id = parse_pid(std::string_view(name).substr(0, name.size() - suffix.size()));
    // Files under this process's own pid are neither reported as a crash nor deleted by the second
    // pass.
    if (!id || *id == pid) continue;
    auto marker = read_record<SessionMarker>(entry->path());
    // A marker that can't be read counts as a session that has ended, with start time 0.
    if (marker && alive(*id, marker->started_at)) {
      live.push_back(*id);
      continue;
    }
    auto panic = read_record<CaughtFailure>(folder / (std::to_string(*id) + ".panic.json"));
    auto error = read_record<CaughtFailure>(folder / (std::to_string(*id) + ".error.json"));
    CaughtFailure failure;
    // The panic record wins over the error record. With neither, the marker itself is the
    // evidence, and its start time stands in for the unknown time of the exit.
    if (panic)
      failure = *panic;
    else if (error)
      failure = *error;
    else
      failure =
          CaughtFailure{"unexpected-exit", unexpected_exit_message, std::nullopt, marker ? marker->started_at : 0};
    PreviousCrash candidate{failure.kind,
                            failure.message,
                            failure.stack,
                            failure.occurred_at,
                            marker ? marker->started_at : 0,
                            marker ? std::optional<std::string>(marker->app_version) : std::nullopt};
    // Only the latest crash is kept: of 500 and 900, the one at 900. On equal times the one
    // visited later wins, and directory order is unspecified.
    if (!kept || candidate.occurred_at >= kept->occurred_at) kept = std::move(candidate);
  }

  std::error_code second_listing;
  // Paths are gathered first and removed afterwards, so the folder doesn't change under the
  // iterator.
  std::vector<fs::path> doomed;
  for (fs::directory_iterator entry(folder, second_listing), end; !second_listing && entry != end;
       entry.increment(second_listing)) {
    std::string name = entry->path().filename().string();
    // The pid is whatever stands before the first dot, so this covers all files of an ended
    // session, and also records whose marker is gone. Those are deleted without being reported.
    auto id = parse_pid(std::string_view(name).substr(0, name.find('.')));
    if (!id || *id == pid || std::find(live.begin(), live.end(), *id) != live.end()) continue;
    doomed.push_back(entry->path());
  }
  for (const auto& path : doomed) fs::remove(path, ignored);

  std::string marker = records::to_document(SessionMarker{pid, now_ms(), version});
  {
    // The lock must be released before write_session_marker below, which takes mutex_ itself.
    std::lock_guard lock(mutex_);
    previous_ = std::move(kept);
    // A repeated start keeps the first folder, pid and marker; only previous_ is replaced.
    if (!folder_) {
      folder_ = folder;
      pid_ = pid;
      marker_ = std::move(marker);
    }
  }
  platform::set_fatal_failure_record(folder / (std::to_string(pid) + ".panic.json"));
  write_session_marker();
  std::vector<fs::path> own_files;
  for (const char* suffix : {".session.json", ".panic.json", ".error.json"})
    own_files.push_back(folder / (std::to_string(pid) + suffix));
  platform::delete_on_termination(own_files);
}

bool CrashRecovery::started() const {
  std::lock_guard lock(mutex_);
  return folder_.has_value();
}

// Writes the text stored by start, so a marker put back after clean_exit still carries the
// original start time.
void CrashRecovery::write_session_marker() {
  std::lock_guard lock(mutex_);
  if (!folder_) return;
  auto path = *folder_ / (std::to_string(pid_) + ".session.json");
  if (auto error = platform::replace_file_contents(path, marker_, platform::private_file_mode))
    std::fprintf(stderr, "Failed to write session marker: %s\n", platform::os_error_text(error).c_str());
}

void CrashRecovery::clean_exit() {
  std::lock_guard lock(mutex_);
  // After a failure of the main thread the files stay, so that the next start can report it.
  if (!folder_ || platform::main_thread_failed()) return;
  std::error_code ignored;
  // Errors recorded during the session go too: a run that ends cleanly leaves nothing to report.
  for (const char* suffix : {".session.json", ".panic.json", ".error.json"})
    fs::remove(*folder_ / (std::to_string(pid_) + suffix), ignored);
}

// Each call replaces the record before it, so the last error remains. The next start looks at it
// only if the session marker is still there.
void CrashRecovery::record_session_error(const std::string& kind, const std::string& message,
                                         const std::optional<std::string>& stack) {
  std::lock_guard lock(mutex_);
  if (!folder_) return;
  CaughtFailure failure{kind, truncate_chars(message, 4000),
                        stack ? std::optional<std::string>(truncate_chars(*stack, 16000)) : std::nullopt, now_ms()};
  (void)platform::replace_file_contents(*folder_ / (std::to_string(pid_) + ".error.json"),
                                        records::to_document(failure), platform::private_file_mode);
}

std::optional<PreviousCrash> CrashRecovery::take_previous_crash() {
  std::lock_guard lock(mutex_);
  // Taking empties previous_, so a crash is handed out once and a second call gets nothing.
  return std::exchange(previous_, std::nullopt);
}

// Returns the version to the first caller that claims it and an empty optional to later ones; an
// error means the claim could not be made.
Result<std::optional<std::string>> claim_installed_version_notice(const fs::path& data_folder,
                                                                  const std::string& version) {
  const std::string prefix = "Could not claim installed-version notice: ";
  bool valid = !version.empty();
  for (unsigned char c : version)
    if (!(std::isalnum(c) && c < 0x80) && c != '.' && c != '+' && c != '-') valid = false;
  // The version becomes part of a file name, so "1.2.0+b3" passes, while an empty one or "1/2" is
  // refused.
  if (!valid) return make_error(prefix + "Invalid app version");
  fs::path folder = data_folder / "version-notices";
  if (std::error_code error = platform::make_private_folder(folder))
    return make_error(prefix + platform::os_error_text(error));
  fs::path file = folder / ("installed-" + version + ".seen");
  // O_EXCL makes checking and creating a single step, so of two processes starting together just
  // one gets the notice. The file stays empty; its existence is the record.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, platform::private_file_mode);
  if (fd < 0) {
    if (errno == EEXIST) return std::optional<std::string>();
    return make_error(prefix + platform::os_error_text(errno));
  }
  ::close(fd);
  return std::optional<std::string>(version);
}

}  // namespace tovrane::app
