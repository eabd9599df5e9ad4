// Declares the terminal subsystem's commands: the terminal sessions, git
// runs and checkout search, and the Git-hosting credentials.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "commands/command_table.hpp"
#include "terminal/terminal_state.hpp"

namespace tovrane::terminal {

void register_terminal_commands(commands::CommandTable& table);

// Ends the sessions of one window, or of every window with no label.
// Returns at once; the shells are ended on a thread of its own.
void close_window_terminals(TerminalMap& map, const std::optional<std::string>& label);

// Waits, at most bound, until every shell removed so far has been ended with
// its whole session; false when the bound ran out first. Exit calls it so no
// program started in a terminal outlives the application.
bool wait_for_terminal_sweeps(TerminalMap& map, std::chrono::milliseconds bound);

// Kills the git runs under way (a git waiting on a named pipe would outlive the
// application); runs asked for later are refused.
void end_git_runs(GitRuns& runs);

}  // namespace tovrane::terminal
