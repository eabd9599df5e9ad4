/*
 * Serves the files of one folder over HTTP on the loopback address, one request per connection.
 * start_games_listener binds a port and spawns the accept loop, which starts a coroutine on its
 * own strand for each connection it admits. That coroutine reads the request head under a
 * deadline, gets a Response from answer_request, writes it and ends. answer_request checks the
 * Host header and the method before resolve_game_file turns the target into a path inside the
 * root. The accept loop and the connections share a count of open connections and the list of
 * those still sending their head.
 */
#include "games/games_server.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include "platform/close_on_exec_socket.hpp"
#include "platform/file_reading.hpp"
#include "text/utf8.hpp"

// GCC 12 mistakes the coroutine frame's own operator delete for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tovrane::games {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;
using commands::Task;

// The games' own files; a larger one is not served.
constexpr std::size_t game_file_limit = 256 << 20;

constexpr std::size_t read_chunk = 1024;
// Counts all bytes received, including any that follow the head in the same read. A request that
// goes over is dropped without an answer.
constexpr std::size_t request_limit = 8192;

// content_type is a view, so it must point at text that outlives the response; the values used
// here are string literals. body is filled for HEAD as well, since the length header is computed
// from it.
struct Response {
  int status = 200;
  std::string_view content_type;
  std::string body;
  bool head_only = false;
};

Response text_response(int status, std::string_view body) { return Response{status, "text/plain", std::string(body)}; }

// The default stands for 405, the only other status answer_request produces; a new status needs
// its own case.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    default:
      return "Method Not Allowed";
  }
}

std::string response_head(const Response& response) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reason_phrase(response.status));
  head += "\r\nContent-Type: ";
  head += response.content_type;
  head += "\r\nContent-Length: " + std::to_string(response.body.size());
  // Connection: close tells the client not to reuse the connection, as just one request is read
  // from it. The empty line ends the head.
  head += "\r\nCache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
  return head;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Changes only A to Z, so the result does not depend on the locale.
std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// No Host header (a client that is not a browser) or the server's own.
bool host_is_ours(std::string_view head, std::uint16_t port) {
  // The search starts after the first newline, so the request line is not taken for a header.
  std::size_t line_start = head.find('\n');
  while (line_start != std::string_view::npos) {
    std::size_t line_end = head.find('\n', line_start + 1);
    std::string_view line = head.substr(
        line_start + 1, line_end == std::string_view::npos ? std::string_view::npos : line_end - line_start - 1);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && lower_ascii(trim(line.substr(0, colon))) == "host") {
      // On port 8080, "Host: LocalHost:8080" becomes "localhost:8080" and passes, while
      // "example.com:8080" or a bare "localhost" is refused. The first Host line decides. This
      // keeps out pages whose own host name merely resolves to 127.0.0.1.
      std::string host = lower_ascii(trim(line.substr(colon + 1)));
      std::string suffix = ":" + std::to_string(port);
      return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
    }
    line_start = line_end;
  }
  return true;
}

// head and root are borrowed, so the caller must keep both alive until the awaited answer is
// there.
Task<Response> answer_request(std::string_view head, const fs::path& root, std::uint16_t port) {
  // The request line; the protocol version and other headers do not matter.
  std::string_view line = head.substr(0, head.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < line.size();) {
    while (at < line.size() && is_space(line[at])) ++at;
    std::size_t end = at;
    while (end < line.size() && !is_space(line[end])) ++end;
    if (end > at) pieces.push_back(line.substr(at, end - at));
    at = end;
  }
  std::string_view method = pieces.empty() ? std::string_view() : pieces[0];
  std::string_view target = pieces.size() > 1 ? pieces[1] : std::string_view("/");

  // Worked out before the first check, so that a 403 to a HEAD request also goes out without its
  // body.
  bool head_only = method == "HEAD";
  Response response = text_response(404, "Not found");
  if (!host_is_ours(head, port)) {
    response = text_response(403, "Forbidden");
    response.head_only = head_only;
    co_return response;
  }
  if (method != "GET" && !head_only) co_return text_response(405, "Method not allowed");

  // A target that does not resolve, a failed read and a file over the limit all keep the 404
  // prepared above.
  if (auto file = resolve_game_file(root, target)) {
    fs::path path = *file;
    auto read = co_await commands::run_blocking([&path] { return platform::read_file(path, game_file_limit); });
    if (read.ok() && read->ok()) response = Response{200, games_mime_type(path), std::move(read->bytes)};
  }
  response.head_only = head_only;
  co_return response;
}

// The connections still waiting for their request head, oldest first. At
// the limit the oldest of them is closed to make room, so connections that
// send nothing never lock the panel out.
class WaitingConnections {
 public:
  using Closer = std::function<void()>;

  // Ids grow by one from 1 and are not reused; appending keeps the front of the list the oldest
  // entry.
  std::uint64_t add(Closer close) {
    std::lock_guard lock(mutex_);
    waiting_.emplace_back(++last_id_, std::move(close));
    return last_id_;
  }

