// One running LAN service's network side: an I/O context on a thread of its
// own that accepts documents on a TCP listener and drives discovery, so no
// command thread ever waits on a peer.
//
// A received document is one connection read to its end. Receivers bound
// their work: at most `max_connections` connections read at once (a new one
// pushes out the one that has been silent longest among those of the
// address holding the most), at most `max_bytes` bytes are kept, and a
// connection that sends nothing for `idle_limit`, or has not finished
// within `total_limit`, fails as timed out. An address opens at most
// `new_per_source_burst` connections at once and then
// `new_per_source_per_second`; one beyond that is refused as it arrives.
//
// The sender learns the outcome from how the connection ends: a document
// that was taken is closed normally, and one that was refused (pushed out,
// too large, unreadable, or refused by on_document) is reset.
//
// One emptied buffer is kept for the next connection, so a run of large
// documents does not pay for fresh memory each time; it is given back after
// `spare_keep` without use and when the loop stops.
//
// stop() closes the listener and discovery; connections already reading
// finish and are handled as usual, then the thread ends by itself. halt()
// drops everything at once and waits for the thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "lan/document_buffer.hpp"
#include "lan/lan_state.hpp"
#include "records/result.hpp"

namespace tovrane::lan {

struct DocumentLimits {
  std::size_t max_bytes = 0;  // one more byte than this is refused
  std::size_t max_connections = 16;
  double new_per_source_burst = 32;
  double new_per_source_per_second = 8;
  std::chrono::milliseconds idle_limit = std::chrono::seconds(30);
  std::chrono::milliseconds total_limit = std::chrono::seconds(120);
};

struct ReceivedDocument {
  enum class End { complete, too_large, failed };
  End end = End::complete;
  std::string_view text;  // complete: the whole document, valid during the call
  std::string error;      // failed: the system's text
  std::string source;     // the sending address, as the connection saw it
};

inline constexpr std::chrono::seconds spare_keep{10};

// The limits of one listener: its own sizes, and the per-address ones of
// the service's settings.
DocumentLimits document_limits(std::size_t max_bytes, std::size_t max_connections, const LanLimits& limits);

class ServiceLoop {
 public:
  ServiceLoop();
  ~ServiceLoop();
  ServiceLoop(const ServiceLoop&) = delete;
  ServiceLoop& operator=(const ServiceLoop&) = delete;

  boost::asio::io_context& io() { return io_; }
  bool stopping() const { return stopping_.load(); }

  // Binds the listener to address, port chosen by the system. The error
  // texts are the system's; the caller names the step.
  struct ListenError {
    bool at_bind = true;  // false: the bound address could not be read
    std::string text;
  };
  std::optional<ListenError> listen(const std::string& address);
  std::uint16_t port() const { return port_; }

  // Accepts until stopped; each document goes to on_document on this
  // loop's thread, which answers whether it was taken. An accept failure
  // goes to on_failure and accepting ends.
  void accept_documents(DocumentLimits limits, std::function<bool(ReceivedDocument)> on_document,
                        std::function<void(std::string)> on_failure);

  // Runs on this loop's thread when stop() is called (closing sockets and
  // timers of discovery).
  void on_stop(std::function<void()> closer);

  // Starts the loop's thread; the system's text when it cannot.
  Result<void> start();
  void stop();
  void halt();
  bool finished() const { return finished_.load(); }

 private:
  struct Connection;
  void accept_next();
  void read_next(const std::shared_ptr<Connection>& connection);
  void arm_watchdog(const std::shared_ptr<Connection>& connection);
  void finish(const std::shared_ptr<Connection>& connection, ReceivedDocument document);
  void make_room();
  bool admit(const std::string& source);
  Result<DocumentBuffer> take_buffer();
  void keep_spare(DocumentBuffer buffer);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  DocumentLimits limits_;
  std::function<bool(ReceivedDocument)> on_document_;
  struct Allowance {
    double tokens = 0;
    std::chrono::steady_clock::time_point updated;
  };
  std::unordered_map<std::string, Allowance> allowances_;
  std::function<void(std::string)> on_failure_;
  std::list<std::shared_ptr<Connection>> reading_;
  DocumentBuffer spare_;
  boost::asio::steady_timer spare_timer_;
  std::vector<std::function<void()>> closers_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

// The loops of one service, kept so that teardown can wait for them.
class ServiceLoops {
 public:
  ~ServiceLoops() { halt_all(); }
  // A new loop; finished ones are forgotten.
  std::shared_ptr<ServiceLoop> make();
  void halt_all();

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<ServiceLoop>> loops_;
};

}  // namespace tovrane::lan
