#include "shell/web/web_front_door.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <list>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/message_generator.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/file_descriptor.hpp"
#include "platform/file_operations.hpp"
#include "platform/file_reading.hpp"
#include "shell/asset_protocol.hpp"
#include "shell/assets.hpp"
#include "shell/init_script.hpp"
#include "shell/secrets.hpp"
#include "text/form_query.hpp"

namespace tovrane::shell::web {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
// How long a window outlives its last page (a reload reconnects sooner).
constexpr auto window_grace = 5s;
// The largest message a page sends whole is a LAN share document (24 MiB)
// with its JSON escaping; a few MiB above that.
constexpr std::size_t max_message_bytes = 32u * 1024 * 1024;
// What may wait behind the frame being written to a page; a page that lets
// more pile up is disconnected rather than growing the process.
constexpr std::size_t max_queued_bytes = 64u * 1024 * 1024;
// Frames waiting together are sent as one message of at most this size; a
// larger frame goes alone, uncopied.
constexpr std::size_t max_batch_bytes = 256u * 1024;
// Connections at once, and of those how many may not have shown the token
// yet; a connection must show it this soon after it was accepted.
constexpr std::size_t max_connections = 256;
constexpr std::size_t max_connections_without_token = 64;
constexpr auto time_to_show_token = 5s;
// How long the accept loop rests when accepting fails (out of descriptors).
constexpr auto accept_pause = 100ms;
// How long a label handed to a page stays its own before the page connects.
constexpr auto label_reservation = 10s;

std::string unsupported(std::string_view what) {
  return "The web front door cannot " + std::string(what) + " a browser window.";
}

struct Target {
  std::string path;
  std::map<std::string, std::string> query;
};

Target split_target(std::string_view target) {
  Target result;
  auto question = target.find('?');
  result.path = text::form_decode(target.substr(0, question));
  if (question == std::string_view::npos) return result;
  for (auto& [key, value] : text::form_query_pairs(target.substr(question + 1)))
    result.query.emplace(std::move(key), std::move(value));
  return result;
}

// Whether any cookie of exactly this name carries the value. A browser sends
// every cookie of the name whose path matches, narrower paths first, so one
// set by someone else must not hide ours.
bool has_cookie(std::string_view header, std::string_view name, std::string_view value) {
  bool found = false;
  while (!header.empty()) {
    auto semicolon = header.find(';');
    std::string_view pair = header.substr(0, semicolon);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    auto equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name &&
        secrets_equal(pair.substr(equals + 1), value))
      found = true;
    if (semicolon == std::string_view::npos) break;
    header.remove_prefix(semicolon + 1);
  }
  return found;
}

// Puts the inline script first in the head (or first in the document).
std::string inject_script(std::string_view html, const std::string& nonce, const std::string& script) {
  std::string element = "<script nonce=\"" + nonce + "\">" + script + "</script>";
  std::string lower(html.substr(0, std::min<std::size_t>(html.size(), 4096)));
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t at = lower.find("<head");
  std::size_t insert = 0;
  if (at != std::string::npos) {
    std::size_t close = lower.find('>', at);
    if (close != std::string::npos) insert = close + 1;
  }
  std::string page;
  page.reserve(html.size() + element.size());
  page.append(html.substr(0, insert));
  page += element;
  page.append(html.substr(insert));
  return page;
}

// The page's storage belongs to its origin, host name and port together. The
// door keeps both in the data folder, so a page of a later run has the same
// origin and finds what it stored: the account, the games' best scores.
constexpr const char* origin_file_name = "web-door-origin.txt";

struct KeptOrigin {
  std::string host_name;
  std::uint16_t port = 0;
};

