// Pieces of a text on their way; rules in text_stream.hpp.
#include "records/text_stream.hpp"

#include <condition_variable>
#include <memory>
#include <utility>

namespace tovrane::records {

namespace {

// Room for a piece and the record that takes it past piece_bytes.
constexpr std::size_t piece_room = TextStream::piece_bytes + (std::size_t{4} << 10);

}  // namespace

void TextStream::hand_on() {
  std::function<void()> wake;
  std::string next;
  {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(piece_));
    if (!spare_.empty()) {
      next = std::move(spare_.back());
      spare_.pop_back();
    }
    wake = std::exchange(wake_, nullptr);
  }
  next.clear();
  // Storage given back that holds a piece is taken as it is.
  if (next.capacity() < piece_bytes) next.reserve(piece_room);
  piece_ = std::move(next);
  if (wake) wake();
}

void TextStream::finish() { end(std::nullopt); }

void TextStream::fail(std::string message) { end(std::move(message)); }

void TextStream::end(std::optional<std::string> failure) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    // A text cut short drops its last part: nothing can complete it.
    if (!failure && !piece_.empty()) ready_.push_back(std::move(piece_));
    piece_ = {};
    finished_ = true;
    failure_ = std::move(failure);
    spare_.clear();
    wake = std::exchange(wake_, nullptr);
  }
  if (wake) wake();
}

TextStream::Ready TextStream::take() {
  std::lock_guard lock(mutex_);
  Ready ready;
  ready.pieces = std::exchange(ready_, {});
  ready.finished = finished_;
  if (finished_) ready.failure = failure_;
  return ready;
}

void TextStream::when_ready(std::function<void()> wake) {
  {
    std::lock_guard lock(mutex_);
    if (ready_.empty() && !finished_) {
      wake_ = std::move(wake);
      return;
    }
  }
  wake();
}

void TextStream::give_back(std::vector<std::string> pieces) {
  std::lock_guard lock(mutex_);
  if (finished_) return;
  for (auto& piece : pieces) spare_.push_back(std::move(piece));
}

Result<std::string> TextStream::wait_whole() {
  std::string whole;
  auto signal = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  for (;;) {
    Ready ready = take();
    for (const auto& piece : ready.pieces) whole += piece;
    if (ready.failure) return make_error(*ready.failure);
    if (ready.finished) return whole;
    bool woken = false;
    when_ready([signal, &woken] {
      std::lock_guard lock(signal->first);
      woken = true;
      signal->second.notify_one();
    });
    std::unique_lock lock(signal->first);
    signal->second.wait(lock, [&woken] { return woken; });
  }
}

}  // namespace tovrane::records
