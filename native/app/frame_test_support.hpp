// Test helpers for the frame: shell windows with a chosen monitor, the
// frame's window door over them, and a private temporary folder.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/frame_windows.hpp"
#include "shell/shell_window.hpp"
#include "testing/fake_page.hpp"
#include "testing/temporary_folder.hpp"

namespace tovrane::app::testing {

// A shell window without a page: what the frame asks of a window, answered
// from fields a test sets.
class MonitorWindow : public shell::ShellWindow {
 public:
  // Only passes the application and label on; a new window starts visible, unfocused, with zero
  // size and no monitors, and a test then changes the fields it cares about.
  MonitorWindow(commands::Application& app, std::string label) : ShellWindow(app, std::move(label)) {}

  // An empty value here is a successful answer that there is no such monitor, unlike an empty
  // scale, which makes the query fail.
  std::optional<shell::Monitor> current;
  std::optional<shell::Monitor> primary;
  std::vector<shell::Monitor> monitors;
  std::optional<double> scale;  // none: the query fails
  bool visible = true;
  bool focused = false;
  bool maximized = false;
  bool fullscreen = false;
  std::pair<double, double> min_size{0, 0};
  shell::PhysicalSize inner{0, 0};
  shell::PhysicalPosition position{0, 0};
  std::string title_text;
  // Counts set_focus calls, including those made through activate; the focused field does not
  // follow, so a test sets that itself.
  int focus_requests = 0;
  // The activation tokens of the requests to come forward, in order.
  std::vector<std::string> activation_tokens;

  std::string page_url() const override { return "tovrane-app://localhost/index.html"; }
  bool page_is_application() const override { return true; }
  Result<void> show() override {
    visible = true;
    return {};
  }
  // The requests from here to start_dragging succeed but leave the fields alone: after hide,
  // visible keeps its value. A test that needs such a state sets the field directly.
  Result<void> hide() override { return {}; }
  Result<void> close() override { return {}; }
  Result<void> minimize() override { return {}; }
  Result<void> maximize() override { return {}; }
  Result<void> unmaximize() override { return {}; }
  Result<void> start_dragging() override { return {}; }
  Result<void> set_title(const std::string& title) override {
    title_text = title;
    return {};
  }
  Result<void> set_decorations(bool) override { return {}; }
  Result<void> set_fullscreen(bool) override { return {}; }
  Result<std::string> title() const override { return title_text; }
  // No border is modelled, in line with is_decorated: outer and inner size share one field, and so
  // do the two positions. After set_inner_size({800, 600}) the outer size is 800 by 600 too.
  Result<shell::PhysicalSize> outer_size() const override { return inner; }
  Result<shell::PhysicalPosition> inner_position() const override { return position; }
  Result<shell::PhysicalPosition> outer_position() const override { return position; }
  Result<bool> is_maximized() const override { return maximized; }
  Result<bool> is_minimized() const override { return false; }
  Result<bool> is_decorated() const override { return false; }
  Result<bool> is_resizable() const override { return true; }
  Result<std::optional<std::string>> theme() const override { return std::optional<std::string>(); }

  Result<std::optional<shell::Monitor>> current_monitor() const override { return current; }
  Result<std::optional<shell::Monitor>> primary_monitor() const override { return primary; }
  Result<std::vector<shell::Monitor>> available_monitors() const override { return monitors; }
  Result<double> scale_factor() const override {
    if (!scale) return make_error("no scale");
    return *scale;
  }
  Result<void> set_min_size(double width, double height) override {
    min_size = {width, height};
    return {};
  }
  Result<void> set_inner_size(shell::PhysicalSize size) override {
    inner = size;
    return {};
  }
  Result<void> set_outer_position(shell::PhysicalPosition at) override {
    position = at;
    return {};
  }
  Result<shell::PhysicalSize> inner_size() const override { return inner; }
  Result<bool> is_visible() const override { return visible; }
  Result<bool> is_focused() const override { return focused; }
  Result<bool> is_fullscreen() const override { return fullscreen; }
  Result<void> set_focus() override {
    ++focus_requests;
    return {};
  }
  // Records the token even when it is empty, then goes through set_focus, so one activation adds
  // one token and one focus request.
  Result<void> activate(const std::string& activation_token) override {
    activation_tokens.push_back(activation_token);
    return set_focus();
  }
  Result<void> unminimize() override { return {}; }

