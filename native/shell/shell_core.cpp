/*
 * Connects window and run events to the application's registry and hooks, and carries work from
 * other threads to the event loop. Windows live in the application's list, which the lookups here
 * read. run_on_loop uses the loop set by attach and reports a missing loop, a refused post or a
 * dropped job as an error.
 */
#include "shell/shell_core.hpp"

#include <algorithm>
#include <cstdio>
#include <future>

namespace tovrane::shell {

ShellCore::ShellCore(commands::Application& app, const commands::CommandTable& table, ShellConfiguration configuration,
                     ShellHooks hooks, std::string invoke_key)
    : app_(app),
      table_(table),
      configuration_(std::move(configuration)),
      hooks_(std::move(hooks)),
      invoke_key_(std::move(invoke_key)) {}

void ShellCore::window_created(const ShellWindowRef& window) { app_.add_window(window); }

void ShellCore::window_event(ShellWindow& window, const WindowEvent& event) {
  if (event.kind == WindowEvent::Kind::destroyed) {
    // Forget the window only when the registered one is this very window: a
    // reconnected page may already hold the label again.
    if (auto registered = app_.find_window(window.label()); registered.get() == &window)
      app_.remove_window(window.label());
  }
  if (hooks_.window_event) hooks_.window_event(window, event);
}

void ShellCore::run_event(RunEvent event) {
  if (hooks_.run_event) hooks_.run_event(event);
}

ShellWindowRef ShellCore::find_window(std::string_view label) const {
  // The cast is unchecked: it relies on the registered windows being ShellWindow objects, which is
  // the type window_created accepts. A null result stays null.
  return std::static_pointer_cast<ShellWindow>(app_.find_window(label));
}

std::vector<std::string> ShellCore::open_window_labels() const {
  std::vector<std::string> labels;
  for (const auto& window : app_.windows())
    if (window->is_open()) labels.push_back(window->label());
  std::sort(labels.begin(), labels.end());
  return labels;
}

Result<void> ShellCore::run_on_loop(const std::function<void()>& job) {
  if (loop_ == nullptr) return make_error("the window event loop is not running");
  // Posting from the loop thread and then waiting would block the very thread that has to run the
  // job.
  if (loop_->on_loop_thread()) {
    job();
    return {};
  }
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  bool posted = loop_->post([job, done] {
    job();
    done->set_value();
  });
  // A job the loop drops unrun destroys the promise, which ends the wait.
  done.reset();
  if (!posted) return make_error("the window event loop has ended");
  try {
    finished.get();
  } catch (const std::future_error&) {
    return make_error("the window event loop has ended");
  }
  return {};
}

}  // namespace tovrane::shell
