#include "terminal/terminal_flow.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <thread>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "text/utf8.hpp"

namespace tovrane::terminal {

std::optional<std::uint64_t> TerminalFlow::reserve_terminal_output(std::size_t bytes) {
  if (bytes == 0 || bytes > max_pending_bytes) return std::nullopt;
  std::unique_lock lock(mutex_);
  credit_.wait(lock, [&] {
    return closed_ || (pending_.size() < max_pending_chunks && pending_bytes_ + bytes <= max_pending_bytes);
  });
  if (closed_) return std::nullopt;
  ++last_sequence_;
  pending_.push_back({last_sequence_, bytes});
  pending_bytes_ += bytes;
  return last_sequence_;
}

void TerminalFlow::acknowledge_terminal_flow(std::uint64_t sequence) {
  {
    std::lock_guard lock(mutex_);
    auto found = std::find_if(pending_.begin(), pending_.end(),
                              [&](const Pending& entry) { return entry.sequence == sequence; });
    if (found == pending_.end()) return;
    pending_bytes_ -= found->bytes;
    pending_.erase(found);
  }
  credit_.notify_all();
}

void TerminalFlow::close_terminal_flow() {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    pending_.clear();
    pending_bytes_ = 0;
    listener = std::exchange(close_listener_, nullptr);
  }
  credit_.notify_all();
  if (listener) listener();
}

bool TerminalFlow::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void TerminalFlow::on_close(std::function<void()> listener) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      close_listener_ = std::move(listener);
      return;
    }
  }
  listener();
}

std::string decode_terminal_chunk(std::string& carry, std::string_view bytes) {
  return text::take_utf8(carry, bytes, false);
}

namespace {

// One session's reader: reads through Asio on a context of its own, which
// closing the flow stops, so a reader waiting for output ends at once too.
class OutputReader : public std::enable_shared_from_this<OutputReader> {
 public:
  OutputReader(std::string id, int descriptor, std::shared_ptr<TerminalFlow> flow, ChunkSink sink)
      : id_(std::move(id)), terminal_(context_, descriptor), flow_(std::move(flow)), sink_(std::move(sink)) {}

  void run() {
    // Lets a read take what else the terminal has ready without waiting.
    boost::system::error_code ignored;
    terminal_.non_blocking(true, ignored);
    std::weak_ptr<OutputReader> self = weak_from_this();
    flow_->on_close([self] {
      if (auto reader = self.lock()) reader->context_.stop();
    });
    read_next();
    context_.run();
  }

 private:
  void read_next() {
    terminal_.async_read_some(boost::asio::buffer(buffer_), [this](boost::system::error_code error, std::size_t count) {
      if (error || count == 0) {
        // The end of the output (EIO once the program has left): flush
        // what is held back with replacement characters.
        send(text::take_utf8(carry_, {}, true));
        return;
      }
      count += take_ready(count);
      std::string text = decode_terminal_chunk(carry_, std::string_view(buffer_.data(), count));
      if (text.empty() || send(std::move(text))) read_next();
    });
  }

  // Fills the rest of the buffer with what the terminal has ready now. A
  // Linux pseudo-terminal hands over at most 4095 bytes a call, so a read is
  // made of a few calls: the chunk is then as large as the buffer allows
  // while output floods in, and the four chunks the flow lets out carry the
  // whole byte allowance. An error or the end of the output is left for the
  // next asynchronous read to see.
  std::size_t take_ready(std::size_t filled) {
    std::size_t taken = 0;
    while (filled + taken < buffer_.size()) {
      boost::system::error_code error;
      std::size_t count = terminal_.read_some(
          boost::asio::buffer(buffer_.data() + filled + taken, buffer_.size() - filled - taken), error);
      if (error || count == 0) break;
      taken += count;
    }
    return taken;
  }

  bool send(std::string text) {
    if (text.empty()) return true;
    auto sequence = flow_->reserve_terminal_output(text.size());
    if (!sequence) return false;
    if (!sink_(TerminalOutputChunk{id_, std::move(text), *sequence})) {
      flow_->close_terminal_flow();
      return false;
    }
    return true;
  }

  std::string id_;
  boost::asio::io_context context_{1};
  boost::asio::posix::stream_descriptor terminal_;
  std::shared_ptr<TerminalFlow> flow_;
  ChunkSink sink_;
  std::array<char, TerminalFlow::max_read_bytes> buffer_{};
  std::string carry_;
};

}  // namespace

void start_terminal_output_reader(std::string id, int descriptor, std::shared_ptr<TerminalFlow> flow, ChunkSink sink) {
  auto reader = std::make_shared<OutputReader>(std::move(id), descriptor, std::move(flow), std::move(sink));
  std::thread([reader] { reader->run(); }).detach();
}

}  // namespace tovrane::terminal
