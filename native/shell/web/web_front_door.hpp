// The web front door: the shell for machines without a display and for the
// end-to-end tests. A loopback-only HTTP server (127.0.0.1 and ::1 on one
// port, which the system picks unless one is given) serves the embedded
// interface; each browser page is a window whose messages travel over a
// WebSocket.
//
// Rules:
// - Every request must present the launch token: first in the address
//   (?token=…), after that as the host-only, HttpOnly, SameSite=Strict
//   cookie the first answer sets; any cookie of exactly that name with the
//   token will do. Without it the answer is 403 with only the reason "Forbidden".
// - The page lives on a host name made for the data folder ("t" + random hex
//   + ".localhost", which browsers resolve to the loopback address), kept
//   there with the port ("web-door-origin.txt"): a later run without a port
//   asked for listens on the same one when it is free, so the pages keep
//   their origin and with it their storage. The launch token is still this
//   run's. The Host
//   header must be exactly that name with the port: other sites cannot reach
//   the door through a name of theirs that resolves to loopback, and the
//   host-only cookie never goes to another loopback server (cookies are not
//   kept apart by port, host names are).
// - Only top-level navigations (Sec-Fetch-Dest: document) of an HTML page get
//   the initialisation script, inline with a per-answer nonce in the page's
//   security policy. The same page fetched by script comes without it, so
//   page code cannot read the invoke key by fetching its own page. Page
//   answers carry "Cross-Origin-Opener-Policy: noopener-allow-popups": a page
//   opened by script, even from this origin, starts in a browsing context
//   group of its own, so its opener never reaches the window it runs in.
// - The WebSocket (/__tovrane/ipc?window=LABEL) is accepted only with the
//   token cookie and an Origin equal to the front door's own origin; every
//   message on it still goes through the page bridge's checks, invoke key
//   included.
// - Each page is a window. Its label is the address's "window" parameter
//   when given; otherwise a new tab gets "main" while no page holds it and
//   "workspace-" + the time in ms after that, and a reloaded tab keeps the
//   label it had (the initialisation script keeps it in the tab's session
//   storage). A label a connected page holds is never given to another
//   page's socket (a reloading page's old socket gets two seconds to go);
//   when its last page has been gone for a few seconds, the window is
//   destroyed.
// - Limits keep a hostile local program from hurting the door: at most 256
//   connections, of which at most 64 without the token (the oldest of those
//   goes first), each of which must show the token within 5 seconds; out of
//   descriptors the accept loop frees one of those or rests, never spins.
//   A socket message is at most 32 MiB, and a page that lets more than
//   64 MiB wait behind the frame being written to it is disconnected.
// - A message goes in one WebSocket frame, except an answer still being
//   written: it leaves in frames of one message as its writer hands the text
//   on, and other messages wait behind it.
// - One I/O thread runs everything: HTTP, WebSockets, the page bridge, the
//   hooks and the synchronous commands. Messages for a page from other
//   threads are posted to it in order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "records/result.hpp"
#include "shell/shell_core.hpp"

namespace tovrane::shell::web {

inline constexpr const char* socket_path = "/__tovrane/ipc";
inline constexpr const char* token_cookie = "tovrane_token";

class WebFrontDoor : public FrontDoor, public EventLoop {
 public:
  explicit WebFrontDoor(ShellCore& core);
  ~WebFrontDoor() override;

  // Binds 127.0.0.1:port and [::1]:port (0: the kept port, else one the
  // system picks that is free on both) and starts accepting. The kept host
  // name is served on its kept port only.
  Result<std::uint16_t> listen(std::uint16_t port);
  std::uint16_t port() const;
  const std::string& launch_token() const;
  // "tNAME.localhost", random per run: the only host name the door answers.
  const std::string& host_name() const;
  // "http://HOST_NAME:PORT/?token=TOKEN"
  std::string address() const;

  // Runs the loop on the calling thread until quit; returns its code.
  // on_terminate runs on the loop thread when SIGINT, SIGTERM or SIGHUP
  // arrives.
  int run(std::function<void()> on_terminate);

  // FrontDoor
  std::string_view name() const override { return "web"; }
  Result<ShellWindowRef> create_window(const WindowDescription& description) override;
  void open_file_dialog(ShellWindow& parent, const FileDialogOptions& options, FileDialogDone done) override;
  void message_dialog(ShellWindow& parent, const MessageDialogOptions& options, MessageDialogDone done) override;

  // EventLoop
  bool on_loop_thread() const override;
  bool post(std::function<void()> job) override;
  void quit(int exit_code) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tovrane::shell::web
