// Declares the workspace search's commands: search_workspace_stream,
// cancel_workspace_search, replace_in_workspace and undo_workspace_replace.
#pragma once

#include "commands/command_table.hpp"

namespace tovrane::search {

void register_search_commands(commands::CommandTable& table);

}  // namespace tovrane::search
