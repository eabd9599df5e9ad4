// ShellWindow: one window of the shell with its page, shared by both front
// doors. The page side (answers, events, console lines) is common: each is
// turned into one message for the page and handed to the front door, which
// delivers messages of one thread in the order they were handed over. The
// window side (show, maximize, sizes, monitors) is the front door's; every
// window operation runs on the event-loop thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>

#include "commands/window.hpp"
#include "records/record.hpp"
#include "records/result.hpp"
#include "records/text_stream.hpp"

namespace tovrane::shell {

// One thing to hand to the page.
struct PageMessage {
  enum class Kind { answer, event, console };
  Kind kind = Kind::answer;
  std::uint32_t callback_id = 0;                // answer
  std::string json;                             // answer: the value as JSON text
  std::shared_ptr<const std::string> delivery;  // event: the delivery object as JSON text
  std::string level;                            // console: "error", "warn", "log"
  std::string text;                             // console
};

// The script that carries a message into a page whose front door evaluates
// script (gtk). Answers call the page's "_"+id function or warn naming the
// id; events go to the page's event dispatch.
std::string page_message_script(const PageMessage& message);
// The same message as one JSON text for a page that receives messages over a
// socket (web); its initialisation script acts on it the same way.
std::string page_message_frame(const PageMessage& message);
// The same text in up to three parts, written one after the other: an
// answer's value stays where the command wrote it instead of being copied
// into the frame (a listing of a large project runs to megabytes).
// An answer still being written has a stream in place of its body.
struct FrameParts {
  std::string head;
  std::string body;
  std::string tail;
  std::shared_ptr<records::TextStream> stream;
  std::uint32_t error_id = 0;  // a stream's: where a text cut short is refused
  std::size_t size() const { return head.size() + body.size() + tail.size(); }
};
FrameParts page_message_parts(PageMessage message);

// Also the records the window service answers with.
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  static constexpr std::string_view record_name = "PhysicalSize";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(PhysicalSize, (), (width, height))
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  static constexpr std::string_view record_name = "PhysicalPosition";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(PhysicalPosition, (), (x, y))
struct Monitor {
  std::string name;
  double scale = 1.0;
  PhysicalPosition position;
  PhysicalSize size;
};

// The Edit menu's clipboard actions. The window runs them itself: page
// script has no clipboard access of its own.
enum class EditingCommand { cut, copy, paste };

class ShellWindow : public commands::PageWindow {
 public:
  ShellWindow(commands::Application& app, std::string label) : PageWindow(app, std::move(label)) {}

  bool deliver_answer(std::uint32_t callback_id, std::string json) override;
  bool deliver_event(const commands::EventDelivery& delivery) override;
  bool is_open() const override { return open_.load(); }

  // Writes a line to the page's console (JSON errors, refusals).
  bool console(std::string level, std::string text);

  // The address of the page now shown, and whether it is one of the
  // application's own pages (the only ones whose calls are served).
  virtual std::string page_url() const = 0;
  virtual bool page_is_application() const = 0;

  // Window operations; event-loop thread only. A front door that cannot do
  // one answers a plain error.
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> close() = 0;
  virtual Result<void> minimize() = 0;
  virtual Result<void> maximize() = 0;
  virtual Result<void> unmaximize() = 0;
  // Bring a window forward (hand-offs, opened paths); a front door that
  // cannot says so.
  virtual Result<void> unminimize() { return make_error("This window cannot be restored."); }
  virtual Result<void> set_focus() { return make_error("This window cannot take the focus."); }
  // While another window's Exit waits for this one's answer: when the page
  // has stopped answering, the shell asks the user in its place as the
  // window manager's close does. True once that question is (or was) put;
  // false while the page may still answer, or where no shell question exists.
  virtual Result<bool> ask_if_unresponsive() { return false; }
  // Brings the window forward on behalf of a start the desktop gave an
  // activation token ("" for none), so focus-stealing prevention lets it.
  virtual Result<void> activate(const std::string& activation_token) {
    (void)activation_token;
    return set_focus();
  }
  virtual Result<void> start_dragging() = 0;
  virtual Result<void> run_editing_command(EditingCommand) {
    return make_error("This window cannot run editing commands.");
  }
  virtual Result<void> set_title(const std::string& title) = 0;
  virtual Result<void> set_decorations(bool decorated) = 0;
  virtual Result<void> set_fullscreen(bool fullscreen) = 0;
  // Logical pixels.
  virtual Result<void> set_min_size(double width, double height) = 0;
  // Physical pixels.
  virtual Result<void> set_inner_size(PhysicalSize size) = 0;
  virtual Result<void> set_outer_position(PhysicalPosition position) = 0;

  virtual Result<std::string> title() const = 0;
  virtual Result<double> scale_factor() const = 0;
  virtual Result<PhysicalSize> inner_size() const = 0;
  virtual Result<PhysicalSize> outer_size() const = 0;
  virtual Result<PhysicalPosition> inner_position() const = 0;
  virtual Result<PhysicalPosition> outer_position() const = 0;
  virtual Result<bool> is_visible() const = 0;
  virtual Result<bool> is_maximized() const = 0;
  virtual Result<bool> is_minimized() const = 0;
  virtual Result<bool> is_fullscreen() const = 0;
  virtual Result<bool> is_focused() const = 0;
  virtual Result<bool> is_decorated() const = 0;
  virtual Result<bool> is_resizable() const = 0;
  virtual Result<std::optional<Monitor>> current_monitor() const = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() const = 0;
  virtual Result<std::vector<Monitor>> available_monitors() const = 0;
  // "light" or "dark"; none when the system does not say.
  virtual Result<std::optional<std::string>> theme() const = 0;

 protected:
  // Hands one message to the page; thread-safe; false once the window takes
  // no more messages.
  virtual bool post_to_page(PageMessage message) = 0;
  void mark_closed() { open_.store(false); }

 private:
  std::atomic<bool> open_{true};
};

using ShellWindowRef = std::shared_ptr<ShellWindow>;

}  // namespace tovrane::shell
