// The terminal map: terminal id → the shared session, owned by the window
// that created it. Its lock guards only lookups, inserts and removals, which
// cannot fail, so it has no unavailable state.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tovrane::terminal {

class TerminalProcess;

// Threads still ending removed shells. Shared with them, so one that
// outlives the map has somewhere to count down.
struct TerminalSweeps {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t running = 0;
};

struct TerminalMap {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<TerminalProcess>> terminals;
  std::shared_ptr<TerminalSweeps> sweeps = std::make_shared<TerminalSweeps>();
};

}  // namespace tovrane::terminal
