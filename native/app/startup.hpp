// Assembles the back end: the managed states in their fixed order, the
// command table, and the application handle that the shell runs.
#pragma once

#include <filesystem>
#include <memory>

#include "app/crash_recovery.hpp"
#include "commands/application.hpp"
#include "commands/command_table.hpp"
#include "shell/shell_core.hpp"

namespace tovrane::app {

struct Backend {
  explicit Backend(commands::AppFolders folders) : app(std::move(folders)) {}
  commands::Application app;
  commands::CommandTable table;
  CrashRecovery crash_recovery;
};

// The per-user folders: $XDG_DATA_HOME/<application identifier> (default
// ~/.local/share/…), its logs/, and resources/ beside the executable.
commands::AppFolders default_folders(const std::filesystem::path& executable);

// Registers every managed state and command; nothing else creates a state.
std::unique_ptr<Backend> build_backend(commands::AppFolders folders);

// The application's hooks into the shell: reveal a window once its page has
// loaded, end a window's work when it goes, mark a clean exit.
void install_shell_hooks(Backend& backend, shell::ShellHooks& hooks);

}  // namespace tovrane::app
