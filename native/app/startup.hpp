// Assembles the back end: the managed states in their fixed order, the
// command table, and the application handle that the shell runs.
#pragma once

#include <filesystem>
#include <memory>

#include "app/frame.hpp"
#include "commands/application.hpp"
#include "commands/command_table.hpp"
#include "shell/shell_core.hpp"

namespace tovrane::app {

struct Backend {
  Backend(commands::AppFolders folders, FrameOptions options)
      : app(std::move(folders)), frame(std::make_unique<Frame>(app, std::move(options))) {}
  commands::Application app;
  commands::CommandTable table;
  std::unique_ptr<Frame> frame;
};

// The per-user folders: $XDG_DATA_HOME/<application identifier> (default
// ~/.local/share/…), its logs/, and resources/ beside the executable.
commands::AppFolders default_folders(const std::filesystem::path& executable);

// Registers every managed state and command; nothing else creates a state.
std::unique_ptr<Backend> build_backend(commands::AppFolders folders, FrameOptions options = {});

// The application's hooks into the shell: the frame's setup, reveal a window
// once its page has loaded, end a window's work when it goes, mark a clean
// exit.
void install_shell_hooks(Backend& backend, shell::ShellHooks& hooks);

}  // namespace tovrane::app
