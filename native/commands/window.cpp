/*
 * Keeps track of which events a page listens to, sends streamed answers as one message, and checks
 * event names. Subscriptions sit in a map from listener id to name and optional label, and one
 * mutex guards every access to it. A streamed answer is gathered in rounds: take what is ready,
 * append it, have the stream call back, until it finishes or fails and deliver_answer is called
 * once.
 */
#include "commands/window.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "records/json.hpp"

namespace tovrane::commands {

// Adding under an id already in use replaces the earlier entry.
void ListenerRecord::add(std::string name, std::optional<std::string> label, std::uint64_t listener_id) {
  std::lock_guard lock(mutex_);
  listeners_[listener_id] = Entry{std::move(name), std::move(label)};
}

void ListenerRecord::remove(std::uint64_t listener_id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(listener_id);
}

void ListenerRecord::clear() {
  std::lock_guard lock(mutex_);
  listeners_.clear();
}

bool ListenerRecord::wants(std::string_view name, std::string_view source_label) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, entry] : listeners_) {
    if (entry.name != name) continue;
    if (!entry.label || *entry.label == source_label) return true;
  }
  return false;
}

namespace {

// Gathers the stream's pieces as they come, then answers the whole.
void deliver_when_whole(std::shared_ptr<PageWindow> window, std::uint32_t callback_id, std::uint32_t error_id,
                        std::shared_ptr<records::TextStream> stream, std::shared_ptr<std::string> whole) {
  records::TextStream::Ready ready = stream->take();
  // Failure is checked before the pieces, so text gathered so far is dropped and the page gets the
  // message alone, as a JSON string.
  if (ready.failure) {
    std::string json;
    records::write_string(*ready.failure, json);
    window->deliver_answer(error_id, std::move(json));
    return;
  }
  for (const auto& piece : ready.pieces) *whole += piece;
  if (ready.finished) {
    window->deliver_answer(callback_id, std::move(*whole));
    return;
  }
  // The reference is taken before the lambda's capture moves stream away; the callback then shares
  // ownership of window, stream and text until the next round.
  auto& waiting = *stream;
  waiting.when_ready([window = std::move(window), callback_id, error_id, stream = std::move(stream),
                      whole = std::move(whole)] { deliver_when_whole(window, callback_id, error_id, stream, whole); });
}

}  // namespace

bool PageWindow::deliver_answer_stream(std::uint32_t callback_id, std::uint32_t error_id,
                                       std::shared_ptr<records::TextStream> stream) {
  if (!is_open()) return false;
  deliver_when_whole(shared_from_this(), callback_id, error_id, std::move(stream), std::make_shared<std::string>());
  return true;
}

bool is_valid_event_name(std::string_view name) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  int32_t length = static_cast<int32_t>(name.size());
  int32_t offset = 0;
  while (offset < length) {
    UChar32 c;
    U8_NEXT(bytes, offset, length, c);
    // U8_NEXT has already stepped over the character and gives a negative value for malformed
    // UTF-8, so "\xff" is refused here.
    if (c < 0) return false;
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) continue;
    auto category = u_charType(c);
    if (category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER) continue;
    return false;
  }
  return true;
}

}  // namespace tovrane::commands
