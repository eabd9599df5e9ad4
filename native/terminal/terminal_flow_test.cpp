// The credit scheme and the reader's decoding, without a shell: the reader
// reads a pipe the test fills.
#include "terminal/terminal_flow.hpp"
#include "platform/pseudo_terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovrane::terminal {
namespace {

using namespace std::chrono_literals;
// Checks TerminalFlow on its own and through the reader thread. A reservation that has to wait
// runs in std::async, where a timed-out wait_for shows it is still held back until an
// acknowledgement or a close lets it go. The reader is detached and cannot be joined, so its tests
// watch it through the sink, which stores text under a mutex and signals a condition variable, or
// through the flow's closed state. Its input is a pipe filled beforehand or a program's output in
// a pseudo-terminal. The constant is U+FFFD in UTF-8.
const std::string replacement = "\xEF\xBF\xBD";

TEST(TerminalFlow, CreditLimitsChunksAndBytesAndAcknowledgesInAnyOrder) {
  constexpr std::size_t limit = TerminalFlow::max_pending_bytes;
  TerminalFlow flow;
  EXPECT_EQ(flow.reserve_terminal_output(0), std::nullopt);
  EXPECT_EQ(flow.reserve_terminal_output(limit + 1), std::nullopt);
  constexpr std::uint64_t chunks = TerminalFlow::max_pending_chunks;
  for (std::uint64_t expected = 1; expected <= chunks; ++expected) {
    EXPECT_EQ(flow.reserve_terminal_output(10), expected);
  }

  // One chunk more waits until any of those is acknowledged.
  auto over = std::async(std::launch::async, [&] { return flow.reserve_terminal_output(10); });
  EXPECT_EQ(over.wait_for(100ms), std::future_status::timeout);
  flow.acknowledge_terminal_flow(3);
  ASSERT_EQ(over.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(over.get(), chunks + 1);
  // The same sequence twice, or one never handed out, changes nothing.
  flow.acknowledge_terminal_flow(3);
  flow.acknowledge_terminal_flow(99);
  auto next = std::async(std::launch::async, [&] { return flow.reserve_terminal_output(10); });
  EXPECT_EQ(next.wait_for(100ms), std::future_status::timeout);
  // Acknowledges 1 to 5, where 3 is already gone. The waiting call may get its number 6 while the
  // loop is still running, which is why 6 is acknowledged only after next.get().
  for (std::uint64_t sequence = 1; sequence <= chunks + 1; ++sequence) flow.acknowledge_terminal_flow(sequence);
  EXPECT_EQ(next.get(), chunks + 2);
  flow.acknowledge_terminal_flow(chunks + 2);

  // Bytes: with 5000 pending a chunk larger than what is left waits until the total fits.
  EXPECT_EQ(flow.reserve_terminal_output(5000), chunks + 3);
  EXPECT_EQ(flow.reserve_terminal_output(limit - 5000), chunks + 4);
  auto large = std::async(std::launch::async, [&] { return flow.reserve_terminal_output(limit - 2000); });
  EXPECT_EQ(large.wait_for(100ms), std::future_status::timeout);
  flow.acknowledge_terminal_flow(chunks + 4);
  // 5000 bytes are still pending and 5000 + 30768 is over 32768, so freeing the larger chunk is
  // not enough; the call goes on only with nothing pending.
  EXPECT_EQ(large.wait_for(100ms), std::future_status::timeout);
  flow.acknowledge_terminal_flow(chunks + 3);
  EXPECT_EQ(large.get(), chunks + 5);
}

TEST(TerminalFlow, ClosingEndsAWaitingReserveForGood) {
  TerminalFlow flow;
  bool listened = false;
  flow.on_close([&] { listened = true; });
  for (std::size_t i = 0; i < TerminalFlow::max_pending_chunks; ++i) ASSERT_TRUE(flow.reserve_terminal_output(1));
  auto waiting = std::async(std::launch::async, [&] { return flow.reserve_terminal_output(1); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  flow.close_terminal_flow();
  // Closing empties the pending list, yet the woken call answers none because reserve looks at
  // closed_ before it hands out a number.
  EXPECT_EQ(waiting.get(), std::nullopt);
  EXPECT_TRUE(listened);
  EXPECT_EQ(flow.reserve_terminal_output(1), std::nullopt);
  // The listener was taken out at the first close, so a second one does not run it again, and the
  // late acknowledgement finds an empty list.
  flow.close_terminal_flow();
  flow.acknowledge_terminal_flow(1);
}

TEST(TerminalFlow, DecodingHoldsCutCharactersAndReplacesInvalidBytes) {
  struct Case {
    std::vector<std::string> reads;
    std::vector<std::string> texts;
  };
  // E2 82 is the start of a three-byte character: when x follows, the two bytes form one invalid
  // piece and give one replacement. C0 can start no character and 80 cannot stand alone, so they
  // give two. The literal after FF is split because a hex escape would otherwise take the A as a
  // further digit.
  const std::vector<Case> cases = {
      {{"h\xC3", "\xA9llo"}, {"h", "\xC3\xA9llo"}},
      {{"\xE2", "\x82", "\xAC!"}, {"", "", "\xE2\x82\xAC!"}},
      {{"\xFF"
        "A"},
       {replacement + "A"}},
      {{"a\xFFz"}, {"a" + replacement + "z"}},
      {{"\xE2\x82", "x"}, {"", replacement + "x"}},
      {{"\xC0\x80"}, {replacement + replacement}},
      {{"\xF0\x9F", "\x98\x80"}, {"", "\xF0\x9F\x98\x80"}},
  };
  for (const auto& test : cases) {
    std::string carry;
    std::vector<std::string> texts;
    for (const auto& read : test.reads) texts.push_back(decode_terminal_chunk(carry, read));
    EXPECT_EQ(texts, test.texts) << test.reads.front();
    // The longest character has four bytes, so an unfinished one holds back at most three.
    EXPECT_LE(carry.size(), 3u);
  }
}

// Meeting place of the reader thread and the test: mutex guards chunks, and changed is signalled
// after each one stored. The sink keeps a reference to it, so it has to outlive the sink's last
// call.
struct Collected {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<TerminalOutputChunk> chunks;
  bool accept = true;

  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return chunks.size() >= count; });
  }
};

ChunkSink sink_into(Collected& collected) {
  return [&collected](const TerminalOutputChunk& chunk) {
    std::lock_guard lock(collected.mutex);
    if (!collected.accept) return false;
    collected.chunks.push_back(chunk);
    collected.changed.notify_all();
    return true;
  };
}

// A pipe already holding the bytes, written end closed: the reader sees them
// in whole reads and then the end.
int filled_pipe(const std::string& bytes) {
  int ends[2];
  EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
  // A pipe holds 65536 bytes by default on Linux. The 262144 bytes of the flood test are written
  // before anyone reads, so without the larger size this write would block for ever.
  fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
  EXPECT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(ends[1]);
  return ends[0];
}

TEST(TerminalOutputReader, ChunksNeverSplitACharacterAndTheEndFlushesWhatIsHeld) {
  // The first read ends inside the euro sign; the output ends in a cut
  // sequence.
  constexpr std::size_t read = TerminalFlow::max_read_bytes;
  // The first read takes 8190 letters and E2 82, which are held back. The second begins with AC,
  // completes the euro sign and ends in another E2 82; the end of the pipe turns those two bytes
  // into one replacement character, the third chunk.
  std::string bytes = std::string(read - 2, 'a') + "\xE2\x82\xAC" + "tail\xE2\x82";
  auto flow = std::make_shared<TerminalFlow>();
  Collected collected;
  start_terminal_output_reader("t1", filled_pipe(bytes), flow, sink_into(collected));
  ASSERT_TRUE(collected.wait_for(3));
  std::lock_guard lock(collected.mutex);
  ASSERT_EQ(collected.chunks.size(), 3u);
  EXPECT_EQ(collected.chunks[0].id, "t1");
  EXPECT_EQ(collected.chunks[0].sequence, 1u);
  EXPECT_EQ(collected.chunks[0].data, std::string(read - 2, 'a'));
  EXPECT_EQ(collected.chunks[1].sequence, 2u);
  EXPECT_EQ(collected.chunks[1].data,
            "\xE2\x82\xAC"
            "tail");
  EXPECT_EQ(collected.chunks[2].data, replacement);
  EXPECT_EQ(collected.chunks[2].sequence, 3u);
}

TEST(TerminalOutputReader, AFloodWithNothingAcknowledgedStopsAtFourChunksOf32768BytesTogether) {
  // Reads of 8192 bytes, at most 4 chunks and 32768 bytes out: a flood of
  // eight times that leaves exactly the window out until a chunk is
  // acknowledged, then exactly one more.
  auto flow = std::make_shared<TerminalFlow>();
  Collected collected;
  start_terminal_output_reader("t2", filled_pipe(std::string(8 * 32768, 'x')), flow, sink_into(collected));
  ASSERT_TRUE(collected.wait_for(4));
  // Nothing to wait for: the reader must not send more, so give it the time to.
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard lock(collected.mutex);
    ASSERT_EQ(collected.chunks.size(), 4u);
    for (std::size_t index = 0; index < 4; ++index) {
      EXPECT_EQ(collected.chunks[index].sequence, index + 1);
      EXPECT_EQ(collected.chunks[index].data.size(), 8192u);
    }
  }
  flow->acknowledge_terminal_flow(2);
  ASSERT_TRUE(collected.wait_for(5));
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard lock(collected.mutex);
    ASSERT_EQ(collected.chunks.size(), 5u);
    EXPECT_EQ(collected.chunks[4].sequence, 5u);
    EXPECT_EQ(collected.chunks[4].data.size(), 8192u);
  }
  // The reader is waiting in reserve_terminal_output with its sixth read in hand; closing wakes it
  // with none, so that text never reaches the sink.
  flow->close_terminal_flow();
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(collected.mutex);
  EXPECT_EQ(collected.chunks.size(), 5u);
}

