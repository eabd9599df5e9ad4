/*
 * Turns answers, events and console lines into text a page can act on, and gives the window's
 * deliver calls their common path. Each deliver call refuses a closed window, fills one
 * PageMessage and passes it to the front door's post_to_page. The front door then picks the form:
 * a script to evaluate, or a JSON frame, whole or in parts. Answer and event payloads are pasted
 * in unescaped, so they must already be valid JSON; console text is escaped here.
 */
#include "shell/shell_window.hpp"

#include "records/json.hpp"

namespace tovrane::shell {

namespace {

void append_id(std::uint32_t id, std::string& out) { out += std::to_string(id); }

}  // namespace

std::string page_message_script(const PageMessage& message) {
  std::string script;
  switch (message.kind) {
    case PageMessage::Kind::answer:
      script.reserve(message.json.size() + 256);
      script += "(function(){var f=window[\"_";
      append_id(message.callback_id, script);
      script += "\"];if(typeof f===\"function\"){f(";
      script += message.json;
      script += ");}else{console.warn(\"[Tovrane] Couldn't find callback id ";
      append_id(message.callback_id, script);
      script += ". This happens when the page was reloaded or left while a command was still running.\");}})();";
      break;
    case PageMessage::Kind::event:
      // An event must carry a delivery: the pointer is dereferenced without a check, here and in
      // page_message_frame.
      script.reserve(message.delivery->size() + 160);
      script += "(function(){var e=window.__TOVRANE_EVENTS__;if(e&&typeof e.dispatch===\"function\"){e.dispatch(";
      script += *message.delivery;
      script += ");}})();";
      break;
    case PageMessage::Kind::console:
      script += "console.";
      // The level becomes a method name in the script, so anything but "warn" or "log" falls back
      // to "error".
      script += message.level == "warn" ? "warn" : message.level == "log" ? "log" : "error";
      script += '(';
      records::write_string(message.text, script);
      script += ");";
      break;
  }
  return script;
}

std::string page_message_frame(const PageMessage& message) {
  std::string frame;
  switch (message.kind) {
    case PageMessage::Kind::answer:
      frame.reserve(message.json.size() + 48);
      frame += "{\"kind\":\"answer\",\"id\":";
      append_id(message.callback_id, frame);
      frame += ",\"value\":";
      frame += message.json;
      frame += '}';
      break;
    case PageMessage::Kind::event:
      frame.reserve(message.delivery->size() + 32);
      frame += "{\"kind\":\"event\",\"delivery\":";
      frame += *message.delivery;
      frame += '}';
      break;
    case PageMessage::Kind::console:
      frame += "{\"kind\":\"console\",\"level\":";
      records::write_string(message.level, frame);
      frame += ",\"text\":";
      records::write_string(message.text, frame);
      frame += '}';
      break;
  }
  return frame;
}

// Joined in order, the parts must equal page_message_frame's text: id 7 with value [1,2] gives
// {"kind":"answer","id":7,"value": then [1,2] then }. With empty json the body stays empty, which
// leaves room for a streamed value between head and tail.
FrameParts page_message_parts(PageMessage message) {
  FrameParts parts;
  if (message.kind != PageMessage::Kind::answer) {
    parts.head = page_message_frame(message);
    return parts;
  }
  parts.head = "{\"kind\":\"answer\",\"id\":";
  append_id(message.callback_id, parts.head);
  parts.head += ",\"value\":";
  parts.body = std::move(message.json);
  parts.tail = "}";
  return parts;
}

bool ShellWindow::deliver_answer(std::uint32_t callback_id, std::string json) {
  // True means only that the front door took the message; it may still drop it when no page is
  // connected.
  if (!is_open()) return false;
  PageMessage message;
  message.kind = PageMessage::Kind::answer;
  message.callback_id = callback_id;
  message.json = std::move(json);
  return post_to_page(std::move(message));
}

bool ShellWindow::deliver_event(const commands::EventDelivery& delivery) {
  if (!is_open()) return false;
  PageMessage message;
  message.kind = PageMessage::Kind::event;
  // Copies the pointer, not the text, which stays shared with the delivery.
  message.delivery = delivery.json;
  return post_to_page(std::move(message));
}

bool ShellWindow::console(std::string level, std::string text) {
  if (!is_open()) return false;
  PageMessage message;
  message.kind = PageMessage::Kind::console;
  message.level = std::move(level);
  message.text = std::move(text);
  return post_to_page(std::move(message));
}

}  // namespace tovrane::shell
