/*
 * Keeps the open windows and sends events to them. An event is built once as a JSON envelope:
 * begin_delivery opens it, the payload is appended, and finish_delivery closes it. After that,
 * deliver offers the same text to each window its mode selects. A mutex guards the window list,
 * but deliveries work on a copy of it.
 */
#include "commands/application.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/large_text.hpp"
#include "records/json.hpp"

namespace tovrane::commands {

Application::Application(AppFolders folders) : folders_(std::move(folders)) {}

Application::~Application() {
  // Tasks may still hold windows; stop them before the states go.
  if (runtime_) runtime_.reset();
}

Runtime& Application::runtime() {
  // Threads racing for the first use wait here until the runtime exists, and all get the same one.
  std::call_once(runtime_once_, [this] { runtime_ = std::make_unique<Runtime>(); });
  return *runtime_;
}

// Labels stay unique: a window with a label already present replaces the old entry and moves to
// the end. The window must not be null, since its label is read.
void Application::add_window(WindowRef window) {
  std::lock_guard lock(windows_mutex_);
  std::erase_if(windows_, [&](const WindowRef& w) { return w->label() == window->label(); });
  windows_.push_back(std::move(window));
}

void Application::remove_window(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  std::erase_if(windows_, [&](const WindowRef& w) { return w->label() == label; });
}

// Answers null when no open window has the label, so callers must test the result.
WindowRef Application::find_window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  for (const auto& window : windows_)
    if (window->label() == label) return window;
  return nullptr;
}

// Returns a copy, so the lock is not held while a caller works through the windows.
std::vector<WindowRef> Application::windows() const {
  std::lock_guard lock(windows_mutex_);
  return windows_;
}

std::shared_ptr<std::string> Application::begin_delivery(std::string_view name, std::optional<std::string_view> source,
                                                         std::size_t payload_size, std::string room) {
  if (!is_valid_event_name(name)) {
    // Every name the back end emits is a fixed text; a bad one is a fault.
    std::fprintf(stderr, "[Events] invalid event name %.*s\n", static_cast<int>(name.size()), name.data());
    std::abort();
  }
  // Clearing a string normally keeps its capacity, so a buffer passed as room can be reused
  // without allocating again.
  auto text = std::make_shared<std::string>(std::move(room));
  text->clear();
  // Size 0 means unknown and reserves nothing. With a null source the envelope takes 42 characters
  // besides the name, so 64 leaves some room for a label.
  if (payload_size > 0) platform::reserve_large_text(*text, payload_size + name.size() + 64);
  *text += "{\"event\":";
  records::write_string(name, *text);
  *text += ",\"windowLabel\":";
  if (source)
    records::write_string(*source, *text);
  else
    *text += "null";
  *text += ",\"payload\":";
  return text;
}

EventDelivery Application::finish_delivery(std::string_view name, std::optional<std::string_view> source,
                                           std::shared_ptr<std::string> text) {
  *text += '}';
  EventDelivery delivery;
  delivery.name = std::string(name);
  if (source) delivery.source_label = std::string(*source);
  delivery.json = std::move(text);
  return delivery;
}

// The payload goes in unchecked and must be one complete JSON value: 1 gives
// {"event":"x","windowLabel":null,"payload":1}.
EventDelivery Application::make_delivery_from_json(std::string_view name, std::optional<std::string_view> source,
                                                   std::string_view payload_json) {
  auto text = begin_delivery(name, source);
  *text += payload_json;
  return finish_delivery(name, source, std::move(text));
}

// The first window that fails ends the loop: earlier windows have the event, later ones do not get
// it.
Result<void> Application::deliver(const EventDelivery& delivery, Mode mode, std::string_view label) {
  for (const auto& window : windows()) {
    bool target = false;
    switch (mode) {
      case Mode::all:
        target = true;
        break;
      case Mode::one:
        target = window->label() == label;
        break;
      case Mode::from_window:
        // Here label is the emitting window's, which the listeners are matched against, not the
        // receiver's.
        target = window->listeners().wants(delivery.name, label);
        break;
    }
    if (!target) continue;
    if (!window->deliver_event(delivery))
      return make_error("failed to deliver event " + delivery.name + " to window " + window->label());
  }
  return {};
}

}  // namespace tovrane::commands
