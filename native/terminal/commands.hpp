// Declares the terminal subsystem's commands: the terminal sessions, git
// runs and checkout search, and the Git-hosting credentials.
#pragma once

#include "commands/command_table.hpp"

namespace tovrane::terminal {

void register_terminal_commands(commands::CommandTable& table);

}  // namespace tovrane::terminal
