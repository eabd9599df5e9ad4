// The single-instance hand-off: a Unix-domain stream socket named after the
// application identifier, in $XDG_RUNTIME_DIR (or, when that is unset, in a
// 0700 folder of our own under the temporary folder).
//
// Rules:
// - A start first tries to connect. A live socket means another instance
//   runs: the start writes its message (one line) and leaves.
// - A socket file nobody listens on is stale and is replaced by the listener.
// - The listener serves one connection at a time. It accepts only peers of
//   the same user (SO_PEERCRED), reads at most max_message_bytes and for at
//   most read_time_limit, so a stalled or hostile client cannot block later
//   starts; a message over either limit is dropped.
// - A line ends at the first line feed (a carriage return before it goes
//   too); a message without one is taken whole.
// - A second line "activation-token TOKEN" may follow: the desktop's token
//   of the start that handed over (XDG_ACTIVATION_TOKEN or
//   DESKTOP_STARTUP_ID), with which the running instance may bring a window
//   forward. It is read only while it comes at once; anything else there
//   is no token.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "records/result.hpp"

namespace tovrane::platform {

inline constexpr std::size_t handoff_max_message_bytes = 32 * 1024;
inline constexpr std::chrono::milliseconds handoff_read_time_limit{2000};
// How long the token line may lag behind the first line.
inline constexpr std::chrono::milliseconds handoff_token_wait{250};

// The socket's path for the identifier; creates the private fallback folder
// when $XDG_RUNTIME_DIR is unset, refusing one that is not ours or is open to
// others.
Result<std::filesystem::path> handoff_socket_path(std::string_view identifier);

// Connects to a running instance. True when one answered and the message
// was handed over (write failures still count as handed over: the other
// instance owns the socket). False when nobody listens.
bool handoff_send(const std::filesystem::path& socket_path, std::string_view message);

// Cuts one received message to its line: up to the first line feed, minus a
// carriage return right before it.
std::string handoff_line(std::string_view received);

// The second line's activation token, or "" when there is none or it is not
// one: 1 to 512 printable ASCII characters without spaces.
std::string handoff_activation_token(std::string_view received);
bool is_activation_token(std::string_view token);
// The second line that carries a token ("" for one that is not a token).
std::string handoff_token_line(std::string_view token);

class HandoffListener {
 public:
  using Handler = std::function<void(std::string line, std::string activation_token)>;
  // Binds the socket (replacing a stale file) and starts the accept thread,
  // which calls handler for every accepted line (with its activation token,
  // or ""), one at a time, in arrival order, as raw bytes (the caller judges
  // their encoding).
  static Result<std::unique_ptr<HandoffListener>> start(const std::filesystem::path& socket_path, Handler handler);
  ~HandoffListener();
  HandoffListener(const HandoffListener&) = delete;
  HandoffListener& operator=(const HandoffListener&) = delete;

  // Test seam: the uid the listener accepts (the process's own by default).
  void accept_only_uid(unsigned uid);

 private:
  struct Shared;
  explicit HandoffListener(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace tovrane::platform