  // An id no longer listed is ignored, so a connection can remove itself after its head and again
  // when it ends.
  void remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    waiting_.remove_if([id](const auto& entry) { return entry.first == id; });
  }

  // The closer is taken out under the lock but called after it is released, so it cannot deadlock
  // on this list. False means that no connection is still waiting for its head, so there is none
  // to give up.
  bool close_oldest() {
    Closer close;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) return false;
      close = std::move(waiting_.front().second);
      waiting_.pop_front();
    }
    close();
    return true;
  }

 private:
  std::mutex mutex_;
  std::list<std::pair<std::uint64_t, Closer>> waiting_;
  std::uint64_t last_id_ = 0;
};

// The coroutine is detached and outlives the pass that spawned it, so it takes its arguments by
// value.
Task<void> serve_games_connection(tcp::socket accepted, fs::path root, std::uint16_t port,
                                  std::chrono::milliseconds request_time,
                                  std::shared_ptr<std::atomic<std::size_t>> open,
                                  std::shared_ptr<WaitingConnections> waiting) {
  // Balances the accept loop's increment on every way out. Declared first, it is destroyed last,
  // after the socket's owner is gone.
  struct Release {
    std::shared_ptr<std::atomic<std::size_t>> open;
    ~Release() { --*open; }
  } release{open};
  auto socket_owner = std::make_shared<tcp::socket>(std::move(accepted));
  tcp::socket& socket = *socket_owner;

  // The connection runs on its own strand, so the time limit (or the accept
  // loop making room) may close the socket while a read waits on it.
  struct Unlist {
    std::shared_ptr<WaitingConnections> waiting;
    std::uint64_t id;
    ~Unlist() { waiting->remove(id); }
  } unlist{waiting, waiting->add([executor = socket.get_executor(), weak = std::weak_ptr(socket_owner)] {
             asio::post(executor, [weak] {
               boost::system::error_code ignored;
               if (auto held = weak.lock()) held->close(ignored);
             });
           })};
  asio::steady_timer deadline(socket.get_executor());
  // One deadline covers the whole head; it is not renewed by each read, so sending a byte at a
  // time does not extend it.
  deadline.expires_after(request_time);
  deadline.async_wait([&socket](const boost::system::error_code& error) {
    if (!error) {
      boost::system::error_code ignored;
      socket.close(ignored);
    }
  });

  std::string request;
  request.reserve(read_chunk);
  char chunk[read_chunk];
  boost::system::error_code error;
  for (;;) {
    std::size_t got =
        co_await socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
    if (error || got == 0) co_return;
    // With 8000 bytes held, another 500 would make 8500, over the limit of 8192, and the
    // connection ends.
    if (request.size() + got > request_limit) co_return;
    request.append(chunk, got);
    // The whole text is searched, not just the new chunk, because the blank line may be split
    // between two reads.
    if (request.find("\r\n\r\n") != std::string::npos) break;
  }
  deadline.cancel();
  // Once the head is complete the connection can no longer be closed to make room.
  waiting->remove(unlist.id);
  // The close may have run on the strand after the last read completed but before this coroutine
  // resumed.
  if (!socket.is_open()) co_return;

  Response response = co_await answer_request(request, root, port);
  std::string head = response_head(response);
  // The buffers only point at head and response.body; both are locals that stay alive until the
  // write completes.
  std::vector<asio::const_buffer> buffers{asio::buffer(head)};
  if (!response.head_only) buffers.push_back(asio::buffer(response.body));
  co_await asio::async_write(socket, buffers, asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return;
  socket.shutdown(tcp::socket::shutdown_send, error);
}

Task<void> games_accept_loop(tcp::acceptor acceptor, fs::path root, GamesServerLimits limits) {
  // The port was picked at bind time; it is passed on for the Host check.
  const std::uint16_t port = acceptor.local_endpoint().port();
  auto open = std::make_shared<std::atomic<std::size_t>>(0);
  auto waiting = std::make_shared<WaitingConnections>();
  for (;;) {
    auto strand = asio::make_strand(acceptor.get_executor());
    tcp::socket socket(strand);
    boost::system::error_code error;
    bool would_block = true;
    // The wait can report a connection that is gone by the time of the accept. That shows as
    // would_block without an error, and the loop waits again.
    while (!error && would_block) {
      co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::redirect_error(asio::use_awaitable, error));
      if (!error) socket = platform::accept_close_on_exec(acceptor, strand, error, would_block);
    }
    if (error) {
      // A failing accept (out of descriptors) is retried after a breath.
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
      continue;
    }
    // The closed connection leaves the count only when its coroutine ends, so with a limit of 10
    // there may briefly be 11.
    if (open->load() >= limits.max_connections && !waiting->close_oldest()) {
      socket.close(error);
      continue;
    }
    // Counted before the coroutine starts, so the next pass already sees this connection.
    ++*open;
    asio::co_spawn(strand, serve_games_connection(std::move(socket), root, port, limits.request_time, open, waiting),
                   asio::detached);
  }
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character is_hex accepts. Setting bit 0x20 lowers a letter: 'F' becomes 'f', which
// gives 5 + 10 = 15.
int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

}  // namespace

