// The gtk front door: one GTK window with a WebKitWebView per window label.
//
// Rules:
// - Pages are served from the embedded files over the custom URI scheme
//   "tovrane-app" (tovrane-app://localhost/index.html), registered as secure
//   and CORS-enabled; HTML answers carry the content-security policy header.
// - Each window has its own user content manager: the initialisation script
//   (top frame only, at document start, only for the application's scheme)
//   and the script message handler "tovrane" through which the page posts.
// - Script in no frame has clipboard access; the Edit menu's cut, copy and
//   paste run as the view's own editing commands (window service "edit").
// - The top frame stays on the application's scheme. A new window, or a
//   top-level page anywhere else, is refused and its address given to the
//   system's browser (when the open pattern allows it); the application's
//   page stays shown.
// - Answers and events are evaluated as script in the page on the GTK main
//   thread; from other threads they are queued to it with g_idle_add, which
//   keeps one thread's messages in order.
// - The GTK main thread is the event-loop thread: the bridge, the hooks and
//   the synchronous commands run there.
// - When the last window is destroyed the loop ends (run event "exit").
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "shell/shell_core.hpp"

namespace tovrane::shell::gtk {

inline constexpr const char* application_scheme = "tovrane-app";

class GtkFrontDoor : public FrontDoor, public EventLoop {
 public:
  // gtk_init_check: false when no display can be opened.
  static bool initialise();

  explicit GtkFrontDoor(ShellCore& core);
  ~GtkFrontDoor() override;

  // Runs the loop on the calling thread until quit; returns its code.
  // on_terminate runs on the loop thread when SIGINT, SIGTERM or SIGHUP
  // arrives.
  int run(std::function<void()> on_terminate);

  // FrontDoor
  std::string_view name() const override { return "gtk"; }
  Result<ShellWindowRef> create_window(const WindowDescription& description) override;
  void open_file_dialog(ShellWindow& parent, const FileDialogOptions& options, FileDialogDone done) override;
  void message_dialog(ShellWindow& parent, const MessageDialogOptions& options, MessageDialogDone done) override;

  // Evaluates script in a gtk window's page (tests and benchmarks drive pages
  // this way); false for a window of another front door. Main thread only.
  static bool evaluate_script(ShellWindow& window, const std::string& script);

  // EventLoop
  bool on_loop_thread() const override;
  bool post(std::function<void()> job) override;
  void quit(int exit_code) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tovrane::shell::gtk
