/*
 * Accepts connections, reads each one to its end and enforces deadlines as Asio handlers on one
 * thread, so the connection list, allowances and spare buffer need no lock. An accepted socket
 * passes admit, then make_room, then gets a buffer; reads repeat until finish hands the document
 * over and ends the connection. Listening, accepting and closers are set up before start(), as
 * io_.run() returns once no work is left. Other threads end a running loop through stop() or
 * halt(), and ServiceLoops keeps each loop until its thread can be joined.
 */
#include "lan/service_loop.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "lan/lan_network.hpp"
#include "platform/close_on_exec_socket.hpp"
#include "platform/os_error.hpp"

namespace tovrane::lan {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Ends the connection with a reset, which a sender sees as a refusal.
void refuse(tcp::socket& socket) {
  boost::system::error_code ignored;
  // Lingering for zero seconds makes close() discard unsent data and send a reset instead of an
  // orderly end.
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

// Empty when the address cannot be read, for instance because the peer has already gone.
std::string source_of(const tcp::socket& socket) {
  boost::system::error_code error;
  const auto remote = socket.remote_endpoint(error);
  return error ? std::string() : remote.address().to_string();
}

}  // namespace

// Shared by reading_ and the handlers of the pending read and timer, so the socket and buffer
// outlive removal from the list until those handlers are done.
struct ServiceLoop::Connection {
  Connection(tcp::socket accepted, std::string from)
      : socket(std::move(accepted)), watchdog(socket.get_executor()), source(std::move(from)) {}
  tcp::socket socket;
  asio::steady_timer watchdog;
  std::string source;
  DocumentBuffer data;
  Clock::time_point started = Clock::now();
  Clock::time_point last_activity = started;
  // Tells the read handler to report a timeout instead of the error that closing the socket
  // causes.
  bool timed_out = false;
  bool evicted = false;
  // Stops a watchdog handler that was already queued when cancel() was called.
  bool done = false;
};

DocumentLimits document_limits(std::size_t max_bytes, std::size_t max_connections, const LanLimits& limits) {
  DocumentLimits document;
  document.max_bytes = max_bytes;
  document.max_connections = max_connections;
  document.new_per_source_burst = limits.new_connections_burst;
  document.new_per_source_per_second = limits.new_connections_per_second;
  return document;
}

ServiceLoop::ServiceLoop() : acceptor_(io_), spare_timer_(io_) {}

ServiceLoop::~ServiceLoop() { halt(); }

std::optional<ServiceLoop::ListenError> ServiceLoop::listen(const std::string& address) {
  boost::system::error_code error;
  const auto bind_address = asio::ip::make_address(address, error);
  // Each step runs only if those before it succeeded, so error holds the first failure. The socket
  // is IPv4: an IPv6 address parses but fails to bind.
  if (!error) error = platform::open_close_on_exec(acceptor_, tcp::v4());
  if (!error) acceptor_.bind(tcp::endpoint(bind_address, 0), error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    return ListenError{true, socket_error_text(error)};
  }
  const auto local = acceptor_.local_endpoint(error);
  if (error) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    return ListenError{false, socket_error_text(error)};
  }
  port_ = local.port();
  return std::nullopt;
}

void ServiceLoop::accept_documents(DocumentLimits limits, std::function<bool(ReceivedDocument)> on_document,
                                   std::function<void(std::string)> on_failure) {
  limits_ = limits;
  on_document_ = std::move(on_document);
  on_failure_ = std::move(on_failure);
  accept_next();
}

void ServiceLoop::accept_next() {
  platform::async_accept_close_on_exec(
      acceptor_, io_.get_executor(), [this](const boost::system::error_code& error, tcp::socket socket) {
        // Closing the acceptor in stop() ends the pending accept with operation_aborted, which is
        // no failure to report.
        if (stopping_.load() || error == asio::error::operation_aborted) return;
        if (error) {
          boost::system::error_code ignored;
          acceptor_.close(ignored);
          on_failure_(socket_error_text(error));
          return;
        }
        std::string source = source_of(socket);
        // Checked before make_room, so an address over its allowance cannot push out a connection.
        if (!admit(source)) {
          refuse(socket);
          accept_next();
          return;
        }
        make_room();
        auto connection = std::make_shared<Connection>(std::move(socket), std::move(source));
        auto room = take_buffer();
        if (!room.ok()) {
          refuse(connection->socket);
          on_document_(ReceivedDocument{ReceivedDocument::End::failed, {}, room.error(), {}});
          accept_next();
          return;
        }
        connection->data = std::move(room).value();
        reading_.push_back(connection);
        arm_watchdog(connection);
        read_next(connection);
        accept_next();
      });
}

