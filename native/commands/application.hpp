// Application: the handle every command, hook and thread reaches the
// process through: its managed states, its open windows, event emission,
// its folders and the asynchronous runtime (created on first use).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_contract.hpp"
#include "commands/runtime.hpp"
#include "commands/state_registry.hpp"
#include "commands/window.hpp"
#include "records/record.hpp"
#include "records/result.hpp"

namespace tovrane::commands {

class CommandTable;

struct AppFolders {
  std::filesystem::path data;        // per-user application data
  std::filesystem::path logs;        // data/logs
  std::filesystem::path resources;   // beside the executable
  std::filesystem::path local_data;  // per-user local data ($XDG_DATA_HOME)
};

// What the desktop shell offers the back end beyond page delivery.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Opens a window with the given label loading the given page address.
  virtual Result<void> open_window(const std::string& label, const std::string& url) = 0;
  virtual Result<void> set_window_title(const std::string& label, const std::string& title) = 0;
};

class Application {
 public:
  explicit Application(AppFolders folders = {});
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  StateRegistry& states() { return states_; }
  const StateRegistry& states() const { return states_; }
  const AppFolders& folders() const { return folders_; }

  void set_commands(const CommandTable* table) { commands_ = table; }
  const CommandTable* commands() const { return commands_; }
  void set_window_host(WindowHost* host) { host_ = host; }
  WindowHost* window_host() const { return host_; }

  // Created on first use; lives until the application ends.
  Runtime& runtime();

  void add_window(WindowRef window);
  void remove_window(const std::string& label);
  WindowRef find_window(std::string_view label) const;
  std::vector<WindowRef> windows() const;

  // Window emission from `from`: reaches windows whose page listens to the
  // name globally or bound to from's label.
  template <class P>
  Result<void> emit_from(const PageWindow& from, std::string_view name, const P& payload) {
    return deliver(make_delivery(name, from.label(), payload), Mode::from_window, from.label());
  }
  // Broadcast to every open window, no source label.
  template <class P>
  Result<void> emit_all(std::string_view name, const P& payload) {
    return deliver(make_delivery(name, std::nullopt, payload), Mode::all, {});
  }
  // To the one window with this label (none: nothing, success).
  template <class P>
  Result<void> emit_to(std::string_view label, std::string_view name, const P& payload) {
    return deliver(make_delivery(name, std::nullopt, payload), Mode::one, label);
  }

  // The same, through an event's declaration: the payload type is checked.
  template <class P>
  Result<void> emit_from(const PageWindow& from, const Event<P>& event, const P& payload) {
    return emit_from(from, event.name, payload);
  }
  template <class P>
  Result<void> emit_all(const Event<P>& event, const P& payload) {
    return emit_all(event.name, payload);
  }
  template <class P>
  Result<void> emit_to(std::string_view label, const Event<P>& event, const P& payload) {
    return emit_to(label, event.name, payload);
  }

  // A delivery whose payload is JSON text already (page emissions).
  static EventDelivery make_delivery_from_json(std::string_view name, std::optional<std::string_view> source,
                                               std::string_view payload_json);
  enum class Mode { from_window, all, one };
  Result<void> deliver(const EventDelivery& delivery, Mode mode, std::string_view label);

 private:
  // The payload is written straight into the delivery text: large payloads
  // (search batches, file contents) are not copied a second time.
  template <class P>
  static EventDelivery make_delivery(std::string_view name, std::optional<std::string_view> source, const P& payload,
                                     std::size_t payload_size = 0) {
    auto text = begin_delivery(name, source, payload_size);
    records::write_document(payload, *text);
    return finish_delivery(name, source, std::move(text));
  }
  static std::shared_ptr<std::string> begin_delivery(std::string_view name, std::optional<std::string_view> source,
                                                     std::size_t payload_size = 0, std::string room = {});
  static EventDelivery finish_delivery(std::string_view name, std::optional<std::string_view> source,
                                       std::shared_ptr<std::string> text);

  AppFolders folders_;
  StateRegistry states_;
  const CommandTable* commands_ = nullptr;
  WindowHost* host_ = nullptr;
  mutable std::mutex windows_mutex_;
  std::vector<WindowRef> windows_;
  std::once_flag runtime_once_;
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace tovrane::commands
