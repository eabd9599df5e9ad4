// The frame's door to the shell's windows, usable from any thread: window
// work runs on the event-loop thread while the caller waits. Start-up makes
// one over the running shell; tests put their own windows behind it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "records/result.hpp"
#include "shell/configuration.hpp"
#include "shell/shell_window.hpp"

namespace tovrane::shell {
class ShellCore;
}

namespace tovrane::app {

class FrameWindows {
 public:
  virtual ~FrameWindows() = default;
  // The labels of the open windows, a snapshot.
  virtual std::vector<std::string> labels() = 0;
  // Runs job with the window on the event-loop thread; false when no window
  // has that label (or the loop has ended).
  virtual bool with_window(const std::string& label, const std::function<void(shell::ShellWindow&)>& job) = 0;
  // Creates a window from the description; the shell's error text on refusal.
  virtual Result<void> create_window(const shell::WindowDescription& description) = 0;
  // Whether window work can be done at all (false without monitors, e.g. a
  // browser behind the web front door).
  virtual bool has_monitors() = 0;
  // Until setup ends, the thread that runs it may work on windows directly:
  // the event loop does not run yet.
  virtual void setup_finished() {}
};

std::shared_ptr<FrameWindows> shell_frame_windows(shell::ShellCore& core);

}  // namespace tovrane::app
