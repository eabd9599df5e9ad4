// PageWindow: one window with a page, as the back end sees it. The shell
// implements it for each front door; tests use a fake. Answers and events
// are handed over as JSON text and delivered in the order they were handed
// over from one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "records/text_stream.hpp"

namespace tovrane::commands {

class Application;

// One event ready for delivery: serialised once, shared by every target.
struct EventDelivery {
  std::string name;
  std::optional<std::string> source_label;
  // The delivery object {"event":…,"windowLabel":…,"payload":…} as JSON text.
  std::shared_ptr<const std::string> json;
};

// The (event name, label or none) pairs a window's page listens to; decides
// which windows a window emission reaches.
class ListenerRecord {
 public:
  void add(std::string name, std::optional<std::string> label, std::uint64_t listener_id);
  void remove(std::uint64_t listener_id);
  void clear();
  // True when a listener for name is global or bound to source_label.
  bool wants(std::string_view name, std::string_view source_label) const;

 private:
  struct Entry {
    std::string name;
    std::optional<std::string> label;
  };
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Entry> listeners_;
};

class PageWindow : public std::enable_shared_from_this<PageWindow> {
 public:
  PageWindow(Application& app, std::string label) : app_(app), label_(std::move(label)) {}
  virtual ~PageWindow() = default;
  PageWindow(const PageWindow&) = delete;
  PageWindow& operator=(const PageWindow&) = delete;

  const std::string& label() const { return label_; }
  Application& application() const { return app_; }
  ListenerRecord& listeners() { return listeners_; }

  // Calls the page's one-shot function "_" + callback_id with the JSON value;
  // a page without that function writes a console warning naming the id.
  // Returns false when the window takes no more scripts.
  virtual bool deliver_answer(std::uint32_t callback_id, std::string json) = 0;
  // The same with the value's text still being written: a page that can
  // take it piece by piece starts at once; by default the answer goes as a
  // whole once written, from the writer's thread. A text cut short answers
  // its message to `error_id` where the page has had none of it.
  virtual bool deliver_answer_stream(std::uint32_t callback_id, std::uint32_t error_id,
                                     std::shared_ptr<records::TextStream> stream);
  // Hands the event to the page's event dispatch.
  virtual bool deliver_event(const EventDelivery& delivery) = 0;
  // False once the window is destroyed.
  virtual bool is_open() const = 0;

 private:
  Application& app_;
  std::string label_;
  ListenerRecord listeners_;
};

using WindowRef = std::shared_ptr<PageWindow>;

// The event name rule (also for window labels): Unicode letters and digits
// and the characters "-", "/", ":" and "_"; the empty name passes.
bool is_valid_event_name(std::string_view name);

}  // namespace tovrane::commands
