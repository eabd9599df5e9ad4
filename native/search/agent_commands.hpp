// Declares the agent tools' commands and the project text search's:
// search_files_regex, get_workspace_map, find_directories,
// search_project_text, search_project_text_stream,
// cancel_project_text_search, validate_agent_workspace_path,
// filter_agent_workspace_paths, validate_agent_external_read_path and
// list_agent_external_folder.
#pragma once

#include "commands/command_table.hpp"

namespace tovrane::search {

void register_agent_tool_commands(commands::CommandTable& table);

}  // namespace tovrane::search