bool is_door_host_name(std::string_view name) {
  constexpr std::string_view suffix = ".localhost";
  if (name.size() != 1 + 24 + suffix.size() || name.front() != 't' || !name.ends_with(suffix)) return false;
  return name.substr(1, 24).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// "HOST PORT"; anything else is no kept origin.
std::optional<KeptOrigin> read_kept_origin(const std::filesystem::path& file) {
  auto read = platform::read_file(file, 256);
  if (!read.ok()) return std::nullopt;
  std::string_view text = read.bytes;
  auto space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  KeptOrigin kept{std::string(text.substr(0, space)), 0};
  std::string_view digits = text.substr(space + 1);
  if (!is_door_host_name(kept.host_name) || digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  kept.port = static_cast<std::uint16_t>(port);
  return kept;
}

void keep_origin(const std::filesystem::path& file, const KeptOrigin& origin) {
  std::error_code error = platform::make_private_folder(file.parent_path());
  if (!error)
    error = platform::replace_file_contents(file, origin.host_name + " " + std::to_string(origin.port),
                                            platform::private_file_mode);
  if (error) std::fprintf(stderr, "[Shell] the web door's origin is not kept: %s\n", error.message().c_str());
}

}  // namespace

class WebSession;
class WebWindow;

struct WebFrontDoor::State : std::enable_shared_from_this<WebFrontDoor::State> {
  explicit State(ShellCore& shell) : core(shell), launch_token(random_hex(32)) {
    const std::filesystem::path& data = core.app().folders().data;
    if (!data.empty()) {
      origin_file = data / origin_file_name;
      kept = read_kept_origin(origin_file);
    }
    host_name = kept ? kept->host_name : "t" + random_hex(12) + ".localhost";
  }

  ShellCore& core;
  net::io_context io{1};
  // 127.0.0.1 and, where the system has it, ::1, on one port.
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::uint16_t port = 0;
  std::string launch_token;
  // A name made for this data folder: browsers resolve it to the loopback
  // address and keep its host-only cookie from every other host, other
  // loopback ports included, since no other server can be reached under a
  // name it does not know.
  std::string host_name;
  // Where the name and the port are kept (empty without a data folder), and
  // what an earlier run kept there.
  std::filesystem::path origin_file;
  std::optional<KeptOrigin> kept;
  std::atomic<bool> stopped{false};
  int exit_code = 0;
  // Windows by label; loop thread only.
  std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> windows;

  std::string origin(std::string_view host) const { return "http://" + std::string(host); }
  std::string authority() const { return host_name + ":" + std::to_string(port); }
  bool host_is_ours(std::string_view host) const { return host == authority(); }

  // Labels given to pages that have not connected yet, with when.
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> reserved;

  // A live connection. Those that have not shown the token yet are listed
  // oldest first: they are the first to go when the door is short of room.
  class Connection {
   public:
    Connection(State& state, beast::tcp_stream& stream) : state_(state), stream_(&stream) {
      ++state_.connection_count;
      place_ = state_.without_token.insert(state_.without_token.end(), this);
    }
    ~Connection() {
      token_shown();
      if (counted_) --state_.connection_count;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool waiting() const { return waiting_; }
    void token_shown() {
      if (!waiting_) return;
      waiting_ = false;
      state_.without_token.erase(place_);
    }
    // Closes the connection; its coroutine ends on its own.
    void drop() {
      token_shown();
      if (counted_) --state_.connection_count;
      counted_ = false;
      stream_->close();
    }

   private:
    State& state_;
    beast::tcp_stream* stream_;
    std::list<Connection*>::iterator place_;
    bool waiting_ = true;
    bool counted_ = true;
  };
  std::size_t connection_count = 0;
  std::list<Connection*> without_token;
  // Closes the oldest connection that has not shown the token; false when
  // there is none.
  bool drop_oldest_without_token();
  bool shows_token(const http::request<http::string_body>& request) const;

  std::shared_ptr<WebWindow> window_for(const std::string& label);
  // The local file an asset request names, when host, token and asset
  // scope all allow it.
  std::optional<std::filesystem::path> local_file(const http::request<http::string_body>& request);
  // "main" while no page holds it, else "workspace-" and the time in ms.
  std::string free_label();
  bool label_taken(const std::string& label);
  // Whether a connected page holds the window of that label.
  bool label_held(const std::string& label);
  net::awaitable<void> accept_loop(tcp::acceptor& acceptor);
  net::awaitable<void> serve(tcp::socket socket);
  http::message_generator answer(const http::request<http::string_body>& request);
  net::awaitable<void> run_socket(beast::tcp_stream stream, http::request<http::string_body> request,
                                  std::string label);
};

// One WebSocket connection: one page.
class WebSession : public std::enable_shared_from_this<WebSession> {
 public:
  explicit WebSession(beast::tcp_stream&& stream) : socket_(std::move(stream)) {}

  websocket::stream<beast::tcp_stream>& socket() { return socket_; }

  // Loop thread only.
  void send(FrameParts frame) {
    if (closed_) return;
    // One message may always wait, however large; beyond that the page is
    // not keeping up.
    if (queued_bytes_ > 0 && queued_bytes_ + frame.size() > max_queued_bytes) {
      std::fprintf(stderr, "[Shell] A page stopped reading its messages; it was disconnected.\n");
      // The frame being written stays until its write ends.
      if (writing_) outgoing_.erase(outgoing_.begin() + 1, outgoing_.end());
      queued_bytes_ = 0;
      close();
      return;
    }
    if (writing_) queued_bytes_ += frame.size();
    outgoing_.push_back(std::move(frame));
    if (!writing_) write_next();
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(socket_).socket().shutdown(tcp::socket::shutdown_both, ignored);
  }
  bool closed() const { return closed_; }

 private:
  void write_next() {
    writing_ = true;
    socket_.text(true);
    if (outgoing_.front().stream) return write_streamed();
    const FrameParts& front = outgoing_.front();
    const std::array<net::const_buffer, 3> parts{net::buffer(front.head), net::buffer(front.body),
                                                 net::buffer(front.tail)};
    socket_.async_write(
        parts, [self = shared_from_this()](beast::error_code error, std::size_t) { self->front_written(error); });
  }

  // An answer still being written goes out as one message in several
  // frames, each with what its writer handed on since the last: the page
  // receives the start while the end is written. Other messages wait, as a
  // message's frames cannot be interleaved with another's.
  void write_streamed() {
    if (closed_) return front_written(net::error::operation_aborted);
    FrameParts& front = outgoing_.front();
    records::TextStream::Ready ready = front.stream->take();
    if (ready.failure) return write_failure(std::move(*ready.failure));
    if (ready.pieces.empty() && !ready.finished) {
      front.stream->when_ready(
          [self = shared_from_this()] { net::post(self->socket_.get_executor(), [self] { self->write_streamed(); }); });
      return;
    }
    in_flight_ = std::move(ready.pieces);
    std::vector<net::const_buffer> buffers;
    buffers.reserve(in_flight_.size() + 2);
    // The head goes with the first frame only.
    if (!front.head.empty()) buffers.push_back(net::buffer(front.head));
    for (const std::string& piece : in_flight_) buffers.push_back(net::buffer(piece));
    if (ready.finished) buffers.push_back(net::buffer(front.tail));
    socket_.async_write_some(ready.finished, buffers,
                             [self = shared_from_this(), last = ready.finished](beast::error_code error, std::size_t) {
                               FrameParts& sent = self->outgoing_.front();
                               sent.stream->give_back(std::exchange(self->in_flight_, {}));
                               sent.head.clear();
                               if (error || last) return self->front_written(error);
                               self->write_streamed();
                             });
  }

  // A text cut short: while the page has none of it, the call is refused
  // with the message; once its start has left, the message cannot be ended
  // whole, so the connection closes and the page fails every waiting call
  // rather than wait for this one forever.
  void write_failure(std::string failure) {
    FrameParts& front = outgoing_.front();
    if (front.head.empty()) return front_written(net::error::operation_aborted);
    PageMessage message;
    message.kind = PageMessage::Kind::answer;
    message.callback_id = front.error_id;
    records::write_string(failure, message.json);
    front = page_message_parts(std::move(message));
    write_next();
  }

  // The front message is out (or the connection failed): the next one, if any.
  void front_written(beast::error_code error) {
    outgoing_.pop_front();
    if (error) {
      outgoing_.clear();
      queued_bytes_ = 0;
      writing_ = false;
      close();
      return;
    }
    if (outgoing_.empty()) {
      writing_ = false;
    } else {
      queued_bytes_ -= join_waiting();
      write_next();
    }
  }

  // Frames that waited behind a write go out together as one JSON array, up
  // to max_batch_bytes: a page busy drawing then takes one message for a run
  // of events and answers instead of one task each. Answers the bytes taken.
  std::size_t join_waiting() {
    std::size_t count = 1;
    std::size_t total = outgoing_.front().size();
    // A streamed answer is never part of a batch: its length is not known.
    if (outgoing_.front().stream) return total;
    while (count < outgoing_.size() && !outgoing_[count].stream && total + outgoing_[count].size() <= max_batch_bytes)
      total += outgoing_[count++].size();
    if (count == 1) return total;
    FrameParts batch;
    batch.head.reserve(total + count + 1);
    batch.head += '[';
    for (std::size_t index = 0; index < count; ++index) {
      if (index > 0) batch.head += ',';
      batch.head += outgoing_[index].head;
      batch.head += outgoing_[index].body;
      batch.head += outgoing_[index].tail;
    }
    batch.head += ']';
    outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(count));
    outgoing_.push_front(std::move(batch));
    return total;
  }

  websocket::stream<beast::tcp_stream> socket_;
  std::deque<FrameParts> outgoing_;
  // The pieces of a streamed answer being written.
  std::vector<std::string> in_flight_;
  // Bytes waiting behind the frame being written.
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool closed_ = false;
};

// A window: a label, its newest live page and what the page was told.
class WebWindow : public ShellWindow {
 public:
  WebWindow(std::shared_ptr<WebFrontDoor::State> state, std::string label, std::string title)
      : ShellWindow(state->core.app(), std::move(label)), state_(std::move(state)), title_(std::move(title)) {}

  // Loop thread only.
  // The newest page gets the window's messages; an older one still open
  // (a second tab, or a page being replaced) takes over again if the newer
  // one goes first.
  void attach(const std::shared_ptr<WebSession>& session, std::string url) {
    sessions_.push_back(session);
    url_ = std::move(url);
    ++generation_;
    send_title();
  }
  // A page has gone; when none is left the window ends after a grace period.
  void detach(const std::shared_ptr<WebSession>& session) {
    std::erase_if(sessions_, [&](const std::weak_ptr<WebSession>& weak) {
      auto live = weak.lock();
      return !live || live == session || live->closed();
    });
    if (!sessions_.empty()) return;
    auto timer = std::make_shared<net::steady_timer>(state_->io, window_grace);
    std::uint64_t generation = generation_;
    timer->async_wait(
        [self = std::static_pointer_cast<WebWindow>(shared_from_this()), timer, generation](beast::error_code) {
          if (self->generation_ == generation && self->sessions_.empty()) self->destroy();
        });
  }
  void destroy() {
    if (!is_open()) return;
    mark_closed();
    for (auto& weak : sessions_)
      if (auto live = weak.lock()) live->close();
    sessions_.clear();
    auto self = std::static_pointer_cast<WebWindow>(shared_from_this());
    if (auto found = state_->windows.find(label()); found != state_->windows.end() && found->second == self)
      state_->windows.erase(found);
    WindowEvent event;
    event.kind = WindowEvent::Kind::destroyed;
    state_->core.window_event(*this, event);
  }

  // Whether a page is connected now.
  bool has_page() const { return current() != nullptr; }

  std::string page_url() const override { return url_; }
  // The socket's Origin was checked when it was accepted.
  bool page_is_application() const override { return true; }

  Result<void> show() override {
    visible_ = true;
    return {};
  }
  Result<void> hide() override { return make_error(unsupported("hide")); }
  Result<void> close() override {
    destroy();
    return {};
  }
  Result<void> minimize() override { return make_error(unsupported("minimize")); }
  Result<void> maximize() override { return make_error(unsupported("maximize")); }
  Result<void> unmaximize() override { return make_error(unsupported("unmaximize")); }
  Result<void> unminimize() override { return make_error(unsupported("restore")); }
  Result<void> set_focus() override { return make_error(unsupported("focus")); }
  Result<void> start_dragging() override { return make_error(unsupported("drag")); }
  Result<void> set_title(const std::string& title) override {
    title_ = title;
    send_title();
    return {};
  }
  Result<void> set_decorations(bool) override { return make_error(unsupported("change the decorations of")); }
  Result<void> set_fullscreen(bool) override { return make_error(unsupported("change the full-screen state of")); }
  Result<void> set_min_size(double, double) override { return make_error(unsupported("set the minimum size of")); }
  Result<void> set_inner_size(PhysicalSize) override { return make_error(unsupported("resize")); }
  Result<void> set_outer_position(PhysicalPosition) override { return make_error(unsupported("move")); }

  Result<std::string> title() const override { return title_; }
  Result<double> scale_factor() const override { return make_error(unsupported("report the scale of")); }
  Result<PhysicalSize> inner_size() const override { return make_error(unsupported("report the size of")); }
  Result<PhysicalSize> outer_size() const override { return make_error(unsupported("report the size of")); }
  Result<PhysicalPosition> inner_position() const override { return make_error(unsupported("report the position of")); }
  Result<PhysicalPosition> outer_position() const override { return make_error(unsupported("report the position of")); }
  Result<bool> is_visible() const override { return visible_; }
  Result<bool> is_maximized() const override { return make_error(unsupported("report the state of")); }
  Result<bool> is_minimized() const override { return make_error(unsupported("report the state of")); }
  Result<bool> is_fullscreen() const override { return make_error(unsupported("report the state of")); }
  Result<bool> is_focused() const override { return make_error(unsupported("report the focus of")); }
  Result<bool> is_decorated() const override { return make_error(unsupported("report the decorations of")); }
  Result<bool> is_resizable() const override { return make_error(unsupported("report the state of")); }
  Result<std::optional<Monitor>> current_monitor() const override { return std::optional<Monitor>(); }
  Result<std::optional<Monitor>> primary_monitor() const override { return std::optional<Monitor>(); }
  Result<std::vector<Monitor>> available_monitors() const override { return std::vector<Monitor>(); }
  Result<std::optional<std::string>> theme() const override { return std::optional<std::string>(); }

 protected:
  bool post_to_page(PageMessage message) override { return post_frame(page_message_parts(std::move(message))); }

 public:
  bool deliver_answer_stream(std::uint32_t callback_id, std::uint32_t error_id,
                             std::shared_ptr<records::TextStream> stream) override {
    if (!is_open()) return false;
    PageMessage message;
    message.kind = PageMessage::Kind::answer;
    message.callback_id = callback_id;
    FrameParts frame = page_message_parts(std::move(message));
    frame.stream = std::move(stream);
    frame.error_id = error_id;
    return post_frame(std::move(frame));
  }

 private:
  bool post_frame(FrameParts frame) {
    if (state_->stopped.load()) return false;
    if (state_->io.get_executor().running_in_this_thread()) {
      send(std::move(frame));
      return true;
    }
    net::post(state_->io, [self = std::static_pointer_cast<WebWindow>(shared_from_this()),
                           frame = std::move(frame)]() mutable { self->send(std::move(frame)); });
    return true;
  }

  std::shared_ptr<WebSession> current() const {
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it)
      if (auto live = it->lock(); live && !live->closed()) return live;
    return nullptr;
  }
  // A page not connected yet (or gone) gets nothing: events and answers for
  // it are dropped, as for a page that has not loaded.
  void send(FrameParts frame) {
    if (auto session = current()) session->send(std::move(frame));
  }
  void send_title() {
    FrameParts frame;
    frame.head = "{\"kind\":\"title\",\"text\":";
    records::write_string(title_, frame.head);
    frame.head += '}';
    send(std::move(frame));
  }

  std::shared_ptr<WebFrontDoor::State> state_;
  std::vector<std::weak_ptr<WebSession>> sessions_;
  std::string url_;
  std::string title_;
  bool visible_ = false;
  std::uint64_t generation_ = 0;
};

