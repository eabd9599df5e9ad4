// Terminal sessions: one shell per terminal id, in a pseudo-terminal, owned
// by the window that created it. Only the owner may write to, resize,
// acknowledge or close a session. A session leaves the map when it is
// closed, when its window goes (destroyed or reloaded), when the
// application exits, or when a new session takes its id; leaving always
// ends its shell with the shell's whole session, off the event-loop thread.
// A shell that exits by itself stays listed until it is closed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/async_mutex.hpp"
#include "commands/command_table.hpp"
#include "platform/pseudo_terminal.hpp"
#include "terminal/commands.hpp"
#include "terminal/terminal_flow.hpp"
#include "terminal/terminal_state.hpp"

namespace tovrane::terminal {

class TerminalProcess {
 public:
  TerminalProcess(std::string owner, std::unique_ptr<platform::PseudoTerminal> terminal,
                  std::shared_ptr<TerminalFlow> flow)
      : owner_(std::move(owner)), terminal_(std::move(terminal)), flow_(std::move(flow)) {}
  // Closes the flow; the shell is ended by whoever removed the session.
  ~TerminalProcess() { flow_->close_terminal_flow(); }

  const std::string& owner() const { return owner_; }
  platform::PseudoTerminal& terminal() { return *terminal_; }
  TerminalFlow& flow() { return *flow_; }
  // Writes to one session go one at a time, in the order they asked.
  commands::AsyncMutex<int>& writer() { return writer_; }

 private:
  std::string owner_;
  std::unique_ptr<platform::PseudoTerminal> terminal_;
  std::shared_ptr<TerminalFlow> flow_;
  commands::AsyncMutex<int> writer_;
};

inline constexpr commands::Event<TerminalOutputChunk> terminal_output_event{"terminal-raw-output"};
inline constexpr std::string_view foreign_terminal_error = "Terminal belongs to another window";

void register_terminal_session_commands(commands::CommandTable& table);

}  // namespace tovrane::terminal
