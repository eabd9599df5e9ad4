/*
 * Passes a short message between processes over a Unix stream socket: a first line of text and,
 * optionally, a second line with an activation token. handoff_token_line writes the token line
 * that handoff_activation_token reads back, and both apply the same token test. A HandoffListener
 * owns the socket and one thread, which accepts a client, checks its user, reads the message
 * within limits and calls the handler before it turns to the next client. The thread and its owner
 * share state through Shared, and the destructor stops the thread before the socket file is
 * removed.
 */
#include "platform/handoff_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/file_descriptor.hpp"
#include "platform/os_error.hpp"

namespace tovrane::platform {

namespace {

// The path must leave room for its terminating zero, hence ">=". On Linux sun_path has 108 bytes,
// so 107 is the longest path that fits.
bool fill_address(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// Connects; the descriptor, or -1 with errno set.
int connect_to(const std::filesystem::path& path) {
  sockaddr_un address;
  if (!fill_address(path, address)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // close() may change errno, and callers are promised the reason connect() failed.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// The steady clock keeps deadlines right when the system time is changed.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr std::string_view token_prefix = "activation-token ";
constexpr std::size_t token_limit = 512;

// Reads one message within the limits; nullopt when a limit was passed. Once
// the first line is in, the token line is waited for only briefly, and a
// limit passed then keeps the first line.
std::optional<std::string> read_message(int fd) {
  std::string received;
  // One deadline covers the whole message, so a client sending single bytes can't prolong the
  // read.
  std::int64_t deadline = now_ms() + handoff_read_time_limit.count();
  std::size_t first_end = std::string::npos;
  char buffer[8192];
  for (;;) {
    bool have_line = first_end != std::string::npos;
    std::int64_t left = deadline - now_ms();
    if (left <= 0) return have_line ? std::optional(received.substr(0, first_end + 1)) : std::nullopt;
    pollfd waiting{fd, POLLIN, 0};
    int ready = ::poll(&waiting, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return have_line ? std::optional(received.substr(0, first_end + 1)) : std::nullopt;
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A sender may simply close without a newline. What came is returned even when it is empty, so
    // a client that sends nothing still leads to a handler call with an empty line.
    if (count <= 0) return received;  // end of stream (or an error: keep what came)
    received.append(buffer, static_cast<std::size_t>(count));
    if (!have_line) {
      first_end = received.find('\n');
      if (first_end != std::string::npos) {
        std::int64_t token_deadline = now_ms() + handoff_token_wait.count();
        // Taking the minimum means that the token wait can shorten the time left but never extend
        // it.
        deadline = std::min(deadline, token_deadline);
      }
    }
    if (first_end != std::string::npos) {
      // The longest acceptable remainder, counted from the first newline, is 1 for that newline,
      // 17 for the prefix, 512 for the token and 1 for a "\r", together 531.
      auto second_end = received.find('\n', first_end + 1);
      if (second_end != std::string::npos) {
        received.resize(second_end + 1);
        return received;
      }
      // A second line longer than a token can be is none.
      if (received.size() - first_end > token_prefix.size() + token_limit + 2) return received.substr(0, first_end + 1);
      continue;
    }
    // Reached only while the first line is still open. The test follows the append, so the buffer
    // can pass the limit by up to one read before the message is refused.
    if (received.size() > handoff_max_message_bytes) return std::nullopt;
  }
}

}  // namespace

Result<std::filesystem::path> handoff_socket_path(std::string_view identifier) {
  std::string name = std::string(identifier) + ".sock";
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    return std::filesystem::path(runtime) / name;
  std::error_code ignored;
  auto folder = std::filesystem::temp_directory_path(ignored) / ("tovrane-" + std::to_string(::getuid()));
  // An existing folder is fine at this point, because its type, owner and permissions are checked
  // below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return make_error(os_error_text(errno));
  struct stat info;
  // lstat looks at a link itself instead of its target, so a link fails the folder test.
  if (::lstat(folder.c_str(), &info) != 0) return make_error(os_error_text(errno));
  // Someone else's folder (or a link planted in its place) must not hold our socket.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
    return make_error("The hand-off folder " + folder.string() + " is not private to this user.");
  return folder / name;
}

// True means that a listener was reached, not that the whole message arrived: a failed send ends
// the loop and still gives true. False means that nobody could be connected to.
bool handoff_send(const std::filesystem::path& socket_path, std::string_view message) {
  int fd = connect_to(socket_path);
  if (fd < 0) return false;
  FileDescriptor owned(fd);
  std::size_t written = 0;
  while (written < message.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the
    // process. A send may also take only part of the data, hence the loop.
    ssize_t count = ::send(fd, message.data() + written, message.size() - written, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;  // the running instance owns the socket; nothing to report
    written += static_cast<std::size_t>(count);
  }
  return true;
}

std::string handoff_line(std::string_view received) {
  auto feed = received.find('\n');
  if (feed == std::string_view::npos) return std::string(received);
  std::string_view line = received.substr(0, feed);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

// Allows 1 to 512 printable ASCII characters without spaces. Bytes above 127 fail whether char is
// signed or not: they are either negative or greater than "~".
bool is_activation_token(std::string_view token) {
  if (token.empty() || token.size() > token_limit) return false;
  for (char c : token)
    if (c < '!' || c > '~') return false;
  return true;
}

// An unusable token gives an empty string, so appending the result leaves a message unchanged.
std::string handoff_token_line(std::string_view token) {
  if (!is_activation_token(token)) return {};
  return std::string(token_prefix) + std::string(token) + "\n";
}

// The second line may lack its newline. "open\nactivation-token abc" gives "abc"; a missing line,
// another prefix or an invalid token gives an empty string.
std::string handoff_activation_token(std::string_view received) {
  auto feed = received.find('\n');
  if (feed == std::string_view::npos) return {};
  std::string_view second = received.substr(feed + 1);
  if (auto end = second.find('\n'); end != std::string_view::npos) second = second.substr(0, end);
  if (!second.empty() && second.back() == '\r') second.remove_suffix(1);
  if (!second.starts_with(token_prefix)) return {};
  second.remove_prefix(token_prefix.size());
  return is_activation_token(second) ? std::string(second) : std::string();
}

struct HandoffListener::Shared {
  std::unique_ptr<FileDescriptor> socket;
  std::filesystem::path path;
  // Atomic because accept_only_uid may change it while the thread is running.
  std::atomic<unsigned> allowed_uid{::getuid()};
  std::atomic<bool> stopping{false};
  std::thread thread;
};

Result<std::unique_ptr<HandoffListener>> HandoffListener::start(const std::filesystem::path& socket_path,
                                                                Handler handler) {
  sockaddr_un address;
  if (!fill_address(socket_path, address)) return make_error("Can't create listener: the socket path is too long");
  // A file nobody answers on is left over from an instance that is gone.
  if (int probe = connect_to(socket_path); probe >= 0) {
    ::close(probe);
    return make_error("Can't create listener: another instance is listening");
  }
  ::unlink(socket_path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return make_error("Can't create listener: " + os_error_text(errno));
  auto shared = std::make_shared<Shared>();
  shared->socket = std::make_unique<FileDescriptor>(fd);
  shared->path = socket_path;
  // The mask makes bind create the socket file without access for group or others. It applies to
  // the whole process, so it is put back right after the call.
  mode_t old_mask = ::umask(077);
  int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // Saved before further calls can overwrite errno.
  int bind_error = errno;
  ::umask(old_mask);
  if (bound != 0) return make_error("Can't create listener: " + os_error_text(bind_error));
  if (::listen(fd, 16) != 0) return make_error("Can't create listener: " + os_error_text(errno));

  // The thread gets a plain pointer, which stays valid because the destructor joins the thread
  // while the listener still holds the state.
  shared->thread = std::thread([shared = shared.get(), handler = std::move(handler)] {
    for (;;) {
      int client = ::accept4(shared->socket->get(), nullptr, nullptr, SOCK_CLOEXEC);
      // Checked before the result of accept, since the shutdown that wakes the thread makes accept
      // fail.
      if (shared->stopping.load()) {
        if (client >= 0) ::close(client);
        return;
      }
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
            errno == ENOMEM) {
          // When descriptors or memory run out, accept would fail again at once; the pause keeps
          // the loop from spinning until some are released.
          if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(50));
          continue;
        }
        return;
      }
      FileDescriptor owned(client);
      ucred peer{};
      socklen_t length = sizeof peer;
      // A client whose user can't be determined is dropped like one with the wrong user id.
      if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != shared->allowed_uid.load())
        continue;
      auto message = read_message(client);
      // The connection is closed first, so a slow handler doesn't hold it open.
      owned.close();
      if (!message) continue;
      handler(handoff_line(*message), handoff_activation_token(*message));
    }
  });
  return std::unique_ptr<HandoffListener>(new HandoffListener(std::move(shared)));
}

HandoffListener::~HandoffListener() {
  // Set before the shutdown, so the woken thread finds it. The join then waits for a handler still
  // running, which is why the listener must not be destroyed from inside its own handler.
  shared_->stopping.store(true);
  // Wake the accept: shutting a listening socket down ends a blocked accept.
  ::shutdown(shared_->socket->get(), SHUT_RDWR);
  if (shared_->thread.joinable()) shared_->thread.join();
  ::unlink(shared_->path.c_str());
}

void HandoffListener::accept_only_uid(unsigned uid) { shared_->allowed_uid.store(uid); }

}  // namespace tovrane::platform
