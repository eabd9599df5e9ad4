// Output flow of one terminal session. A reader thread turns the terminal's
// output into text chunks and hands each to a sink (the window's
// "terminal-raw-output" event) under a sequence number; the page
// acknowledges each chunk once it has drawn it. The reader reserves room
// before it sends: while 16 chunks, or more than 524288 bytes with the next
// chunk, are unacknowledged it stops reading, the terminal's buffer fills
// and the program writing to it is held back.
//
// Each chunk costs the page a message, a decode and an acknowledgement
// whatever its size, and the back end a round trip per allowance: reads of
// 32768 bytes keep those per-chunk costs small beside the drawing during a
// flood. The page acknowledges a chunk once its widget has parsed it, about
// 2 ms for one of 32768 bytes, quicker than the acknowledgement reaches the
// reader and the next chunk comes back on a loaded machine: with four chunks
// allowed the panel's page sat idle a quarter of a long-line flood waiting
// for output, with sixteen it is busy to the end. That still bounds what a
// session holds.
//
// Decoding: each read takes at most 32768 bytes, as many as the terminal has
// ready without waiting (a Linux pseudo-terminal gives at most 4095 bytes a
// call, so one read may be several calls); a character cut at the end of a
// read is held back until the next read completes it, invalid bytes
// become U+FFFD (one per maximal invalid subpart), and what is held back
// when the output ends is sent with replacement characters as a last chunk.
// So a chunk is never empty and never splits a character.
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
  static constexpr std::size_t max_pending_chunks = 16;
  static constexpr std::size_t max_read_bytes = 32768;
  static constexpr std::size_t max_pending_bytes = max_pending_chunks * max_read_bytes;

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
