// Declares the LAN share and collaboration commands.
#pragma once

#include "commands/command_table.hpp"

namespace tovrane::lan {

void register_lan_commands(commands::CommandTable& table);

}  // namespace tovrane::lan