TEST(TerminalFlow, TheByteLimitCountsTheChunkBeingReserved) {
  // Three chunks holding 32000 bytes leave room for 768 more, not 769.
  TerminalFlow flow;
  EXPECT_EQ(flow.reserve_terminal_output(32769), std::nullopt);
  ASSERT_TRUE(flow.reserve_terminal_output(8192));
  ASSERT_TRUE(flow.reserve_terminal_output(8192));
  ASSERT_TRUE(flow.reserve_terminal_output(32000 - 2 * 8192));
  auto over = std::async(std::launch::async, [&] { return flow.reserve_terminal_output(769); });
  EXPECT_EQ(over.wait_for(100ms), std::future_status::timeout);
  flow.close_terminal_flow();
  EXPECT_EQ(over.get(), std::nullopt);
  TerminalFlow fresh;
  // The sizes add up to 32768 in four chunks, so both limits are met exactly and no call waits.
  for (std::size_t size : {8192u, 8192u, 32000u - 2 * 8192u, 768u}) EXPECT_TRUE(fresh.reserve_terminal_output(size));
}

TEST(TerminalOutputReader, AFailedDeliveryClosesTheFlow) {
  auto flow = std::make_shared<TerminalFlow>();
  Collected collected;
  collected.accept = false;
  start_terminal_output_reader("t3", filled_pipe("hello"), flow, sink_into(collected));
  // Polls the flow because a refused chunk sends no signal to wait for.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!flow->closed() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(flow->closed());
}

