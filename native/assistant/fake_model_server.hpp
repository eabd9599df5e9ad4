// A scripted HTTP server on the loopback interface, for tests and the
// benchmark of the local-model proxy: it reads one request per connection
// and hands the connection to a script that writes the answer byte for
// byte, pausing where it likes, so chunk boundaries are exact.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tovrane::assistant::testing {

// Accepts connections on one thread and serves each on a thread of its own, where serve reads a
// whole request, records it and runs the script. The script writes through a ScriptedConnection,
// whose send turns false when the client is gone or the server is stopping, so that the script can
// return early. Recorded requests and handler threads share one mutex. The destructor ends the
// acceptor first and then waits for the handlers, so a script has to finish by itself.
struct ReceivedRequest {
  std::string head;  // request line and header lines
  std::string body;
};

// Borrows the descriptor and the stop flag. serve closes the descriptor once the script returns.
class ScriptedConnection {
 public:
  explicit ScriptedConnection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
  // False once the client has gone or the server stops.
  bool send(std::string_view bytes) {
    // One ::send may take just part of the bytes, so the rest is offered again.
    while (!bytes.empty()) {
      if (stopping_) return false;
      // With MSG_NOSIGNAL a closed peer gives an error here instead of a SIGPIPE that would end
      // the process.
      ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }
  // Streams until close: no length, no chunked framing.
  bool send_head(int status = 200, std::string_view reason = "OK", std::string_view extra = "") {
    // Lines in extra must each end in CR LF, since the blank line that closes the head follows
    // directly.
    return send("HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                "\r\nContent-Type: text/event-stream\r\nConnection: close\r\n" + std::string(extra) + "\r\n");
  }
  void pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }
  // Waits until the client closes its end (or the time passes); true when it did.
  bool wait_client_close(std::chrono::milliseconds within) {
    auto deadline = std::chrono::steady_clock::now() + within;
    char scratch[512];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd watch{fd_, POLLIN, 0};
      // Short polls of 20 ms, so the deadline is checked between them.
      if (::poll(&watch, 1, 20) > 0) {
        // Bytes from the client are read and dropped. 0 is an orderly close and a negative result
        // a broken connection, and both count as closed.
        ssize_t got = ::recv(fd_, scratch, sizeof scratch, 0);
        if (got <= 0) return true;
      }
    }
    return false;
  }

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
};

class FakeModelServer {
 public:
  using Script = std::function<void(const ReceivedRequest&, ScriptedConnection&)>;

  explicit FakeModelServer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The port stays 0, so the system picks a free one, and getsockname reads it back. The socket
    // listens before the constructor returns, so a client can connect at once.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 64);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~FakeModelServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    // Joined before the handlers are collected, so no new one can be added afterwards.
    acceptor_.join();
    std::vector<std::thread> handlers;
    {
      std::lock_guard lock(mutex_);
      // Taken out under the lock but joined outside it: a handler needs the same mutex to record
      // its request, and joining while holding it could deadlock.
      handlers.swap(handlers_);
    }
    for (auto& handler : handlers) handler.join();
  }

  int port() const { return port_; }
  std::string url(std::string_view path = "/v1/chat/completions") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::vector<ReceivedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Counts accepted connections, including those that close before a whole request has arrived.
  std::size_t connections() const { return connections_.load(); }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd watch{listener_, POLLIN, 0};
      // Wakes every 50 ms at the latest to look at stopping_ again.
      if (::poll(&watch, 1, 50) <= 0) continue;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++connections_;
      std::lock_guard lock(mutex_);
      handlers_.emplace_back([this, client] { serve(client); });
    }
  }

  void serve(int client) {
    // Without TCP_NODELAY small pieces could be held back and sent joined, which would blur the
    // chunk boundaries.
    int yes = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::string received;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    std::size_t body_length = 0;
    for (;;) {
      if (head_end == std::string::npos) {
        head_end = received.find("\r\n\r\n");
        if (head_end != std::string::npos) body_length = content_length(received.substr(0, head_end));
      }
      // The 4 is the CR LF CR LF after the head: with head_end 100 and a body of 28 bytes, 132
      // bytes are needed.
      if (head_end != std::string::npos && received.size() >= head_end + 4 + body_length) break;
      ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) {
        ::close(client);
        return;
      }
      received.append(buffer, static_cast<std::size_t>(got));
    }
    ReceivedRequest request{received.substr(0, head_end), received.substr(head_end + 4, body_length)};
    {
      std::lock_guard lock(mutex_);
      // Recorded before the script runs, so a test that has seen the answer finds the request
      // here.
      requests_.push_back(request);
    }
    ScriptedConnection connection(client, stopping_);
    script_(request, connection);
    ::shutdown(client, SHUT_WR);
    ::close(client);
  }

  static std::size_t content_length(const std::string& head) {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    // 17 is the length of the searched text, its CR LF included. stoul skips the blanks before the
    // number and stops at the line's end.
    return static_cast<std::size_t>(std::stoul(lower.substr(at + 17)));
  }

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  std::thread acceptor_;
  // Guards handlers_ and requests_. Mutable so that the const requests() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::thread> handlers_;
  std::vector<ReceivedRequest> requests_;
};

}  // namespace tovrane::assistant::testing