Result<DocumentBuffer> ServiceLoop::take_buffer() {
  // One byte beyond the limit is enough to know the document is too large.
  const std::size_t needed = limits_.max_bytes + 1;
  if (spare_.capacity() >= needed) {
    spare_timer_.cancel();
    spare_.clear();
    return std::move(spare_);
  }
  return DocumentBuffer::reserve(needed);
}

void ServiceLoop::keep_spare(DocumentBuffer buffer) {
  if (stopping_.load() || buffer.capacity() == 0) return;
  spare_ = std::move(buffer);
  // A new expiry cancels the earlier wait, whose handler then gets an error and leaves the newer
  // spare alone.
  spare_timer_.expires_after(spare_keep);
  spare_timer_.async_wait([this](const boost::system::error_code& error) {
    if (!error) spare_.release();
  });
}

bool ServiceLoop::admit(const std::string& source) {
  const auto now = Clock::now();
  // Addresses whose allowance has refilled are forgotten, so a flood of
  // addresses cannot grow the table past what it refills in a moment.
  if (allowances_.size() >= 4096)
    std::erase_if(allowances_, [&](const auto& entry) {
      // With 8 per second and a burst of 32, an entry left at 30 tokens 0.25 seconds ago counts as
      // 32 and goes. Nothing is lost, as a new entry starts full.
      const std::chrono::duration<double> idle = now - entry.second.updated;
      return entry.second.tokens + idle.count() * limits_.new_per_source_per_second >= limits_.new_per_source_burst;
    });
  // With the same numbers, a new address starts at 32 and its first connection leaves 31. At 0 it
  // is refused until 0.125 seconds have refilled one token.
  auto [entry, added] = allowances_.try_emplace(source, Allowance{limits_.new_per_source_burst, now});
  Allowance& allowance = entry->second;
  if (!added) {
    const std::chrono::duration<double> elapsed = now - allowance.updated;
    allowance.tokens =
        std::min(limits_.new_per_source_burst, allowance.tokens + elapsed.count() * limits_.new_per_source_per_second);
    // Updated even when the connection is then refused: tokens already includes the time up to
    // now, which must not count twice.
    allowance.updated = now;
  }
  if (allowance.tokens < 1) return false;
  allowance.tokens -= 1;
  return true;
}

void ServiceLoop::make_room() {
  auto quietest_of = [&](const std::string& address) {
    auto found = reading_.end();
    for (auto entry = reading_.begin(); entry != reading_.end(); ++entry)
      if ((*entry)->source == address && (found == reading_.end() || (*entry)->last_activity < (*found)->last_activity))
        found = entry;
    return found;
  };
  auto count_of = [&](const std::string& address) {
    return static_cast<std::size_t>(std::count_if(
        reading_.begin(), reading_.end(), [&](const auto& connection) { return connection->source == address; }));
  };
  auto push_out = [&](std::list<std::shared_ptr<Connection>>::iterator entry) {
    auto connection = *entry;
    reading_.erase(entry);
    // Both flags are set before the socket closes, so the aborted read returns without reporting a
    // document.
    connection->evicted = true;
    connection->done = true;
    connection->watchdog.cancel();
    refuse(connection->socket);
  };
  // Frees one slot: with a limit of 16 and addresses holding 10 and 6, the first loses its
  // quietest connection and 15 remain. With a limit of 0 the list empties and the loop ends.
  while (!reading_.empty() && reading_.size() >= limits_.max_connections) {
    // The address holding the most gives way.
    std::string busiest;
    std::size_t most = 0;
    for (const auto& connection : reading_)
      if (const std::size_t count = count_of(connection->source); count > most) {
        most = count;
        busiest = connection->source;
      }
    push_out(quietest_of(busiest));
  }
}

