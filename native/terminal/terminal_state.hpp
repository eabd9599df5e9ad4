// The terminal map: terminal id → the shared session, owned by the window
// that created it. Its lock guards only lookups, inserts and removals, which
// cannot fail, so it has no unavailable state.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tovrane::terminal {

class TerminalProcess;

struct TerminalMap {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<TerminalProcess>> terminals;
};

}  // namespace tovrane::terminal
