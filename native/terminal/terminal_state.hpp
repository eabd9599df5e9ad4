// The terminal map: terminal id → the shared session, owned by the window
// that created it.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "commands/guarded.hpp"

namespace tovrane::terminal {

class TerminalProcess;

struct TerminalMap {
  commands::Guarded<std::unordered_map<std::string, std::shared_ptr<TerminalProcess>>> terminals{
      "Terminal map is unavailable"};
};

}  // namespace tovrane::terminal