TEST(TerminalOutputReader, AFloodFillsWholeReadsThoughTheTerminalHandsOverLessACall) {
  // A pseudo-terminal gives at most 4095 bytes a call; a read takes what is
  // ready beyond that, so the flow's chunks can carry its whole allowance.
  auto terminal = platform::PseudoTerminal::open({24, 80});
  ASSERT_TRUE(terminal.ok());
  // The output has no line ends, which a terminal would turn into two characters each, so 400000
  // bytes arrive as 400000.
  ASSERT_TRUE((*terminal)->spawn({"sh", {"-c", "head -c 400000 /dev/zero | tr '\\0' x"}, "/", {}}).ok());
  auto flow = std::make_shared<TerminalFlow>();
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t total = 0, largest = 0;
  start_terminal_output_reader("t", (*terminal)->duplicate_master().value(), flow,
                               [&](const TerminalOutputChunk& chunk) {
                                 std::lock_guard lock(mutex);
                                 total += chunk.data.size();
                                 largest = std::max(largest, chunk.data.size());
                                 // Acknowledging inside the sink works because the chunk was
                                 // listed as pending before the sink was called, and the flow's
                                 // mutex is not held during the call. It keeps the window open for
                                 // the flood.
                                 flow->acknowledge_terminal_flow(chunk.sequence);
                                 changed.notify_all();
                                 return true;
                               });
  (*terminal)->wait();
  std::unique_lock lock(mutex);
  changed.wait_for(lock, 10s, [&] { return total == 400000; });
  EXPECT_EQ(total, 400000u);
  // One call gives at most 4095 bytes, so a larger chunk proves that several calls were joined in
  // one read.
  EXPECT_GT(largest, 4096u);
  EXPECT_LE(largest, 8192u);
}

TEST(TerminalOutputReader, AProgramThatExitsAtOnceLosesNoOutput) {
  // The last bytes a program writes before it leaves are still in the
  // terminal when the reader learns that it has gone.
  for (int run = 0; run < 10; ++run) {
    auto terminal = platform::PseudoTerminal::open({24, 80});
    ASSERT_TRUE(terminal.ok());
    ASSERT_TRUE((*terminal)
                    ->spawn({"sh", {"-c", "head -c 20000 /dev/zero | tr '\\0' x; printf end-%s $((40+2))"}, "/", {}})
                    .ok());
    auto flow = std::make_shared<TerminalFlow>();
    Collected collected;
    std::string text;
    bool ended = false;
    start_terminal_output_reader("t", (*terminal)->duplicate_master().value(), flow,
                                 [&](const TerminalOutputChunk& chunk) {
                                   std::lock_guard lock(collected.mutex);
                                   text += chunk.data;
                                   flow->acknowledge_terminal_flow(chunk.sequence);
                                   // Looks at the end of all text so far, as the marker may be cut
                                   // between two chunks.
                                   if (text.ends_with("end-42")) ended = true;
                                   collected.changed.notify_all();
                                   return true;
                                 });
    (*terminal)->wait();
    std::unique_lock lock(collected.mutex);
    collected.changed.wait_for(lock, 10s, [&] { return ended; });
    // 20000 letters and the six characters of end-42.
    EXPECT_EQ(text.size(), 20006u) << run;
    // Stops at the first failure; each further failing run would wait its full ten seconds.
    if (!ended) break;
  }
}

}  // namespace
}  // namespace tovrane::terminal