// The folder counts only if it holds catalog.json; an empty resources path would otherwise search
// the working folder.
std::optional<fs::path> resolve_games_folder(const fs::path& resources) {
  if (resources.empty()) return std::nullopt;
  fs::path folder = resources / "games";
  std::error_code error;
  if (!fs::is_regular_file(folder / "catalog.json", error)) return std::nullopt;
  return folder;
}

// Expects games_root in canonical form, since the file's canonical path is compared with it
// component by component.
std::optional<fs::path> resolve_game_file(const fs::path& games_root, std::string_view target) {
  // Cut before decoding, so an encoded "%3F" stays part of the file name.
  target = target.substr(0, target.find_first_of("?#"));
  std::string decoded;
  decoded.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') {
      decoded.push_back(target[i]);
      continue;
    }
    if (i + 2 >= target.size() || !is_hex(target[i + 1]) || !is_hex(target[i + 2])) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, a slash. Decoding comes before the split into components, so
    // an encoded "%2e%2e" meets the ".." check below.
    decoded.push_back(static_cast<char>(hex_value(target[i + 1]) * 16 + hex_value(target[i + 2])));
    i += 2;
  }
  // A NUL would cut the name short in every system call.
  if (decoded.find('\0') != std::string::npos || !text::is_valid_utf8(decoded)) return std::nullopt;
  // Leading slashes must go: appending an absolute path with /= would replace the root instead of
  // extending it.
  std::string_view rest = decoded;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);

  fs::path joined = games_root;
  fs::path relative(rest);
  bool first = true;
  for (const auto& component : relative) {
    std::string name = component.string();
    if (name.empty() || name == ".") {
      // Repeated separators and "." inside the path vanish; a leading "." does not.
      if (first && name == ".") return std::nullopt;
      first = false;
      continue;
    }
    // Refused even where the path would stay inside the root, as in "a/../b".
    if (name == "..") return std::nullopt;
    joined /= component;
    first = false;
  }
  std::error_code error;
  if (fs::is_directory(joined, error)) joined /= "index.html";
  // Resolves symbolic links and fails for a missing file, so a link that leads out of the root is
  // caught by the comparison below.
  fs::path canonical = fs::canonical(joined, error);
  if (error) return std::nullopt;
  // Component-wise: the root's own components must all lead the file's.
  auto root_component = games_root.begin();
  // Comparing text alone would let "/srv/games2/a" pass for the root "/srv/games"; here "games2"
  // differs from "games".
  auto file_component = canonical.begin();
  for (; root_component != games_root.end(); ++root_component, ++file_component) {
    if (root_component->empty()) continue;
    if (file_component == canonical.end() || *file_component != *root_component) return std::nullopt;
  }
  // Turns away what is not a plain file, such as a pipe or a folder that is itself named
  // index.html.
  if (!fs::is_regular_file(canonical, error)) return std::nullopt;
  return canonical;
}

// The last dot decides, so "a.min.js" is "js". The match is case-sensitive: "A.PNG" gets the
// fallback type, and the nosniff header tells browsers not to guess a better one.
std::string_view games_mime_type(const fs::path& path) {
  std::string name = path.filename().string();
  std::size_t dot = name.rfind('.');
  std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"glb", "model/gltf-binary"},
      {"gltf", "model/gltf+json"},
      {"wasm", "application/wasm"},
      {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},
      {"wav", "audio/wav"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
  };
  for (const auto& [known, type] : types)
    if (extension == known) return type;
  return "application/octet-stream";
}

Result<std::uint16_t> start_games_listener(commands::Runtime& runtime, fs::path games_root, GamesServerLimits limits) {
  boost::system::error_code error;
  tcp::acceptor acceptor(runtime.get_executor());
  // Port 0 lets the system pick a free port, and the loopback address keeps the server off the
  // network.
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  error = platform::open_close_on_exec(acceptor, endpoint.protocol());
  // The accept loop relies on a non-blocking accept to get would_block back. After the first
  // failure the remaining steps are skipped, so that error is the one reported.
  if (!error) acceptor.native_non_blocking(true, error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return make_error(error.message());
  // Read before the acceptor is moved away. The socket is already listening, so a client may
  // connect as soon as the port is returned, even before the loop has run.
  tcp::endpoint local = acceptor.local_endpoint(error);
  if (error) return make_error(error.message());
  asio::co_spawn(runtime.get_executor(), games_accept_loop(std::move(acceptor), std::move(games_root), limits),
                 asio::detached);
  return local.port();
}

}  // namespace tovrane::games