 protected:
  bool post_to_page(shell::PageMessage) override { return true; }
};

// The scale is stored beside the position and size and not applied to them: monitor(2.0, 1920, 0,
// 3840, 2160) stays 3840 by 2160 at x 1920.
inline shell::Monitor monitor(double scale, int x, int y, unsigned width, unsigned height) {
  return shell::Monitor{"test", scale, {x, y}, {width, height}};
}

// Shell windows by label; every window also has a page in the fake channel
// so events reach it.
class FakeFrameWindows : public FrameWindows {
 public:
  FakeFrameWindows(commands::Application& app, tovrane::testing::FakeChannel& channel) : app_(app), channel_(channel) {}

  // Adding a label again replaces the map's entry; a test that still holds the earlier window
  // keeps it alive, but lookups find the new one.
  std::shared_ptr<MonitorWindow> add(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto window = std::make_shared<MonitorWindow>(app_, label);
    windows_[label] = window;
    channel_.window(label);
    return window;
  }
  // Takes the window out of both the map and the application, so neither labels nor the
  // application's own lookup should offer it afterwards.
  void remove(const std::string& label) {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
    app_.remove_window(label);
  }
  std::shared_ptr<MonitorWindow> get(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second;
  }

  // The map is sorted by label, so the order is alphabetical. Routing among equally focused free
  // windows therefore picks the alphabetically first one in tests.
  std::vector<std::string> labels() override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    for (const auto& [label, window] : windows_) labels.push_back(label);
    return labels;
  }
  // Runs job on the calling thread, after get has released the mutex, so job may itself call
  // methods of this class. The local shared pointer keeps the window alive even if job removes it.
  bool with_window(const std::string& label, const std::function<void(shell::ShellWindow&)>& job) override {
    auto window = get(label);
    if (!window) return false;
    job(*window);
    return true;
  }
  // The mutex is not recursive, so this method must not hold it across get and add, which each
  // lock it themselves.
  Result<void> create_window(const shell::WindowDescription& description) override {
    if (get(description.label)) return make_error("a window with the label `" + description.label + "` already exists");
    // A created window starts hidden, unlike one made with add. route_open_paths queues a path for
    // it but does not bring it forward until a test makes it visible.
    add(description.label)->visible = false;
    {
      // Recorded only after the window is in the map, so a thread released by wait_created can
      // already find it with get.
      std::lock_guard lock(mutex_);
      created.push_back(description);
    }
    created_changed_.notify_all();
    return {};
  }
  // Windows may be opened from a routing thread: waits until `count` exist
  // (the limit only ends a test that would otherwise hang).
  bool wait_created(std::size_t count) {
    // The condition is tested before the first wait, so windows created earlier count and no
    // wake-up is missed. The result is false only when the limit passes with too few.
    std::unique_lock lock(mutex_);
    return created_changed_.wait_for(lock, std::chrono::minutes(2), [&] { return created.size() >= count; });
  }
  bool has_monitors() override { return true; }

  // A log of accepted descriptions, which remove does not shorten. It is written under the mutex,
  // so read it only when no other thread can be creating windows, for instance after wait_created.
  std::vector<shell::WindowDescription> created;

 private:
  commands::Application& app_;
  tovrane::testing::FakeChannel& channel_;
  std::mutex mutex_;
  std::condition_variable created_changed_;
  std::map<std::string, std::shared_ptr<MonitorWindow>> windows_;
};

using TemporaryFolder = tovrane::testing::TemporaryFolder;

}  // namespace tovrane::app::testing
