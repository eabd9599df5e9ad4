/*
 * Registers the session, git and credential commands on one table, by calling each group's own
 * registration function in turn.
 */
#include "terminal/commands.hpp"

#include "terminal/git_credentials.hpp"
#include "terminal/git_runs.hpp"
#include "terminal/terminal_sessions.hpp"

namespace tovrane::terminal {

void register_terminal_commands(commands::CommandTable& table) {
  register_terminal_session_commands(table);
  register_git_commands(table);
  register_credential_commands(table);
}

}  // namespace tovrane::terminal
