/*
 * Assembles the back end and ties it to the shell. default_folders chooses the paths,
 * build_backend creates the managed states and then fills the command table, and
 * install_shell_hooks sets the callbacks that pass shell events to the frame and end the work
 * belonging to a window or to the whole run. The callbacks refer to the back end's application and
 * frame without owning them, so the back end must outlive the hooks. They also use the looked-up
 * states without a null check, which relies on build_backend having created them.
 */
#include "app/startup.hpp"

#include <chrono>
#include <cstdlib>

#include "app/core_commands.hpp"
#include "app/frame_states.hpp"
#include "app/frame_windows.hpp"
#include "app/renderer_health.hpp"
#include "assistant/commands.hpp"
#include "assistant/local_ai_state.hpp"
#include "editor/commands.hpp"
#include "games/commands.hpp"
#include "games/games_state.hpp"
#include "lan/lan_commands.hpp"
#include "lan/lan_state.hpp"
#include "platform/application_identity.hpp"
#include "search/agent_commands.hpp"
#include "search/commands.hpp"
#include "search/search_state.hpp"
#include "shell/configuration.hpp"
#include "shell/scope.hpp"
#include "terminal/commands.hpp"
#include "terminal/terminal_state.hpp"
#include "workspace/commands.hpp"
#include "workspace/workspace_state.hpp"

namespace tovrane::app {

commands::AppFolders default_folders(const std::filesystem::path& executable) {
  commands::AppFolders folders;
  std::filesystem::path local_data;
  // A variable that is set but empty counts as unset. With XDG_DATA_HOME empty and HOME=/home/u
  // the base is /home/u/.local/share.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    local_data = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    local_data = std::filesystem::path(home) / ".local" / "share";
  } else {
    // With neither variable usable the data goes under the system's temporary folder.
    local_data = std::filesystem::temp_directory_path();
  }
  // The base folder itself is kept as well as the application's own folder below it, since the two
  // are separate fields.
  folders.local_data = local_data;
  folders.data = local_data / platform::application_identifier;
  folders.logs = folders.data / "logs";
  folders.resources = executable.parent_path() / "resources";
  return folders;
}

std::unique_ptr<Backend> build_backend(commands::AppFolders folders, FrameOptions options) {
  // Lives on the heap so that the application and the table keep their addresses when the returned
  // pointer is moved; the table's address is stored below.
  auto backend = std::make_unique<Backend>(std::move(folders), std::move(options));
  auto& states = backend->app.states();
  // The creation order is fixed: renderer health before the hooks, then
  // the rest in table order.
  states.manage<RendererHealth>();
  states.manage<terminal::TerminalMap>();
  states.manage<LaunchAuthState>();
  states.manage<PendingDesktopAuthUrl>();
  states.manage<OpenWithState>();
  states.manage<workspace::WatcherState>();
  states.manage<search::SearchState>();
  states.manage<search::WorkspaceSearchState>();
  states.manage<games::GamesServerState>();
  states.manage<assistant::LocalAiCancelState>();
  states.manage<lan::LanShareState>();
  states.manage<lan::LanCollabState>();
  states.manage<workspace::WorkspaceState>();

  auto& table = backend->table;
  // The core commands work on the frame's own crash-recovery object, so the frame has to exist
  // before this call.
  register_core_commands(table, backend->frame->crash_recovery());
  backend->frame->register_commands(table);
  // The text commands answer to the shell's file-system scope.
  auto configuration = std::make_shared<const shell::ShellConfiguration>(shell::generated_configuration());
  // The check holds a shared handle to the configuration, which therefore lives as long as any
  // copy of the scope. Only whether the shell allows the path comes through; the reason for a
  // refusal is dropped here.
  workspace::register_workspace_commands(table, workspace::FileSystemScope([configuration](std::string_view path) {
                                           return shell::check_file_scope(*configuration, std::string(path)).ok();
                                         }));
  search::register_search_commands(table);
  assistant::register_assistant_commands(table);
  editor::register_editor_commands(table);
  games::register_games_commands(table);
  search::register_agent_tool_commands(table);
  terminal::register_terminal_commands(table);
  lan::register_lan_commands(table);
  // Stores a pointer to the table, not a copy, and comes after the last registration, so the
  // application gets a full table.
  backend->app.set_commands(&table);
  return backend;
}

void install_shell_hooks(Backend& backend, shell::ShellHooks& hooks) {
  auto& app = backend.app;
  auto& frame = *backend.frame;
  hooks.setup = [&frame](shell::ShellCore& core) { return frame.setup(shell_frame_windows(core)); };
  // A reloaded page can no longer follow its searches: stop them.
  // A reloaded page can no longer follow its searches or terminals: end them.
  hooks.page_loaded = [&app, &frame](shell::ShellWindow& window, const std::string&) {
    (void)search::cancel_window_searches(*app.states().find<search::WorkspaceSearchState>(), window.label());
    // Searches and terminals are found by window label, and a reloaded page keeps its window. They
    // are ended before the frame hears of the load.
    terminal::close_window_terminals(*app.states().find<terminal::TerminalMap>(), window.label());
    frame.page_loaded(window);
  };
  hooks.window_event = [&app, &frame](shell::ShellWindow& window, const shell::WindowEvent& event) {
    // A destroyed window gets the same clean-up as a reloaded page. The frame then receives the
    // event in any case, whatever its kind.
    if (event.kind == shell::WindowEvent::Kind::destroyed) {
      (void)search::cancel_window_searches(*app.states().find<search::WorkspaceSearchState>(), window.label());
      terminal::close_window_terminals(*app.states().find<terminal::TerminalMap>(), window.label());
    }
    frame.window_event(window, event);
  };
  // The text goes to the events log with the window's label in front; when the logs folder is
  // empty, nothing is written.
  hooks.page_problem = [&app](shell::ShellWindow& window, const std::string& text) {
    write_renderer_diagnostic(app.folders().logs, "page_problem", window.label() + ": " + text);
  };
  hooks.run_event = [&app, &frame](shell::RunEvent event) {
    if (event == shell::RunEvent::exit) {
      // No label is given, so this is not limited to one window as the calls above are.
      terminal::close_window_terminals(*app.states().find<terminal::TerminalMap>(), std::nullopt);
      // A git waiting on a named pipe would otherwise outlive the program.
      terminal::end_git_runs(app.states().find<terminal::TerminalMap>()->git_runs);
      workspace::stop_all_watching(*app.states().find<workspace::WatcherState>());
    }
    // Both events mark the clean exit, so a run that sees the request and then the exit calls this
    // twice. On exit it comes after the terminals, git runs and watchers were told to stop, but
    // before the waits below, so a slow sweep does not delay it.
    if (event == shell::RunEvent::exit || event == shell::RunEvent::exit_requested) frame.clean_exit();
    if (event == shell::RunEvent::exit) {
      lan::halt_lan_services(app);
      // Programs that ignore the hang-up (a nohup job, a server) go with the
      // shells' sessions; the process must not end before the sweep does.
      (void)terminal::wait_for_terminal_sweeps(*app.states().find<terminal::TerminalMap>(), std::chrono::seconds(3));
    }
  };
}

}  // namespace tovrane::app
