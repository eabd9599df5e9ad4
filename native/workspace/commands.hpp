// Declares the workspace's commands: roots and index, listings, item
// operations, copy and move, text files, mentions and the file watcher.
#pragma once

#include "commands/command_table.hpp"
#include "workspace/text_files.hpp"

namespace tovrane::workspace {

// scope: the desktop shell's file-system scope for the UTF-8 text commands;
// the generated configuration allows every path.
void register_workspace_commands(commands::CommandTable& table,
                                 FileSystemScope scope = FileSystemScope::allow_everything());

}  // namespace tovrane::workspace