bool WebFrontDoor::State::label_taken(const std::string& label) {
  auto now = std::chrono::steady_clock::now();
  if (auto found = reserved.find(label); found != reserved.end()) {
    if (now - found->second < label_reservation) return true;
    reserved.erase(found);
  }
  auto found = windows.find(label);
  return found != windows.end() && found->second->is_open() && found->second->has_page();
}

bool WebFrontDoor::State::label_held(const std::string& label) {
  auto found = windows.find(label);
  return found != windows.end() && found->second->is_open() && found->second->has_page();
}

std::string WebFrontDoor::State::free_label() {
  auto now = std::chrono::steady_clock::now();
  std::erase_if(reserved, [&](const auto& entry) { return now - entry.second >= label_reservation; });
  std::string label = "main";
  if (label_taken(label)) {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    do {
      label = "workspace-" + std::to_string(milliseconds++);
    } while (label_taken(label) || windows.count(label) != 0);
  }
  reserved[label] = std::chrono::steady_clock::now();
  return label;
}

std::shared_ptr<WebWindow> WebFrontDoor::State::window_for(const std::string& label) {
  reserved.erase(label);
  if (auto found = windows.find(label); found != windows.end() && found->second->is_open()) return found->second;
  auto window = std::make_shared<WebWindow>(shared_from_this(), label, "Tovrane");
  windows[label] = window;
  core.window_created(window);
  return window;
}

