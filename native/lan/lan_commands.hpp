// Declares the LAN share and collaboration commands.
#pragma once

#include "commands/command_table.hpp"

namespace tovrane::lan {

void register_lan_commands(commands::CommandTable& table);

// Ends every LAN thread at once (the process is exiting): their events need
// the windows, which go before the states do.
void halt_lan_services(commands::Application& app);

}  // namespace tovrane::lan
