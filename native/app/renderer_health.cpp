/*
 * Turns page heartbeats into stall warnings and appends to two size-limited logs. Heartbeats land
 * in the shared RendererHealth map; the watchdog thread runs a pass over that map at each tick and
 * writes the warnings the pass hands back. Logging is best effort: a file that cannot be opened,
 * rotated or written is passed over without an error to the caller. The thread and its owner share
 * only the stop flag, its mutex and the condition variable, and the destructor joins the thread
 * before those go away.
 */
#include "app/renderer_health.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "app/text_filters.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/file_operations.hpp"

namespace tovrane::app {

namespace fs = std::filesystem;

namespace {

// A system clock set before 1970 counts as 0; the cast would otherwise turn a negative count into
// a huge number.
std::uint64_t unix_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::uint64_t unix_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// O_APPEND puts the line at the file's current end, and a single write call carries the whole
// line. O_NOFOLLOW makes the open fail when the last path component is a symbolic link. The mode
// applies only when the file is created here.
void append_line(const fs::path& path, const std::string& line) {
  platform::FileDescriptor out(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, platform::private_file_mode));
  if (out.get() < 0) return;
  [[maybe_unused]] ssize_t written = ::write(out.get(), line.data(), line.size());
}

}  // namespace

// A missing file makes file_size fail, so there is nothing to move. A file of exactly the limit
// stays. Callers rotate before they append, so a log can end up over the limit by its last line.
void rotate_log(const fs::path& path, std::uintmax_t limit) {
  std::error_code error;
  auto size = fs::file_size(path, error);
  if (error || size <= limit) return;
  fs::path previous = path;
  // Only the last extension is replaced: "renderer-health.log" becomes
  // "renderer-health.previous.log". The rename replaces an earlier file of that name.
  previous.replace_extension("previous.log");
  fs::rename(path, previous, error);
}

void append_health_log_line(const std::optional<fs::path>& path, const std::string& message) {
  std::fprintf(stderr, "[renderer-health] %s\n", message.c_str());
  if (!path) return;
  rotate_log(*path, health_log_limit);
  append_line(*path, std::to_string(unix_seconds()) + " " + message + "\n");
}

// The whole entry is replaced, which also clears the warned flag, so a window that recovers and
// stalls again gets a new warning.
void record_heartbeat(RendererHealth& health, const std::string& label, const std::string& phase, bool visible,
                      std::chrono::steady_clock::time_point now) {
  auto heartbeats = health.heartbeats.lock();
  if (!heartbeats.ok()) return;
  (**heartbeats)[label] = RendererHeartbeat{keep_phase_chars(phase, 100), now, visible, false};
}

// Works in three steps: copy the map, look the windows up without the lock, then lock again and
// judge each copied entry against the live one. If either lock fails the pass reports nothing.
std::vector<std::string> watchdog_pass(RendererHealth& health,
                                       const std::function<bool(const std::string&)>& window_exists,
                                       std::chrono::steady_clock::time_point now, bool suspended) {
  std::vector<std::pair<std::string, RendererHeartbeat>> copied;
  {
    auto heartbeats = health.heartbeats.lock();
    if (!heartbeats.ok()) return {};
    copied.assign((*heartbeats)->begin(), (*heartbeats)->end());
  }
  std::vector<std::string> gone;
  for (const auto& [label, beat] : copied)
    if (!window_exists(label)) gone.push_back(label);

  std::vector<std::string> warnings;
  auto heartbeats = health.heartbeats.lock();
  if (!heartbeats.ok()) return {};
  for (const auto& [label, seen] : copied) {
    auto found = (*heartbeats)->find(label);
    // A heartbeat that came meanwhile replaced the entry: it is fresh.
    if (found == (*heartbeats)->end() || found->second.last_beat != seen.last_beat) continue;
    // The label has no window any more, so its entry is dropped and a closed window does not count
    // as stalled.
    if (std::find(gone.begin(), gone.end(), label) != gone.end()) {
      (*heartbeats)->erase(found);
      continue;
    }
    auto& beat = found->second;
    if (suspended) {
      beat.last_beat = now;
      beat.warned = false;
      continue;
    }
    // A heartbeat can be stamped after the tick time was taken; its gap counts as 0. Otherwise the
    // gap is cut to whole seconds, so 14.9 s gives 14 and a visible window is not yet warned
    // about.
    auto gap =
        now > beat.last_beat ? std::chrono::duration_cast<std::chrono::seconds>(now - beat.last_beat).count() : 0;
    long threshold = beat.visible ? 15 : 60;
    if (gap >= threshold && !beat.warned) {
      // Stays set until a new heartbeat or a suspension clears it, which keeps a long stall to one
      // warning.
      beat.warned = true;
      warnings.push_back("No renderer heartbeat: window=" + label + " gap=" + std::to_string(gap) +
                         "s phase=" + beat.phase + " visible=" + (beat.visible ? "true" : "false") +
                         ". Possible JS stall or OS background suspension; capture a process sample while stalled.");
    }
  }
  return warnings;
}

RendererWatchdog::RendererWatchdog(commands::Application& app) {
  auto health = app.states().shared<RendererHealth>();
  std::optional<fs::path> log_path;
  if (!app.folders().logs.empty()) {
    (void)platform::make_private_folder(app.folders().logs);
    log_path = app.folders().logs / "renderer-health.log";
  }
  // The thread holds its own handle to the health state but only a reference to the application,
  // which must therefore outlive this object. It starts in the constructor's body, when the mutex,
  // the condition variable and the flag already exist.
  thread_ = std::thread([this, &app, health, log_path] {
    append_health_log_line(log_path,
                           "Watchdog started; visible windows warn after 15s, background windows after 60s without a "
                           "heartbeat.");
    auto previous = std::chrono::steady_clock::now();
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        // Returns true only when stopping; a timeout returns false and the tick goes on. The
        // predicate keeps a spurious wake from cutting the wait short.
        if (wake_.wait_for(lock, std::chrono::seconds(2), [this] { return stopping_; })) return;
      }
      auto now = std::chrono::steady_clock::now();
      bool suspended = now - previous > std::chrono::seconds(10);
      previous = now;
      auto warnings = watchdog_pass(
          *health, [&app](const std::string& label) { return app.find_window(label) != nullptr; }, now, suspended);
      for (const auto& warning : warnings) append_health_log_line(log_path, warning);
    }
  });
}

RendererWatchdog::~RendererWatchdog() {
  {
    // Setting the flag under the mutex keeps the thread from missing the wake between testing the
    // flag and going to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<RendererWatchdog> start_renderer_health_monitor(commands::Application& app) {
  return std::make_unique<RendererWatchdog>(app);
}

void write_renderer_diagnostic(const fs::path& log_folder, const std::string& event, const std::string& detail) {
  if (log_folder.empty()) return;
  if (platform::make_private_folder(log_folder)) return;
  fs::path path = log_folder / "renderer-events.log";
  rotate_log(path, events_log_limit);
  append_line(path, std::to_string(unix_millis()) + " " + keep_identifier_chars(event, 64) + " " +
                        strip_control_chars(detail, 800) + "\n");
}

std::string frontend_log_line(const std::string& level, const std::string& message) {
  const char* prefix = "[frontend] ";
  if (level == "error")
    prefix = "[frontend:error] ";
  else if (level == "warn")
    prefix = "[frontend:warn ] ";
  else if (level == "info")
    prefix = "[frontend:info ] ";
  // A page could otherwise forge lines or flood standard error.
  return prefix + escape_control_chars(message, 16000);
}

}  // namespace tovrane::app
