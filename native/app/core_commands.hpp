// The commands whose bodies belong to the dispatcher itself.
#pragma once

#include "app/crash_recovery.hpp"
#include "commands/command_table.hpp"

namespace tovrane::app {

void register_core_commands(commands::CommandTable& table, CrashRecovery& crash_recovery);

}  // namespace tovrane::app
