// Declares the editor services' commands: bundled_lsp_paths,
// component_preview_runner_path and validate_python_syntax.
#pragma once

#include "commands/command_table.hpp"
#include "editor/python_check.hpp"

namespace tovrane::editor {

void register_editor_commands(commands::CommandTable& table, PythonCheckOptions python = {});

}  // namespace tovrane::editor
