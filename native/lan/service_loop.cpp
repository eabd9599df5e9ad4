#include "lan/service_loop.hpp"

#include <algorithm>
#include <cerrno>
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

struct ServiceLoop::Connection {
  explicit Connection(tcp::socket accepted) : socket(std::move(accepted)), watchdog(socket.get_executor()) {}
  tcp::socket socket;
  asio::steady_timer watchdog;
  DocumentBuffer data;
  Clock::time_point started = Clock::now();
  Clock::time_point last_activity = started;
  bool timed_out = false;
  bool evicted = false;
  bool done = false;
};

ServiceLoop::ServiceLoop() : acceptor_(io_), spare_timer_(io_) {}

ServiceLoop::~ServiceLoop() { halt(); }

std::optional<ServiceLoop::ListenError> ServiceLoop::listen(const std::string& address) {
  boost::system::error_code error;
  const auto bind_address = asio::ip::make_address(address, error);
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

void ServiceLoop::accept_documents(DocumentLimits limits, std::function<void(ReceivedDocument)> on_document,
                                   std::function<void(std::string)> on_failure) {
  limits_ = limits;
  on_document_ = std::move(on_document);
  on_failure_ = std::move(on_failure);
  accept_next();
}

void ServiceLoop::accept_next() {
  platform::async_accept_close_on_exec(
      acceptor_, io_.get_executor(), [this](const boost::system::error_code& error, tcp::socket socket) {
        if (stopping_.load() || error == asio::error::operation_aborted) return;
        if (error) {
          boost::system::error_code ignored;
          acceptor_.close(ignored);
          on_failure_(socket_error_text(error));
          return;
        }
        make_room();
        auto connection = std::make_shared<Connection>(std::move(socket));
        auto room = take_buffer();
        if (!room.ok()) {
          on_document_(ReceivedDocument{ReceivedDocument::End::failed, {}, room.error()});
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
  spare_timer_.expires_after(spare_keep);
  spare_timer_.async_wait([this](const boost::system::error_code& error) {
    if (!error) spare_.release();
  });
}

void ServiceLoop::make_room() {
  while (reading_.size() >= limits_.max_connections && !reading_.empty()) {
    auto quietest = std::min_element(reading_.begin(), reading_.end(), [](const auto& left, const auto& right) {
      return left->last_activity < right->last_activity;
    });
    auto connection = *quietest;
    reading_.erase(quietest);
    connection->evicted = true;
    connection->done = true;
    boost::system::error_code ignored;
    connection->watchdog.cancel();
    connection->socket.close(ignored);
  }
}

void ServiceLoop::arm_watchdog(const std::shared_ptr<Connection>& connection) {
  const auto deadline =
      std::min(connection->last_activity + limits_.idle_limit, connection->started + limits_.total_limit);
  connection->watchdog.expires_at(deadline);
  connection->watchdog.async_wait([this, connection](const boost::system::error_code& error) {
    if (error || connection->done) return;
    const auto now = Clock::now();
    if (now >= connection->last_activity + limits_.idle_limit || now >= connection->started + limits_.total_limit) {
      connection->timed_out = true;
      boost::system::error_code ignored;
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
    if (connection->data.size() > limits_.max_bytes) {
      finish(connection, ReceivedDocument{ReceivedDocument::End::too_large, {}, {}});
      return;
    }
    if (error == asio::error::eof) {
      finish(connection, ReceivedDocument{ReceivedDocument::End::complete, connection->data.text(), {}});
      return;
    }
    if (error) {
      const std::string text = connection->timed_out ? platform::os_error_text(ETIMEDOUT) : socket_error_text(error);
      finish(connection, ReceivedDocument{ReceivedDocument::End::failed, {}, text});
      return;
    }
    read_next(connection);
  });
}

void ServiceLoop::finish(const std::shared_ptr<Connection>& connection, ReceivedDocument document) {
  connection->done = true;
  reading_.remove(connection);
  connection->watchdog.cancel();
  boost::system::error_code ignored;
  connection->socket.close(ignored);
  on_document_(std::move(document));
  keep_spare(std::move(connection->data));
}

void ServiceLoop::on_stop(std::function<void()> closer) { closers_.push_back(std::move(closer)); }

void ServiceLoop::start() {
  thread_ = std::thread([this] {
    io_.run();
    finished_.store(true);
  });
}

void ServiceLoop::stop() {
  if (stopping_.exchange(true)) return;
  asio::post(io_, [this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    for (auto& closer : closers_) closer();
    spare_timer_.cancel();
    spare_.release();
  });
}

void ServiceLoop::halt() {
  stopping_.store(true);
  io_.stop();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::shared_ptr<ServiceLoop> ServiceLoops::make() {
  std::lock_guard lock(mutex_);
  std::erase_if(loops_, [](const std::shared_ptr<ServiceLoop>& loop) {
    if (!loop->finished()) return false;
    loop->halt();
    return true;
  });
  return loops_.emplace_back(std::make_shared<ServiceLoop>());
}

void ServiceLoops::halt_all() {
  std::vector<std::shared_ptr<ServiceLoop>> loops;
  {
    std::lock_guard lock(mutex_);
    loops.swap(loops_);
  }
  for (auto& loop : loops) loop->halt();
}

}  // namespace tovrane::lan
