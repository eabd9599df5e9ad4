// The application frame: the single-instance hand-off, deep links, the
// windows' projects and opened paths, window geometry, crash recovery,
// renderer health, desktop integration and the launcher, with their
// commands. Start-up owns one Frame; the shell's hooks call into it.
//
// Setup, in order: the URL scheme and the hand-off listener; deep links
// among the launch arguments; the launch project of "main"; the opened
// files among the launch arguments; the Open With registration (a thread of
// its own); the renderer watchdog; the launcher refresh; crash recovery;
// the main window's geometry; the main window's decorations off.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/crash_recovery.hpp"
#include "app/frame_windows.hpp"
#include "app/renderer_health.hpp"
#include "app/window_geometry.hpp"
#include "commands/application.hpp"
#include "commands/command_table.hpp"
#include "platform/application_identity.hpp"
#include "platform/handoff_socket.hpp"
#include "platform/registry_store.hpp"
#include "shell/shell_core.hpp"

namespace tovrane::app {

struct FrameOptions {
  // The arguments after the program path, the shell's own flags removed.
  std::vector<std::string> launch_arguments;
  std::filesystem::path executable;
  std::filesystem::path working_folder;
  std::string version{platform::application_version};
  std::string identifier{platform::application_identifier};
  // Where the hand-off listener binds; none: no listener.
  std::optional<std::filesystem::path> handoff_socket;
};

// The message a second start hands over: its first launch argument, made
// absolute against its own working folder when it is a path, and a line
// feed; then the desktop's activation token of this start, when it has one,
// on a line of its own. Other arguments stay behind.
std::string handoff_message(const std::vector<std::string>& launch_arguments,
                            const std::filesystem::path& working_folder, const std::string& activation_token = {});
// The token the desktop gave this start: XDG_ACTIVATION_TOKEN (Wayland),
// else DESKTOP_STARTUP_ID (X11); "" when neither holds one.
std::string activation_token_from_environment();

class Frame {
 public:
  Frame(commands::Application& app, FrameOptions options);
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  void register_commands(commands::CommandTable& table);

  // The setup hook; an error (the URL-scheme registration) stops start-up.
  Result<void> setup(std::shared_ptr<FrameWindows> windows);
  void page_loaded(shell::ShellWindow& window);
  void window_event(shell::ShellWindow& window, const shell::WindowEvent& event);
  // Exit and exit requested: the clean exit.
  void clean_exit() { crash_recovery_.clean_exit(); }

  // Opens a workspace window; its label or the error text.
  Result<std::string> open_workspace_window(const std::optional<std::string>& project,
                                            const std::optional<std::string>& reference_label);
  void route(const std::vector<OpenPathRequest>& requests, const std::string& activation_token = {});
  // One line from a second start, with the desktop's activation token of that start ("" for none).
  void handle_handoff_line(const std::string& line, const std::string& activation_token = {});

  CrashRecovery& crash_recovery() { return crash_recovery_; }
  const FrameOptions& options() const { return options_; }
  FrameWindows* windows() const { return windows_.get(); }

 private:
  std::optional<std::filesystem::path> registry_file() const;

  commands::Application& app_;
  FrameOptions options_;
  std::shared_ptr<FrameWindows> windows_;
  CrashRecovery crash_recovery_;
  std::unique_ptr<platform::HandoffListener> listener_;
  std::unique_ptr<RendererWatchdog> watchdog_;
  std::shared_ptr<MainWindowResizeListener> resize_listener_;
  std::mutex open_window_mutex_;
  std::mutex routing_mutex_;
  std::mutex setup_mutex_;
  std::condition_variable setup_done_changed_;
  bool setup_done_ = false;
  std::mutex reroute_threads_mutex_;
  std::vector<std::thread> reroute_threads_;
};

}  // namespace tovrane::app