bool WebFrontDoor::State::drop_oldest_without_token() {
  if (without_token.empty()) return false;
  without_token.front()->drop();
  return true;
}

bool WebFrontDoor::State::shows_token(const http::request<http::string_body>& request) const {
  if (!host_is_ours(request[http::field::host])) return false;
  if (has_cookie(request[http::field::cookie], token_cookie, launch_token)) return true;
  Target target = split_target(request.target());
  auto given = target.query.find("token");
  return given != target.query.end() && secrets_equal(given->second, launch_token);
}

net::awaitable<void> WebFrontDoor::State::accept_loop(tcp::acceptor& acceptor) {
  auto self = shared_from_this();
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(use_tuple);
    if (error) {
      if (error == net::error::operation_aborted || stopped.load()) co_return;
      // Out of descriptors the same error comes back at once for as long as
      // the connection waits: free one held without the token, or rest.
      if (!drop_oldest_without_token()) {
        net::steady_timer pause(io, accept_pause);
        co_await pause.async_wait(use_tuple);
      }
      continue;
    }
    platform::set_close_on_exec(socket.native_handle());
    if (connection_count >= max_connections || without_token.size() >= max_connections_without_token)
      drop_oldest_without_token();
    if (connection_count >= max_connections) {
      beast::error_code ignored;
      socket.close(ignored);
      continue;
    }
    net::co_spawn(io, serve(std::move(socket)), net::detached);
  }
}

