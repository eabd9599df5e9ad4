// Sockets that a program we start never inherits. Asio opens and accepts
// without close-on-exec, and setting it afterwards leaves a moment in which
// another thread may start a program holding the descriptor; these helpers
// open and accept with the flag set by the same call.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/system/error_code.hpp>

namespace tovrane::platform {

// Opens `socket` (an Asio socket or acceptor, not yet open) for `protocol`.
template <class Socket, class Protocol>
boost::system::error_code open_close_on_exec(Socket& socket, const Protocol& protocol) {
  const int descriptor = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
  if (descriptor < 0) return {errno, boost::system::system_category()};
  boost::system::error_code error;
  socket.assign(protocol, descriptor, error);
  if (error) ::close(descriptor);
  return error;
}

// Takes one waiting connection off a non-blocking `acceptor` as a socket of
// `executor`. `would_block` is set when none is waiting (or the one that
// was went away before it was taken): wait for the acceptor and try again.
template <class Acceptor, class Executor>
typename Acceptor::protocol_type::socket accept_close_on_exec(Acceptor& acceptor, Executor executor,
                                                              boost::system::error_code& error, bool& would_block) {
  typename Acceptor::protocol_type::socket socket(executor);
  error = {};
  would_block = false;
  const int descriptor = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
  if (descriptor < 0) {
    const int number = errno;
    if (number == EAGAIN || number == EWOULDBLOCK || number == ECONNABORTED || number == EINTR)
      would_block = true;
    else
      error = boost::system::error_code(number, boost::system::system_category());
    return socket;
  }
  boost::system::error_code ignored;
  socket.assign(acceptor.local_endpoint(ignored).protocol(), descriptor, error);
  if (error) ::close(descriptor);
  return socket;
}

// Accepts the next connection on `acceptor`, calling `handler(error,
// socket)` once. The acceptor is switched to non-blocking for that.
template <class Acceptor, class Executor, class Handler>
void async_accept_close_on_exec(Acceptor& acceptor, Executor executor, Handler handler) {
  using Socket = typename Acceptor::protocol_type::socket;
  boost::system::error_code error;
  acceptor.native_non_blocking(true, error);
  if (error) {
    handler(error, Socket(executor));
    return;
  }
  acceptor.async_wait(Acceptor::wait_read, [&acceptor, executor, handler = std::move(handler)](
                                               const boost::system::error_code& waited) mutable {
    if (waited) {
      handler(waited, Socket(executor));
      return;
    }
    boost::system::error_code failure;
    bool would_block = false;
    Socket socket = accept_close_on_exec(acceptor, executor, failure, would_block);
    if (would_block) {
      async_accept_close_on_exec(acceptor, executor, std::move(handler));
      return;
    }
    handler(failure, std::move(socket));
  });
}

}  // namespace tovrane::platform