void ServiceLoop::arm_watchdog(const std::shared_ptr<Connection>& connection) {
  // With limits of 30 and 120 seconds, bytes last seen at 100 give min(130, 120) = 120.
  const auto deadline =
      std::min(connection->last_activity + limits_.idle_limit, connection->started + limits_.total_limit);
  connection->watchdog.expires_at(deadline);
  connection->watchdog.async_wait([this, connection](const boost::system::error_code& error) {
    if (error || connection->done) return;
    const auto now = Clock::now();
    // Reads do not move the timer. Armed for 30 with bytes seen at 20, it fires, finds the
    // deadline is now 50 and is armed again.
    if (now >= connection->last_activity + limits_.idle_limit || now >= connection->started + limits_.total_limit) {
      connection->timed_out = true;
      boost::system::error_code ignored;
      // This ends the pending read with an error, and the read handler then calls finish().
      connection->socket.close(ignored);
      return;
    }
    arm_watchdog(connection);
  });
}

void ServiceLoop::read_next(const std::shared_ptr<Connection>& connection) {
  auto space = asio::buffer(connection->data.space(), connection->data.room());
  connection->socket.async_read_some(space, [this, connection](const boost::system::error_code& error,
                                                               std::size_t count) {
    if (connection->evicted) return;
    connection->data.commit(count);
    if (count > 0) connection->last_activity = Clock::now();
    // Comes before the end-of-stream check, so a document one byte over the limit is not reported
    // as complete.
    if (connection->data.size() > limits_.max_bytes) {
      finish(connection, ReceivedDocument{ReceivedDocument::End::too_large, {}, {}, {}});
      return;
    }
    if (error == asio::error::eof) {
      finish(connection, ReceivedDocument{ReceivedDocument::End::complete, connection->data.text(), {}, {}});
      return;
    }
    if (error) {
      const std::string text = connection->timed_out ? platform::os_error_text(ETIMEDOUT) : socket_error_text(error);
      finish(connection, ReceivedDocument{ReceivedDocument::End::failed, {}, text, {}});
      return;
    }
    read_next(connection);
  });
}

void ServiceLoop::finish(const std::shared_ptr<Connection>& connection, ReceivedDocument document) {
  connection->done = true;
  reading_.remove(connection);
  connection->watchdog.cancel();
  document.source = connection->source;
  // Saved here because document is moved away in the call below.
  const bool complete = document.end == ReceivedDocument::End::complete;
  // The connection stays open while the document is handled, so that its
  // end tells the sender whether it was taken.
  const bool taken = on_document_(std::move(document)) && complete;
  if (taken) {
    boost::system::error_code ignored;
    connection->socket.close(ignored);
  } else {
    refuse(connection->socket);
  }
  // Must come after on_document_, since document.text points into this buffer.
  keep_spare(std::move(connection->data));
}

// closers_ has no lock, so add to it before start() or on the loop's own thread.
void ServiceLoop::on_stop(std::function<void()> closer) { closers_.push_back(std::move(closer)); }

Result<void> ServiceLoop::start() {
  try {
    thread_ = std::thread([this] {
      io_.run();
      finished_.store(true);
    });
  } catch (const std::system_error& error) {
    // Marks the loop as ended, so stop() does nothing and ServiceLoops::make can drop it.
    stopping_.store(true);
    finished_.store(true);
    return make_error(platform::os_error_text(error.code().value()));
  }
  return {};
}

void ServiceLoop::stop() {
  if (stopping_.exchange(true)) return;
  // Posted so that the acceptor, closers and spare buffer are touched on the loop's thread.
  asio::post(io_, [this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    for (auto& closer : closers_) closer();
    // A pending wait would keep io_.run() from returning for up to spare_keep.
    spare_timer_.cancel();
    spare_.release();
  });
}

void ServiceLoop::halt() {
  stopping_.store(true);
  io_.stop();
  // A thread cannot join itself, so a call from the loop's own thread skips the wait.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::shared_ptr<ServiceLoop> ServiceLoops::make() {
  std::lock_guard lock(mutex_);
  std::erase_if(loops_, [](const std::shared_ptr<ServiceLoop>& loop) {
    if (!loop->finished()) return false;
    loop->halt();
    return true;
  });
  // The list keeps its own reference, so a stopped loop can finish its reads after the caller lets
  // go of it.
  return loops_.emplace_back(std::make_shared<ServiceLoop>());
}

void ServiceLoops::halt_all() {
  std::vector<std::shared_ptr<ServiceLoop>> loops;
  {
    // The loops are taken out under the lock but joined outside it, so make() is not held up while
    // threads end.
    std::lock_guard lock(mutex_);
    loops.swap(loops_);
  }
  for (auto& loop : loops) loop->halt();
}

}  // namespace tovrane::lan
