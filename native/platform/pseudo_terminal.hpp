// Pseudo-terminals: a program started on the slave side of a new terminal,
// in a session of its own with that terminal as its controlling terminal.
// The master side stays here: input is written to it, the size is set on it,
// and its output is read through a duplicate the caller owns.
//
// Ending a session hangs it up the way closing a terminal window does:
// SIGHUP to the program's process group, a grace period for the program to
// leave, then SIGKILL to every process still in its session (background jobs
// in groups of their own included), and the program is reaped. The program
// is reaped only after the SIGKILL, so its id cannot be reused by an
// unrelated process while the signals are sent.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/result.hpp"

namespace tovrane::platform {

struct TerminalSize {
  std::uint16_t rows = 0;
  std::uint16_t columns = 0;
};

struct TerminalProgram {
  std::string program;  // a path, or a name looked up on PATH
  std::vector<std::string> arguments;
  std::string working_folder;
  // Set on top of this process's environment, in this order.
  std::vector<std::pair<std::string, std::string>> environment;
};

// How a program ended: an exit code, or the signal that killed it.
struct TerminalExit {
  std::optional<int> code;
  std::optional<int> signal;
};

class PseudoTerminal {
 public:
  // A new terminal of that size; the error is the system's text.
  static Result<std::unique_ptr<PseudoTerminal>> open(TerminalSize size);
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // Starts the program on the slave side. Fails with the system's text when
  // the program cannot be found or run, or the working folder cannot be
  // entered. One program per terminal.
  Result<void> spawn(const TerminalProgram& program);

  pid_t pid() const { return pid_; }
  // A descriptor of the master side for reading output, owned by the
  // caller. Reads end with EIO once every process has left the slave side.
  Result<int> duplicate_master() const;

  // Writes every byte; waits while the terminal's input buffer is full.
  Result<void> write(std::string_view bytes);
  Result<void> resize(TerminalSize size);

  // Hangs up and ends the program and its session, then reaps it. Blocks for
  // at most the grace period plus the reaping. Ending twice is harmless.
  TerminalExit end(std::chrono::milliseconds grace = std::chrono::milliseconds(1000));
  // Waits for the program to exit by itself and reaps it.
  TerminalExit wait();

 private:
  PseudoTerminal() = default;
  TerminalExit reap_locked();

  int master_ = -1;
  std::string slave_path_;
  std::mutex write_mutex_;
  std::mutex process_mutex_;
  pid_t pid_ = -1;
  std::optional<TerminalExit> exit_;
};

// The program a shell starts with: `$SHELL` when set to a text without NUL,
// else "bash" when found on PATH, else "sh".
std::string default_shell_program();
// The path a program name resolves to through PATH ("" when none); a name
// with a slash is taken as it stands.
std::string find_program(std::string_view name);

}  // namespace tovrane::platform
