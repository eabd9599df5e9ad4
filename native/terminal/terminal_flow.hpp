// Output flow of one terminal session. A reader thread turns the terminal's
// output into text chunks and hands each to a sink (the window's
// "terminal-raw-output" event) under a sequence number; the page
// acknowledges each chunk once it has drawn it. The reader reserves room
// before it sends: while 4 chunks, or more than 32768 bytes with the next
// chunk, are unacknowledged it stops reading, the terminal's buffer fills
// and the program writing to it is held back. So the page's backlog per
// session stays small however fast a program prints.
//
// Decoding: each read takes at most 8192 bytes, as many as the terminal has
// ready without waiting (a Linux pseudo-terminal gives at most 4095 bytes a
// call, so one read may be several calls); a character cut at the end of a
// read is held back until the next read completes it, invalid bytes
// become U+FFFD (one per maximal invalid subpart), and what is held back
// when the output ends is sent with replacement characters as a last chunk.
// So a chunk is never empty and never splits a character, and the text of
// one read (at most 3 * 8195 bytes) always fits the byte limit.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "terminal/terminal_records.hpp"

namespace tovrane::terminal {

class TerminalFlow {
 public:
  static constexpr std::size_t max_pending_chunks = 4;
  static constexpr std::size_t max_read_bytes = 8192;
  static constexpr std::size_t max_pending_bytes = 32768;

  // The sequence under which a chunk of `bytes` may go out, once the limits
  // allow it; none when the flow is (or becomes) closed, and at once for 0
  // bytes or more than the byte limit.
  std::optional<std::uint64_t> reserve_terminal_output(std::size_t bytes);
  // Removes that chunk wherever it stands; an unknown sequence changes nothing.
  void acknowledge_terminal_flow(std::uint64_t sequence);
  // Drops everything pending and wakes the reader for good.
  void close_terminal_flow();
  bool closed() const;
  // Runs once, when the flow closes (at once when it already has).
  void on_close(std::function<void()> listener);

 private:
  struct Pending {
    std::uint64_t sequence;
    std::size_t bytes;
  };
  mutable std::mutex mutex_;
  std::condition_variable credit_;
  std::deque<Pending> pending_;
  std::uint64_t last_sequence_ = 0;
  std::size_t pending_bytes_ = 0;
  bool closed_ = false;
  std::function<void()> close_listener_;
};

// Appends bytes to the carry and answers the text decodable now.
std::string decode_terminal_chunk(std::string& carry, std::string_view bytes);

// Takes one chunk; false when it could not be delivered.
using ChunkSink = std::function<bool(const TerminalOutputChunk&)>;

// Starts the detached reader thread of a session over a descriptor it then
// owns. It ends at the end of the output, on a read error, when the flow
// closes or when the sink fails (it then closes the flow).
void start_terminal_output_reader(std::string id, int descriptor, std::shared_ptr<TerminalFlow> flow, ChunkSink sink);

}  // namespace tovrane::terminal
