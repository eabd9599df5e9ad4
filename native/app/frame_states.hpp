// The managed states the application frame owns: renderer heartbeats, the
// launch sign-in flag, the pending desktop sign-in link and the open-with
// maps. Their locks follow the ordinary-lock rule: a holder that throws
// leaves the lock unusable for the rest of the run.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/frame_records.hpp"
#include "commands/guarded.hpp"

namespace tovrane::app {

struct RendererHeartbeat {
  std::string phase;  // at most 100 characters
  std::chrono::steady_clock::time_point last_beat;
  bool visible = false;
  bool warned = false;
};

struct RendererHealth {
  commands::Guarded<std::unordered_map<std::string, RendererHeartbeat>> heartbeats{
      "Renderer health state is unavailable"};
};

// True at start; the first launch sign-in question swaps it to false.
struct LaunchAuthState {
  std::atomic<bool> show{true};
};

struct PendingDesktopAuthUrl {
  commands::Guarded<std::optional<std::string>> url{"Pending desktop sign-in state is unavailable"};
};

struct WindowProject {
  std::string path;        // as the window passed it
  std::string normalized;  // for comparisons
};

struct OpenWithState {
  commands::Guarded<std::unordered_map<std::string, WindowProject>> projects{"Open-with state is unavailable"};
  commands::Guarded<std::unordered_map<std::string, std::vector<OpenPathRequest>>> pending{
      "Open-with state is unavailable"};
};

}  // namespace tovrane::app