http::message_generator WebFrontDoor::State::answer(const http::request<http::string_body>& request) {
  // A short plain reason: a browser shows its own error page for an empty
  // error answer and reports the navigation as failed.
  auto refuse = [&](http::status status) {
    http::response<http::string_body> response{status, request.version()};
    response.set(http::field::cache_control, "no-store");
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::string(http::obsolete_reason(status)) + "\n";
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    return response;
  };
  if (!host_is_ours(request[http::field::host])) return refuse(http::status::forbidden);
  Target target = split_target(request.target());
  bool token_in_address = false;
  if (auto given = target.query.find("token"); given != target.query.end())
    token_in_address = secrets_equal(given->second, launch_token);
  bool token_in_cookie = has_cookie(request[http::field::cookie], token_cookie, launch_token);
  if (!token_in_address && !token_in_cookie) return refuse(http::status::forbidden);
  if (request.method() != http::verb::get && request.method() != http::verb::head)
    return refuse(http::status::method_not_allowed);

  const EmbeddedAsset* asset = find_asset(target.path);
  if (asset == nullptr) return refuse(http::status::not_found);

  auto common_headers = [&](auto& response) {
    response.set(http::field::content_type, asset->mime_type);
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    response.set("Cross-Origin-Resource-Policy", "same-origin");
    if (token_in_address)
      response.set(http::field::set_cookie,
                   std::string(token_cookie) + "=" + launch_token + "; Path=/; HttpOnly; SameSite=Strict");
  };

  if (!is_html_page(*asset)) {
    // Sent straight from the embedded table. A file whose name carries its
    // content hash never changes under that name, so the browser keeps it
    // (and its compiled code) instead of asking again on every load.
    http::response<http::span_body<const char>> response{http::status::ok, request.version()};
    common_headers(response);
    response.set(http::field::cache_control,
                 is_content_addressed(*asset) ? "public, max-age=31536000, immutable" : "no-cache");
    std::string_view bytes = asset->bytes();
    response.body() = {bytes.data(), bytes.size()};
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    if (request.method() == http::verb::head) response.body() = {};
    return response;
  }

  http::response<http::string_body> response{http::status::ok, request.version()};
  common_headers(response);

  bool navigation = request["Sec-Fetch-Dest"] == "document" && request["Sec-Fetch-Mode"] == "navigate";
  {
    std::string label;
    if (auto named = target.query.find("window"); named != target.query.end()) {
      label = named->second;
      if (label.empty() || !commands::is_valid_event_name(label)) return refuse(http::status::bad_request);
    } else if (navigation) {
      label = free_label();
    }
    std::string nonce = random_hex(16);
    std::string own_socket = "ws://" + std::string(request[http::field::host]);
    response.set("Content-Security-Policy",
                 content_security_policy(core.configuration(),
                                         "'nonce-" + nonce + "' " + embedded_script_hash_sources(), own_socket));
    response.set(http::field::cache_control, "no-store");
    response.set("X-Frame-Options", "DENY");
    // A page opened by script from this origin starts in a browsing context
    // group of its own, never in the opener's first window object.
    response.set("Cross-Origin-Opener-Policy", "noopener-allow-popups");
    if (navigation) {
      InitScriptParameters parameters;
      parameters.invoke_key = core.invoke_key();
      parameters.window_label = label;
      parameters.transport = PageTransport::websocket;
      parameters.application_protocol = "http:";
      parameters.socket_path = socket_path;
      parameters.asset_base = web_asset_prefix;
      parameters.cloud_base_url = core.configuration().cloud_base_url;
      parameters.git_hosting = core.configuration().git_hosting;
      response.body() = inject_script(asset->bytes(), nonce, initialisation_script(parameters));
    } else {
      response.body() = std::string(asset->bytes());
    }
  }
  response.keep_alive(request.keep_alive());
  response.prepare_payload();
  if (request.method() == http::verb::head) response.body().clear();
  return response;
}

