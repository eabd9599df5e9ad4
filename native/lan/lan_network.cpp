/*
 * Reads the LAN settings from the environment, makes time stamps and device names, and carries out
 * the sending side of a peer connection. Connecting, writing and reading are started
 * asynchronously and driven to their end by run_with_limit on the connection's own context, so
 * callers see blocking calls with a time limit. A sender calls connect_to_peer first, then either
 * write_document_to, or write_piece_to as often as needed followed by end_document or
 * await_acceptance. These last two close the socket, so nothing can be sent after them.
 */
#include "lan/lan_network.hpp"
#include "text/white_space.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "platform/close_on_exec_socket.hpp"
#include "platform/os_error.hpp"
#include "platform/random_text.hpp"

namespace tovrane::lan {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::optional<std::uint16_t> port_from(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  // Text left after the digits refuses the whole value, so "47a" gives no port. Numbers too large
  // for strtoul come back as its maximum and "-1" wraps to a huge value, so the range check
  // refuses both.
  if (*end != '\0' || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Accepts IPv4 text only; a host name or an IPv6 address fails to parse, and from_environment then
// keeps the default.
bool is_address(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  boost::system::error_code error;
  (void)asio::ip::make_address_v4(text, error);
  return !error;
}

}  // namespace

LanNetwork LanNetwork::from_environment() {
  LanNetwork network;
  if (const char* text = std::getenv("TOVRANE_LAN_BROADCAST"); is_address(text)) network.broadcast_address = text;
  if (const char* text = std::getenv("TOVRANE_LAN_INTERFACE"); is_address(text)) network.interface_address = text;
  if (auto port = port_from(std::getenv("TOVRANE_LAN_SHARE_PORT"))) network.share_port = *port;
  if (auto port = port_from(std::getenv("TOVRANE_LAN_COLLAB_PORT"))) network.collab_port = *port;
  return network;
}

std::string LanNetwork::discovery_bind_address() const {
  return interface_address == "0.0.0.0" ? interface_address : broadcast_address;
}

records::u128 now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return static_cast<records::u128>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

std::string unique_stamp() {
  std::string stamp;
  records::write_u128(now_ms(), stamp);
  stamp += '-';
  stamp += platform::random_hex(4);
  return stamp;
}

std::string make_device_id() { return "tovrane-" + unique_stamp(); }

std::string local_device_identity(const std::optional<std::string>& name) {
  if (name) {
    // The trimmed view points into the caller's string, so it is copied into a new string before
    // it is returned.
    const std::string_view trimmed = text::trim_white_space(*name);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return "Tovrane Device";
}

std::string socket_error_text(const boost::system::error_code& error) {
  if (error.category() == boost::system::system_category() || error.category() == boost::system::generic_category())
    return platform::os_error_text(error.value());
  return error.message();
}

namespace {

// Runs the connection's context until `done`, giving up after `limit`:
// the pending operation is then cancelled and answers timed out.
template <class Start>
boost::system::error_code run_with_limit(PeerConnection& connection, std::chrono::milliseconds limit, Start start) {
  auto& io = connection.io();
  // A context whose run has finished stays stopped, and the next run would return at once without
  // doing the work. Each step on the same connection therefore restarts it.
  io.restart();
  boost::system::error_code outcome = asio::error::would_block;
  bool timed_out = false;
  asio::steady_timer timer(io, limit);
  timer.async_wait([&](const boost::system::error_code& error) {
    // An error here means the timer was cancelled because the operation finished first.
    if (error) return;
    timed_out = true;
    boost::system::error_code ignored;
    // Cancelling makes the pending operation call its handler with an error, which leaves the
    // context without work and lets run return.
    connection.socket().cancel(ignored);
  });
  start([&](const boost::system::error_code& error) {
    outcome = error;
    // Without this, run would go on until the timer expires, and even a quick step would take the
    // whole limit.
    timer.cancel();
  });
  io.run();
  // An operation that succeeded just as the timer fired still counts as a success; only a failed
  // one is reported as timed out.
  if (timed_out && outcome) return asio::error::timed_out;
  return outcome;
}

bool means_unreachable(const boost::system::error_code& error) {
  if (error == asio::error::connection_refused || error == asio::error::timed_out) return true;
  // The numbers below are errno values and mean something else in another category, such as the
  // resolver's.
  if (error.category() != boost::system::system_category()) return false;
  const int number = error.value();
  return number == ECONNREFUSED || number == ETIMEDOUT || number == EHOSTDOWN || number == EHOSTUNREACH ||
         number == ENETUNREACH;
}

}  // namespace

Result<std::unique_ptr<PeerConnection>> connect_to_peer(const std::string& host, std::uint16_t port,
                                                        const std::string& name) {
  auto connection = std::make_unique<PeerConnection>();
  tcp::resolver resolver(connection->io());
  boost::system::error_code error;
  auto endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, error);
  if (error) return make_error("Could not find " + name + " on the network: " + socket_error_text(error));
  if (endpoints.empty()) return make_error("Could not find " + name + " on the network.");
  boost::system::error_code last_error;
  for (const auto& entry : endpoints) {
    // The socket may still be open from the previous address, and opening an open socket is an
    // error, so it is closed before each attempt.
    boost::system::error_code ignored;
    connection->socket().close(ignored);
    last_error = platform::open_close_on_exec(connection->socket(), entry.endpoint().protocol());
    if (last_error) continue;
    last_error = run_with_limit(*connection, std::chrono::seconds(3),
                                [&](auto done) { connection->socket().async_connect(entry.endpoint(), done); });
    // The first address that answers wins. When all fail, the message describes the last one: with
    // one refused and the next timed out, the caller reads about the time-out.
    if (!last_error) return connection;
  }
  if (means_unreachable(last_error))
    return make_error(name + " is not reachable on this network anymore (" + socket_error_text(last_error) + ").");
  return make_error("Failed to connect to " + name + ": " + socket_error_text(last_error));
}

Result<void> write_piece_to(PeerConnection& connection, std::string_view piece, std::chrono::milliseconds stall_limit) {
  // async_write finishes only when the whole piece is taken, so the limit covers the piece and not
  // each partial write. The bytes are not copied, which is fine because run_with_limit returns
  // only after the handler has run.
  auto error = run_with_limit(connection, stall_limit, [&](auto done) {
    asio::async_write(connection.socket(), asio::buffer(piece.data(), piece.size()),
                      [done](const boost::system::error_code& outcome, std::size_t) mutable { done(outcome); });
  });
  if (error) return make_error(socket_error_text(error));
  return {};
}

void end_document(PeerConnection& connection) {
  boost::system::error_code ignored;
  connection.socket().shutdown(tcp::socket::shutdown_send, ignored);
  connection.socket().close(ignored);
}

Result<void> await_acceptance(PeerConnection& connection, std::chrono::milliseconds limit) {
  boost::system::error_code ignored;
  connection.socket().shutdown(tcp::socket::shutdown_send, ignored);
  // Nothing is written back: bytes that come anyway are read and dropped.
  char scratch[512];
  boost::system::error_code error;
  // Each read counts as 512 bytes however few arrive, so a peer that keeps sending is read at most
  // 65536 / 512 = 128 times.
  for (std::size_t dropped = 0; !error && dropped < 65536; dropped += sizeof scratch)
    error = run_with_limit(connection, limit, [&](auto done) {
      connection.socket().async_read_some(asio::buffer(scratch), [done](const boost::system::error_code& outcome,
                                                                        std::size_t) mutable { done(outcome); });
    });
  connection.socket().close(ignored);
  // End of file is the peer closing its side in good order, the answer hoped for, so it is not
  // treated as an error.
  if (!error || error == asio::error::eof) return {};
  return make_error(socket_error_text(error));
}

Result<void> write_document_to(PeerConnection& connection, std::string_view document,
                               std::chrono::milliseconds stall_limit) {
  // Written in pieces so the limit applies to a stall, not to the size.
  constexpr std::size_t piece = 1 << 20;
  // A document of 2.5 MiB goes out as 1, 1 and 0.5 MiB, since substr shortens the last piece. An
  // empty document skips the loop and is only ended.
  for (std::size_t written = 0; written < document.size(); written += piece)
    TRY_VOID(write_piece_to(connection, document.substr(written, piece), stall_limit));
  end_document(connection);
  return {};
}

}  // namespace tovrane::lan
