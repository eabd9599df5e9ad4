// The terminal map: terminal id → the shared session, owned by the window
// that created it. Its lock guards only lookups, inserts and removals, which
// cannot fail, so it has no unavailable state. Beside it, the git runs under way.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tovrane::platform {
class ChildProcess;
}

namespace tovrane::terminal {

class TerminalProcess;

// Threads still ending removed shells. Shared with them, so one that
// outlives the map has somewhere to count down.
struct TerminalSweeps {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t running = 0;
};

// The git runs under way, so that the program's end can end them.
struct GitRuns {
  std::mutex mutex;
  std::vector<std::shared_ptr<platform::ChildProcess>> running;
  bool ended = false;
};

struct TerminalMap {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<TerminalProcess>> terminals;
  std::shared_ptr<TerminalSweeps> sweeps = std::make_shared<TerminalSweeps>();
  // Kept here rather than as a state of its own: the managed states keep their fixed order.
  GitRuns git_runs;
};

}  // namespace tovrane::terminal