std::optional<std::filesystem::path> WebFrontDoor::State::local_file(const http::request<http::string_body>& request) {
  std::string_view target = request.target();
  if (target.substr(0, std::strlen(web_asset_prefix)) != web_asset_prefix) return std::nullopt;
  if (request.method() != http::verb::get || !host_is_ours(request[http::field::host])) return std::nullopt;
  if (!has_cookie(request[http::field::cookie], token_cookie, launch_token)) return std::nullopt;
  std::string_view encoded = target.substr(std::strlen(web_asset_prefix));
  encoded = encoded.substr(0, encoded.find('?'));
  auto file = resolve_asset(core.configuration(), encoded);
  if (!file.ok()) return std::nullopt;
  return *file;
}

net::awaitable<void> WebFrontDoor::State::serve(tcp::socket socket) {
  auto self = shared_from_this();
  beast::tcp_stream stream(std::move(socket));
  Connection connection(*this, stream);
  auto token_deadline = std::chrono::steady_clock::now() + time_to_show_token;
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(1024 * 1024);
    // Until the token is shown the time is counted from the connection's
    // start, however slowly the bytes trickle in.
    if (connection.waiting())
      stream.expires_at(token_deadline);
    else
      stream.expires_after(60s);
    auto [read_error, read_bytes] = co_await http::async_read(stream, buffer, parser, use_tuple);
    (void)read_bytes;
    if (read_error) co_return;
    http::request<http::string_body> request = parser.release();
    if (shows_token(request)) connection.token_shown();

    if (websocket::is_upgrade(request)) {
      Target target = split_target(request.target());
      std::string host(request[http::field::host]);
      std::string label = "main";
      if (auto named = target.query.find("window"); named != target.query.end()) label = named->second;
      bool accepted = target.path == socket_path && host_is_ours(host) &&
                      request[http::field::origin] == origin(host) &&
                      has_cookie(request[http::field::cookie], token_cookie, launch_token) && !label.empty() &&
                      commands::is_valid_event_name(label);
      // A label a live page holds is never handed to another page. A
      // reloaded page's old socket is on its way out: give it a moment.
      for (int waited = 0; accepted && waited < 20 && label_held(label); ++waited) {
        net::steady_timer pause(io, 100ms);
        co_await pause.async_wait(use_tuple);
      }
      if (accepted && label_held(label)) accepted = false;
      if (!accepted) {
        http::response<http::string_body> response{http::status::forbidden, request.version()};
        response.keep_alive(false);
        response.prepare_payload();
        co_await http::async_write(stream, response, use_tuple);
        co_return;
      }
      connection.token_shown();
      stream.expires_never();
      co_await run_socket(std::move(stream), std::move(request), std::move(label));
      co_return;
    }

    if (auto file = local_file(request)) {
      http::response<http::file_body> response{http::status::ok, request.version()};
      beast::error_code open_error;
      response.body().open(file->c_str(), beast::file_mode::scan, open_error);
      if (!open_error) {
        std::string mime_type = file_mime_type(*file);
        response.set(http::field::content_type, mime_type);
        response.set(http::field::cache_control, "no-cache");
        for (auto& [name, value] : asset_answer_headers(mime_type)) response.set(name, value);
        response.set("Cross-Origin-Resource-Policy", "same-origin");
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        bool keep_alive = response.keep_alive();
        auto [write_error, written] = co_await http::async_write(stream, response, use_tuple);
        (void)written;
        if (write_error || !keep_alive) co_return;
        continue;
      }
    }

    auto response = answer(request);
    bool keep_alive = response.keep_alive();
    auto [write_error, written] = co_await beast::async_write(stream, std::move(response), use_tuple);
    (void)written;
    if (write_error || !keep_alive) {
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

net::awaitable<void> WebFrontDoor::State::run_socket(beast::tcp_stream stream, http::request<http::string_body> request,
                                                     std::string label) {
  auto self = shared_from_this();
  auto session = std::make_shared<WebSession>(std::move(stream));
  auto& socket = session->socket();
  socket.read_message_max(max_message_bytes);
  // Whole messages in one frame: a 1 MB event is one write, not 256. An
  // answer still being written is framed by write_streamed.
  socket.auto_fragment(false);
  beast::get_lowest_layer(socket).socket().set_option(tcp::no_delay(true));
  socket.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  auto [accept_error] = co_await socket.async_accept(request, use_tuple);
  if (accept_error) co_return;

  auto window = window_for(label);
  window->attach(session, "http://" + std::string(request[http::field::host]) + "/");
  beast::flat_buffer buffer;
  for (;;) {
    auto [error, bytes] = co_await socket.async_read(buffer, use_tuple);
    (void)bytes;
    if (error) break;
    // A window closed meanwhile takes no more calls. The message is read
    // where it lies: the bridge parses it before it returns.
    if (socket.got_text() && window->is_open()) {
      auto data = buffer.data();
      std::string_view text(static_cast<const char*>(data.data()), data.size());
      // The page sends the calls of one turn together, one a line.
      for (std::size_t line_end = text.find('\n'); line_end != std::string_view::npos && window->is_open();
           line_end = text.find('\n')) {
        core.receive(window, text.substr(0, line_end));
        text.remove_prefix(line_end + 1);
      }
      if (window->is_open()) core.receive(window, text);
    }
    buffer.consume(buffer.size());
  }
  session->close();
  window->detach(session);
}

WebFrontDoor::WebFrontDoor(ShellCore& core) : state_(std::make_shared<State>(core)) {}

WebFrontDoor::~WebFrontDoor() {
  state_->stopped.store(true);
  state_->io.stop();
  // Windows point back at the state; the loop has ended, so let them go.
  state_->windows.clear();
  state_->reserved.clear();
}

namespace {

Result<std::unique_ptr<tcp::acceptor>> listening_acceptor(net::io_context& io, const net::ip::address& address,
                                                          std::uint16_t port, beast::error_code& error) {
  auto acceptor = std::make_unique<tcp::acceptor>(io);
  tcp::endpoint endpoint(address, port);
  acceptor->open(endpoint.protocol(), error);
  if (!error) platform::set_close_on_exec(acceptor->native_handle());
  if (!error && address.is_v6()) acceptor->set_option(net::ip::v6_only(true), error);
  if (!error) acceptor->set_option(net::socket_base::reuse_address(true), error);
  if (!error) acceptor->bind(endpoint, error);
  if (!error) acceptor->listen(net::socket_base::max_listen_connections, error);
  if (!error) return acceptor;
  std::string shown = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return make_error("Cannot listen on " + shown + ":" + std::to_string(port) + ": " + error.message());
}

// Browsers try ::1 before 127.0.0.1 for a localhost name: whoever listened
// on [::1] at the door's port would be sent the launch address and the
// cookie. So the door holds the port on both; only a system without the
// IPv6 loopback (where nobody can listen there) leaves ::1 out.
Result<std::vector<std::unique_ptr<tcp::acceptor>>> loopback_acceptors(net::io_context& io, std::uint16_t port) {
  beast::error_code error;
  auto version_4 = listening_acceptor(io, net::ip::address_v4::loopback(), port, error);
  if (!version_4.ok()) return make_error(version_4.error());
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  acceptors.push_back(std::move(*version_4));
  std::uint16_t held = acceptors.front()->local_endpoint().port();
  auto version_6 = listening_acceptor(io, net::ip::address_v6::loopback(), held, error);
  if (version_6.ok())
    acceptors.push_back(std::move(*version_6));
  else if (error != boost::system::errc::address_family_not_supported &&
           error != boost::system::errc::address_not_available)
    return make_error(version_6.error());
  return acceptors;
}

}  // namespace

Result<std::uint16_t> WebFrontDoor::listen(std::uint16_t port) {
  // Without a port asked for, the one of the earlier run keeps the pages'
  // origin; when another program holds it now (on either loopback address),
  // the system picks one that is free on both.
  Result<std::vector<std::unique_ptr<tcp::acceptor>>> acceptors = make_error("no port tried");
  if (port == 0 && state_->kept) acceptors = loopback_acceptors(state_->io, state_->kept->port);
  for (int attempt = 0; !acceptors.ok() && attempt < (port == 0 ? 16 : 1); ++attempt)
    acceptors = loopback_acceptors(state_->io, port);
  if (!acceptors.ok()) return make_error(acceptors.error());
  state_->port = acceptors->front()->local_endpoint().port();
  if (state_->kept && state_->kept->port != state_->port) {
    // Cookies go by host name whatever the port, so the kept name on another
    // port would hand this run's cookie to whoever holds the kept port now.
    // A name of this run only; the kept one stays for a later run.
    state_->host_name = "t" + random_hex(12) + ".localhost";
  } else if (!state_->kept && !state_->origin_file.empty()) {
    keep_origin(state_->origin_file, {state_->host_name, state_->port});
  }
  state_->acceptors = std::move(*acceptors);
  for (auto& acceptor : state_->acceptors) net::co_spawn(state_->io, state_->accept_loop(*acceptor), net::detached);
  return state_->port;
}

std::uint16_t WebFrontDoor::port() const { return state_->port; }
const std::string& WebFrontDoor::launch_token() const { return state_->launch_token; }
std::string WebFrontDoor::address() const {
  return "http://" + state_->authority() + "/?token=" + state_->launch_token;
}
const std::string& WebFrontDoor::host_name() const { return state_->host_name; }

int WebFrontDoor::run(std::function<void()> on_terminate) {
  auto work = net::make_work_guard(state_->io);
  // A closed terminal hangs up the program it started: an end like the others.
  net::signal_set signals(state_->io, SIGINT, SIGTERM, SIGHUP);
  signals.async_wait([on_terminate](beast::error_code error, int) {
    if (!error && on_terminate) on_terminate();
  });
  state_->io.run();
  state_->stopped.store(true);
  return state_->exit_code;
}

Result<ShellWindowRef> WebFrontDoor::create_window(const WindowDescription& description) {
  auto& windows = state_->windows;
  if (auto found = windows.find(description.label); found != windows.end() && found->second->is_open())
    return make_error("a window with the label `" + description.label + "` already exists");
  auto window = std::make_shared<WebWindow>(state_, description.label, description.title);
  windows[description.label] = window;
  state_->core.window_created(window);
  if (description.label != "main") {
    // A browser cannot be made to open a page; say where the window is.
    std::string page = description.url;
    std::string separator = page.find('?') == std::string::npos ? "?" : "&";
    std::fprintf(stderr, "[Shell] window %s: http://%s/%s%swindow=%s\n", description.label.c_str(),
                 state_->authority().c_str(), page.c_str(), separator.c_str(), description.label.c_str());
  }
  return ShellWindowRef(window);
}

void WebFrontDoor::open_file_dialog(ShellWindow&, const FileDialogOptions&, FileDialogDone done) {
  done(make_error("Native dialogs are not available in the web front door."));
}

void WebFrontDoor::message_dialog(ShellWindow&, const MessageDialogOptions&, MessageDialogDone done) {
  done(make_error("Native dialogs are not available in the web front door."));
}

bool WebFrontDoor::on_loop_thread() const { return state_->io.get_executor().running_in_this_thread(); }

bool WebFrontDoor::post(std::function<void()> job) {
  if (state_->stopped.load()) return false;
  net::post(state_->io, std::move(job));
  return true;
}

void WebFrontDoor::quit(int exit_code) {
  state_->exit_code = exit_code;
  state_->stopped.store(true);
  state_->io.stop();
}

}  // namespace tovrane::shell::web
