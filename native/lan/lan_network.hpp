// What both LAN services share: where they announce and listen, the clock
// and ids they stamp, device names, and the sending side of a connection
// (connect to a peer, write one document, close).
//
// The product announces to 255.255.255.255 on ports 47625 (share) and
// 47626 (collaboration) and listens on every interface. The environment can
// move all of that for tests: TOVRANE_LAN_BROADCAST, TOVRANE_LAN_INTERFACE,
// TOVRANE_LAN_SHARE_PORT and TOVRANE_LAN_COLLAB_PORT.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "records/record.hpp"
#include "records/result.hpp"

namespace tovrane::lan {

struct LanNetwork {
  std::string broadcast_address = "255.255.255.255";
  // The address the TCP listeners bind.
  std::string interface_address = "0.0.0.0";
  std::uint16_t share_port = 47625;
  std::uint16_t collab_port = 47626;

  static LanNetwork from_environment();
  // A socket bound to a unicast address never sees broadcasts; one bound to
  // a subnet's broadcast address sees only those. So discovery binds every
  // interface unless the listeners are kept to one, and then the broadcast
  // address it announces to.
  std::string discovery_bind_address() const;
};

// Milliseconds since 1970 by the system clock; 0 before 1970.
records::u128 now_ms();

// now_ms in decimal, a dash and 32 random bits: unique across devices and
// within one millisecond. The tail of every id this system makes.
std::string unique_stamp();
// "tovrane-" and a unique stamp; a new one for every service run.
std::string make_device_id();

// The trimmed name, or "Tovrane Device" when absent or blank.
std::string local_device_identity(const std::optional<std::string>& name);

// The system's message and number for socket errors; the library's own
// message for resolver errors.
std::string socket_error_text(const boost::system::error_code& error);

// A connected stream to a peer, with the context that drives its time
// limits. Used from one thread at a time.
class PeerConnection {
 public:
  PeerConnection() : socket_(io_) {}
  boost::asio::ip::tcp::socket& socket() { return socket_; }
  boost::asio::io_context& io() { return io_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
};

// Resolves the host and tries each address for 3 s. The error texts name
// the peer by its display name; refused, timed out and unreachable answers
// read "... is not reachable on this network anymore (...)".
Result<std::unique_ptr<PeerConnection>> connect_to_peer(const std::string& host, std::uint16_t port,
                                                        const std::string& name);

// Writes the whole document, giving up when the peer takes no bytes for
// `stall_limit`; then closes the sending side. The error is the system's
// text.
Result<void> write_document_to(PeerConnection& connection, std::string_view document,
                               std::chrono::milliseconds stall_limit);

// The same in steps, for a document written as it is made: each piece of at
// most 1 MiB must be taken within `stall_limit`, and end_document closes the
// sending side, which tells the peer the document is whole.
Result<void> write_piece_to(PeerConnection& connection, std::string_view piece, std::chrono::milliseconds stall_limit);
void end_document(PeerConnection& connection);

// Ends the document and waits, at most `limit`, for the peer to close its
// side. A peer that took the document closes; one that did not (it refused
// the document, or stopped while it came) resets the connection, which
// fails with the system's text like any other error.
Result<void> await_acceptance(PeerConnection& connection, std::chrono::milliseconds limit);

}  // namespace tovrane::lan
