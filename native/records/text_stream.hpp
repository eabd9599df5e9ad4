// A JSON text handed on in pieces while it is still being written, so a
// large answer starts to leave before its end is written. Rules:
// - One writer fills piece() and hands it on once it holds piece_bytes or
//   more, then finishes; nothing is written after finish().
// - One reader takes what was handed on, in order, and learns the end once
//   every piece before it was taken. It may give the pieces' storage back:
//   the writer fills it again instead of asking for fresh memory, which the
//   system would first clear page by page.
// - A wake-up asked for runs once, on the writer's thread when the next
//   piece or the end comes, or at once when one already waits.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "records/result.hpp"

namespace tovrane::records {

class TextStream {
 public:
  // Large enough that a piece costs the reader little, small enough that
  // the first leaves soon.
  static constexpr std::size_t piece_bytes = std::size_t{64} << 10;

  // ---- Writer side.
  // The piece being filled.
  std::string& piece() { return piece_; }
  // Hands the piece on when it is full.
  void hand_on_if_full() {
    if (piece_.size() >= piece_bytes) hand_on();
  }
  // Hands on what is left and marks the end; once.
  void finish();
  // Marks the end of a text cut short: what was handed on is not a whole
  // value, and the reader answers `message` instead where it still can.
  void fail(std::string message);

  // ---- Reader side.
  struct Ready {
    std::vector<std::string> pieces;
    bool finished = false;  // nothing follows these pieces
    // Set with `finished` when the text was cut short.
    std::optional<std::string> failure;
  };
  Ready take();
  void when_ready(std::function<void()> wake);
  // Storage of pieces already sent, for the writer to fill again.
  void give_back(std::vector<std::string> pieces);
  // Waits for the end and answers the whole text (a reader that needs it
  // whole, on a thread that may wait), or the failure's message.
  Result<std::string> wait_whole();

 private:
  void hand_on();
  void end(std::optional<std::string> failure);
  std::string piece_;
  std::mutex mutex_;
  std::vector<std::string> ready_;
  std::vector<std::string> spare_;
  std::function<void()> wake_;
  bool finished_ = false;
  std::optional<std::string> failure_;
};

}  // namespace tovrane::records
