/*
 * Carries window work from any thread to the shell's event loop and brings the result back. Both
 * with_window and create_window wrap their work in a job and hand it to on_loop, which picks the
 * thread. Before setup_finished is called, the setup thread runs jobs itself; afterwards each job
 * goes through the loop.
 */
#include "app/frame_windows.hpp"

#include <atomic>
#include <thread>

#include "shell/shell_core.hpp"

namespace tovrane::app {

namespace {

class ShellFrameWindows : public FrameWindows {
 public:
  // Must be constructed on the thread that runs setup, because that thread's id is remembered
  // here. The shared pointer keeps the core alive.
  explicit ShellFrameWindows(shell::ShellCore& core)
      : core_(core.shared_from_this()), setup_thread_(std::this_thread::get_id()) {}

  void setup_finished() override { in_setup_.store(false); }

  std::vector<std::string> labels() override { return core_->open_window_labels(); }

  bool with_window(const std::string& label, const std::function<void(shell::ShellWindow&)>& job) override {
    bool found = false;
    auto ran = on_loop([&] {
      if (auto window = core_->find_window(label)) {
        found = true;
        job(*window);
      }
    });
    return ran.ok() && found;
  }

  Result<void> create_window(const shell::WindowDescription& description) override {
    // This error stands unless the job gets as far as a front door, so a missing door is reported
    // as well.
    Result<void> outcome = make_error("the window event loop is not running");
    auto ran = on_loop([&] {
      if (core_->front_door() == nullptr) return;
      auto created = core_->front_door()->create_window(description);
      outcome = created.ok() ? Result<void>() : Result<void>(make_error(created.error()));
    });
    if (!ran.ok()) return ran;
    return outcome;
  }

  bool has_monitors() override { return core_->front_door() && core_->front_door()->name() == "gtk"; }

 private:
  Result<void> on_loop(const std::function<void()>& job) {
    // Waiting for a loop that does not run yet would never end, hence the direct call.
    if (in_setup_.load() && std::this_thread::get_id() == setup_thread_) {
      job();
      return {};
    }
    return core_->run_on_loop(job);
  }

  std::shared_ptr<shell::ShellCore> core_;
  std::thread::id setup_thread_;
  std::atomic<bool> in_setup_{true};
};

}  // namespace

std::shared_ptr<FrameWindows> shell_frame_windows(shell::ShellCore& core) {
  return std::make_shared<ShellFrameWindows>(core);
}

}  // namespace tovrane::app
