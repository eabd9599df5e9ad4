// Test helpers for the shell: a window that records what reaches its page,
// and a small command table to call through the bridge.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "records/json.hpp"
#include "shell/shell_core.hpp"

namespace tovrane::testing {

// A ShellWindow with no real window behind it, for driving the shell in tests. Messages for the
// page arrive through post_to_page, which stores them under mutex_ and wakes the waiting methods;
// messages and answer read what has been stored. The window getters return fixed values or the
// public fields, which mutex_ does not cover.
class RecordingWindow : public shell::ShellWindow {
 public:
  RecordingWindow(commands::Application& app, std::string label) : shell::ShellWindow(app, std::move(label)) {}

  std::vector<shell::PageMessage> messages() const {
    // Returns a copy, so the caller can walk it while further messages arrive.
    std::lock_guard lock(mutex_);
    return {messages_.begin(), messages_.end()};
  }
  // Waits until at least count messages have arrived.
  bool wait_messages(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so messages that came earlier count. False means
    // the timeout passed first.
    return changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
  }
  // The answer delivered to callback id, if any.
  std::optional<records::Value> answer(std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    for (const auto& message : messages_)
      if (message.kind == shell::PageMessage::Kind::answer && message.callback_id == id) {
        // The first match decides. Text that does not parse gives nullopt, just like no answer
        // yet, so wait_answer can return true while this returns nothing.
        auto parsed = records::parse(message.json);
        return parsed.ok() ? std::optional<records::Value>(*parsed) : std::nullopt;
      }
    return std::nullopt;
  }
  // Waits for an answer to either callback id of a call.
  bool wait_answer(std::uint32_t id, std::chrono::milliseconds timeout = std::chrono::seconds(20),
                   std::optional<std::uint32_t> other_id = std::nullopt) const {
    std::unique_lock lock(mutex_);
    // With other_id unset the second comparison is false, as an empty optional equals no number.
    // For a call built with callback 7, pass id 7 and other_id 8 to accept either success or
    // error.
    return changed_.wait_for(lock, timeout, [&] {
      for (const auto& message : messages_)
        if (message.kind == shell::PageMessage::Kind::answer &&
            (message.callback_id == id || message.callback_id == other_id))
          return true;
      return false;
    });
  }

  // Tests can change these two to play a page at another address or one that is not the
  // application's.
  std::string url = "tovrane-app://localhost/index.html";
  bool application_page = true;
  // Counts show calls. is_visible is true from the first one on, and hide fails without lowering
  // it.
  int shown = 0;
  std::string title_text;

  std::string page_url() const override { return url; }
  bool page_is_application() const override { return application_page; }
  Result<void> show() override {
    ++shown;
    return {};
  }
  Result<void> hide() override { return make_error("hide is not available"); }
  // Reports success and changes nothing: no event is raised and no record is kept.
  Result<void> close() override { return {}; }
  Result<void> minimize() override { return {}; }
  Result<void> maximize() override {
    maximized = true;
    return {};
  }
  Result<void> unmaximize() override {
    maximized = false;
    return {};
  }
  Result<void> start_dragging() override { return {}; }
  Result<void> set_title(const std::string& title) override {
    title_text = title;
    return {};
  }
  Result<void> set_decorations(bool) override { return {}; }
  Result<void> set_fullscreen(bool) override { return {}; }
  Result<void> set_min_size(double, double) override { return {}; }
  Result<void> set_inner_size(shell::PhysicalSize) override { return {}; }
  Result<void> set_outer_position(shell::PhysicalPosition) override { return {}; }
  Result<std::string> title() const override { return title_text; }
  Result<double> scale_factor() const override { return 1.0; }
  // Inner and outer sizes agree and the scale is 1.0, so logical and physical measures coincide.
  Result<shell::PhysicalSize> inner_size() const override { return shell::PhysicalSize{800, 600}; }
  Result<shell::PhysicalSize> outer_size() const override { return shell::PhysicalSize{800, 600}; }
  Result<shell::PhysicalPosition> inner_position() const override { return shell::PhysicalPosition{}; }
  Result<shell::PhysicalPosition> outer_position() const override { return shell::PhysicalPosition{}; }
  Result<bool> is_visible() const override { return shown > 0; }
  Result<bool> is_maximized() const override { return maximized; }
  Result<bool> is_minimized() const override { return false; }
  Result<bool> is_fullscreen() const override { return false; }
  Result<bool> is_focused() const override { return true; }
  Result<bool> is_decorated() const override { return true; }
  Result<bool> is_resizable() const override { return true; }
  Result<std::optional<shell::Monitor>> current_monitor() const override { return std::optional<shell::Monitor>(); }
  Result<std::optional<shell::Monitor>> primary_monitor() const override { return std::optional<shell::Monitor>(); }
  Result<std::vector<shell::Monitor>> available_monitors() const override { return std::vector<shell::Monitor>(); }
  Result<std::optional<std::string>> theme() const override { return std::optional<std::string>(); }
  bool maximized = false;

 protected:
  bool post_to_page(shell::PageMessage message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
    // Waiters can be waiting for different conditions, so all are woken to test their own.
    changed_.notify_all();
    return true;
  }

 private:
  // Mutable because the const readers also lock and wait.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<shell::PageMessage> messages_;
};

// A call message with the given key (or none when key is empty).
inline std::string call_message(std::string_view command, std::uint32_t callback, std::string_view key,
                                std::string_view extra_fields = {}) {
  // Command "ping", callback 7 and key "k" give
  // {"cmd":"ping","callback":7,"error":8,"__invokeKey":"k"}. extra_fields is inserted as given, so
  // it has to be valid JSON members without a leading or trailing comma, whereas command and key
  // go through write_string.
  std::string text = "{\"cmd\":";
  records::write_string(command, text);
  text += ",\"callback\":" + std::to_string(callback) + ",\"error\":" + std::to_string(callback + 1);
  if (!extra_fields.empty()) {
    text += ',';
    text += extra_fields;
  }
  if (!key.empty()) {
    text += ",\"__invokeKey\":";
    records::write_string(key, text);
  }
  text += '}';
  return text;
}

}  // namespace tovrane::testing
