// ShellCore: what both front doors share. It owns the run's invoke key and
// configuration, the hooks the application installed, the script services,
// and the page bridge that receives every message a page posts (see
// page_bridge.cpp for the checks before dispatch). Front doors create
// windows, register them here and deliver messages; everything else is here.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/application.hpp"
#include "commands/command_table.hpp"
#include "records/json.hpp"
#include "records/result.hpp"
#include "shell/configuration.hpp"
#include "shell/service_table.hpp"
#include "shell/shell_window.hpp"

namespace tovrane::shell {

class ShellCore;

// The thread that runs the window event loop: the GTK main thread or the web
// front door's single I/O thread.
class EventLoop {
 public:
  virtual ~EventLoop() = default;
  virtual bool on_loop_thread() const = 0;
  // Runs the job later on the loop thread; false once the loop has ended.
  virtual bool post(std::function<void()> job) = 0;
  // Ends the loop (and with it run_shell) with this exit code.
  virtual void quit(int exit_code) = 0;
};

struct WindowEvent {
  enum class Kind { resized, moved, focused, blurred, close_requested, destroyed, file_drop };
  Kind kind = Kind::resized;
  PhysicalSize size;               // resized
  PhysicalPosition position;       // moved
  std::vector<std::string> paths;  // file_drop
};

enum class RunEvent { ready, exit_requested, exit };

// What the application installs into the shell. Every hook runs on the
// event-loop thread.
struct ShellHooks {
  // Once, after window "main" exists (hidden) and before the loop runs. An
  // error stops start-up: the fatal line goes to standard error, exit 101.
  std::function<Result<void>(ShellCore&)> setup;
  // Each time a window's page has loaded (once per document). Without a hook
  // the shell shows the window.
  std::function<void(ShellWindow&, const std::string& url)> page_loaded;
  // After the shell's own handling of a window event (e.g. forgetting a
  // destroyed window).
  std::function<void(ShellWindow&, const WindowEvent&)> window_event;
  std::function<void(RunEvent)> run_event;
  // A problem the page met that its own script cannot see (a file refused,
  // a policy refusal), after the shell has written it to standard error.
  std::function<void(ShellWindow&, const std::string& text)> page_problem;
};

struct FileDialogOptions {
  std::string title;
  bool directory = false;
  bool multiple = false;
  std::string default_path;
  // Filter name and its extensions (without dots).
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;
};

struct MessageDialogOptions {
  std::string title;
  std::string message;
  enum class Kind { info, warning, error } kind = Kind::info;
  enum class Buttons { ok, ok_cancel, yes_no } buttons = Buttons::ok;
};

// What a front door can do beyond its windows.
class FrontDoor {
 public:
  virtual ~FrontDoor() = default;
  virtual std::string_view name() const = 0;  // "gtk" or "web"
  // Creates a window loading an application page; event-loop thread only.
  virtual Result<ShellWindowRef> create_window(const WindowDescription& description) = 0;

  // Native dialogs, event-loop thread; the answer comes later on that thread.
  // Chosen paths, or none when the user cancelled.
  using FileDialogDone = std::function<void(Result<std::optional<std::vector<std::string>>>)>;
  // True for OK / Yes.
  using MessageDialogDone = std::function<void(Result<bool>)>;
  virtual void open_file_dialog(ShellWindow& parent, const FileDialogOptions& options, FileDialogDone done) = 0;
  virtual void message_dialog(ShellWindow& parent, const MessageDialogOptions& options, MessageDialogDone done) = 0;
};

// Start-up owns it through a shared pointer, so work still running on the
// blocking pool when the loop ends can keep it alive.
class ShellCore : public std::enable_shared_from_this<ShellCore> {
 public:
  ShellCore(commands::Application& app, const commands::CommandTable& table, ShellConfiguration configuration,
            ShellHooks hooks, std::string invoke_key);

  commands::Application& app() { return app_; }
  const commands::CommandTable& table() const { return table_; }
  const ShellConfiguration& configuration() const { return configuration_; }
  const ShellHooks& hooks() const { return hooks_; }
  const std::string& invoke_key() const { return invoke_key_; }

  void attach(EventLoop* loop, FrontDoor* front_door) {
    loop_ = loop;
    front_door_ = front_door;
  }
  EventLoop* loop() const { return loop_; }
  FrontDoor* front_door() const { return front_door_; }

  // The page bridge: one message text from a window's page, on the
  // event-loop thread.
  void receive(const ShellWindowRef& window, std::string_view text);

  // The script services' operations; filled before the loop runs.
  ServiceTable& services() { return services_; }

  // Window registry (the application's list, plus the shell's hooks).
  void window_created(const ShellWindowRef& window);
  // The shell's handling of a window event, then the application's hook;
  // "destroyed" forgets the window first.
  void window_event(ShellWindow& window, const WindowEvent& event);
  void run_event(RunEvent event);
  ShellWindowRef find_window(std::string_view label) const;
  // The labels of the windows still open, in order.
  std::vector<std::string> open_window_labels() const;

  // Ids of page listeners; unique for the run.
  std::uint64_t next_listener_id() { return ++listener_ids_; }

  // Runs job on the event-loop thread and waits for it when called from
  // another thread. Fails when the loop has ended.
  Result<void> run_on_loop(const std::function<void()>& job);

 private:
  void page_loaded(const ShellWindowRef& window, const records::Object& message);

  commands::Application& app_;
  const commands::CommandTable& table_;
  ShellConfiguration configuration_;
  ShellHooks hooks_;
  std::string invoke_key_;
  EventLoop* loop_ = nullptr;
  FrontDoor* front_door_ = nullptr;
  ServiceTable services_;
  std::atomic<std::uint64_t> listener_ids_{0};
};

}  // namespace tovrane::shell
