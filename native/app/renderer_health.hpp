// Renderer health: pages send a heartbeat every second; a watchdog thread
// wakes every 2 seconds and writes one warning per stall to
// "renderer-health.log" (15 s for a visible window, 60 s for a hidden one).
// A tick more than 10 s after the previous one is a suspension (the machine
// slept): it restarts every window's clock and warns about nothing.
//
// The watchdog copies the heartbeats under the lock and looks windows up
// and writes the log outside it, so a heartbeat never waits on disk.
//
// Logs: "renderer-health.log" (whole seconds, rotated above 1 MiB) and
// "renderer-events.log" (milliseconds, rotated above 5 MiB), each keeping
// one ".previous.log" generation.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/frame_states.hpp"
#include "commands/application.hpp"

namespace tovrane::app {

inline constexpr std::uintmax_t health_log_limit = 1024 * 1024;
inline constexpr std::uintmax_t events_log_limit = 5 * 1024 * 1024;

// Moves path to its ".previous.log" when it is larger than limit.
void rotate_log(const std::filesystem::path& path, std::uintmax_t limit);
// Prints "[renderer-health] message" and appends "{s} message" to the log.
void append_health_log_line(const std::optional<std::filesystem::path>& path, const std::string& message);

void record_heartbeat(RendererHealth& health, const std::string& label, const std::string& phase, bool visible,
                      std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// One watchdog pass at tick time now; window_exists looks a label up.
// Returns the warnings to write.
std::vector<std::string> watchdog_pass(RendererHealth& health,
                                       const std::function<bool(const std::string&)>& window_exists,
                                       std::chrono::steady_clock::time_point now, bool suspended);

// The watchdog thread; stopped (and joined) when the handle goes.
class RendererWatchdog {
 public:
  explicit RendererWatchdog(commands::Application& app);
  ~RendererWatchdog();
  RendererWatchdog(const RendererWatchdog&) = delete;
  RendererWatchdog& operator=(const RendererWatchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

std::unique_ptr<RendererWatchdog> start_renderer_health_monitor(commands::Application& app);

void write_renderer_diagnostic(const std::filesystem::path& log_folder, const std::string& event,
                               const std::string& detail);
// The standard-error line for a page console line.
std::string frontend_log_line(const std::string& level, const std::string& message);

}  // namespace tovrane::app
