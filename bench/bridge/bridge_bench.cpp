// Page bridge benchmark: for each front door, the round-trip time of a small
// command and the rate of 1 MB events from native code into a page, printed
// side by side.
//
// web: the host runs the web front door; this program is the page, over the
//      same WebSocket a browser page uses (the key read from the served page).
// gtk: the host runs the gtk front door under a private Xvfb; a script in the
//      WebKit page measures from the page's side and reports back.
// A front door that cannot run here (no Xvfb) is reported as skipped.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "records/json.hpp"

// Measures two ways of reaching the same host program and prints a row for each, then their ratio.
// Each measuring function starts the host as a child and reads one line of its standard output.
// For web that line is the address, and this process then fetches the page, takes the key from it
// and times commands over a WebSocket. For gtk the line is already the finished report, since a
// script in the page does the timing. Destructors end the child processes, so early returns end
// them too.
extern char** environ;

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int rounds = 2000;
constexpr int warm_up = 100;
constexpr int payload_count = 64;
constexpr int payload_size = 1024 * 1024;

// One printed row. When skipped holds a reason the figures stay 0, and main prints the reason and
// leaves out the ratio line.
struct Measure {
  std::string door;
  std::optional<std::string> skipped;
  double mean_us = 0, p99_us = 0;
  double events_per_second = 0, megabytes_per_second = 0;
};

// A child with its standard output on a pipe.
struct Child {
  pid_t pid = 0;
  FILE* output = nullptr;
  ~Child() { stop(); }
  // Signals the child, waits without a limit for it to exit, then closes the pipe, so the child
  // must end on SIGTERM. Both members are reset, which makes a second call do nothing.
  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      pid = 0;
    }
    if (output) fclose(output);
    output = nullptr;
  }
  // Blocks until a line or the end of the output. An empty line gives an empty string, the end
  // gives nullopt. A line over 4095 characters comes back in pieces over several calls.
  std::optional<std::string> read_line() {
    char line[4096];
    if (!output || !fgets(line, sizeof line, output)) return std::nullopt;
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
};

// Runs arguments[0], which must be a path because posix_spawn does not search PATH, with standard
// output on a new pipe read through child.output. The strings are taken by value because argv
// needs writable pointers into them. On false, child holds neither process nor pipe.
bool start(Child& child, std::vector<std::string> arguments, std::vector<std::string> extra_environment = {}) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment_text;
  for (char** entry = environ; *entry; ++entry) environment_text.emplace_back(*entry);
  for (auto& extra : extra_environment) environment_text.push_back(extra);
  // Pointers are taken only once environment_text is complete: a later push_back could move the
  // strings and leave envp dangling.
  std::vector<char*> envp;
  for (auto& entry : environment_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  int failed = posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent kept this write end open, read_line() would see no end of file after the
  // child exits and would block.
  close(pipe_ends[1]);
  if (failed != 0) {
    close(pipe_ends[0]);
    child.pid = 0;
    return false;
  }
  child.output = fdopen(pipe_ends[0], "r");
  return true;
}

// Sorts its own copy and takes the element at size times fraction, rounded down: index 1980 for
// 2000 samples and 0.99. min keeps a fraction of 1 in range; samples must not be empty.
double percentile(std::vector<double> samples, double fraction) {
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, static_cast<std::size_t>(samples.size() * fraction))];
}

// Joins text without escaping, so fields must already be valid JSON members. A call uses two
// numbers, id for the answer and id + 1 for an error, so callers step id by 2. A ping with id 10
// and key K reads {"cmd":"ping","callback":10,"error":11,"value":1,"__invokeKey":"K"}.
std::string call(std::string_view command, std::uint32_t id, const std::string& key, const std::string& fields) {
  std::string text = "{\"cmd\":\"" + std::string(command) + "\",\"callback\":" + std::to_string(id) +
                     ",\"error\":" + std::to_string(id + 1);
  if (!fields.empty()) text += "," + fields;
  return text + ",\"__invokeKey\":\"" + key + "\"}";
}

Measure measure_web() {
  Measure result{"web", std::nullopt};
  Child host;
  if (!start(host, {TOVRANE_BRIDGE_HOST, "--web", "--port", "0"}, {"DISPLAY=", "WAYLAND_DISPLAY="})) {
    result.skipped = "cannot start the host";
    return result;
  }
  // "Tovrane web front door: http://NAME:PORT/?token=TOKEN", NAME a per-run
  // name under .localhost that resolves to the loopback.
  auto line = host.read_line();
  const std::string prefix = "Tovrane web front door: http://";
  if (!line || line->rfind(prefix, 0) != 0) {
    result.skipped = "the host printed no address";
    return result;
  }
  const std::string rest = line->substr(prefix.size());
  const auto colon = rest.find(':');
  const auto slash = rest.find('/');
  const auto token_at = rest.find("token=");
  // The first colon must precede the first slash to be the one before the port. From
  // NAME:4100/?token=T, host_name becomes NAME:4100 with its port, stoi stops at the slash with
  // 4100, and token is T.
  if (colon == std::string::npos || slash == std::string::npos || colon > slash || token_at == std::string::npos) {
    result.skipped = "the host printed an address it cannot read: " + *line;
    return result;
  }
  std::string host_name = rest.substr(0, slash);
  unsigned short port = static_cast<unsigned short>(std::stoi(rest.substr(colon + 1)));
  std::string token = rest.substr(token_at + 6);

  net::io_context io;
  // The page, as a browser navigation: it carries the invoke key.
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> request{http::verb::get, "/?token=" + token, 11};
  request.set(http::field::host, host_name);
  request.set("Sec-Fetch-Dest", "document");
  request.set("Sec-Fetch-Mode", "navigate");
  http::write(stream, request);
  beast::flat_buffer buffer;
  // The page's policy header lists a hash per script file: past beast's 8 KiB default.
  http::response_parser<http::string_body> parser;
  parser.header_limit(64 * 1024);
  http::read(stream, buffer, parser);
  auto page = parser.release();
  // The key is cut out by position: the searched text is 11 characters long including its opening
  // quote, and the next 64 are the key.
  auto at = page.body().find("var KEY = \"");
  if (at == std::string::npos) {
    result.skipped = "the served page carries no initialisation script";
    return result;
  }
  std::string key = page.body().substr(at + 11, 64);

  websocket::stream<tcp::socket> socket(io);
  socket.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  // Has to be set before handshake(), which applies it to the upgrade request. host_name includes
  // the port, so Origin matches the page's Host header.
  socket.set_option(websocket::stream_base::decorator([&](websocket::request_type& upgrade) {
    upgrade.set(http::field::origin, "http://" + host_name);
    upgrade.set(http::field::cookie, "tovrane_token=" + token);
  }));
  socket.handshake(host_name, "/__tovrane/ipc?window=main");
  socket.text(true);
  socket.read_message_max(64 * 1024 * 1024);
  // Reads frames until the answer to id; counts event frames on the way.
  auto await_answer = [&](std::uint32_t id, std::size_t* events, std::size_t* bytes) {
    // One buffer, read in place: the client's own copying stays out of the
    // measured rate.
    beast::flat_buffer frame;
    for (;;) {
      frame.consume(frame.size());
      socket.read(frame);
      std::string_view text(static_cast<const char*>(frame.data().data()), frame.size());
      // Compares only the first characters, which keeps JSON parsing out of the timed part but
      // depends on the host writing kind first. bytes counts the whole frame, wrapper included.
      if (text.rfind("{\"kind\":\"event\"", 0) == 0) {
        if (events) ++*events;
        if (bytes) *bytes += text.size();
        continue;
      }
      // An error answer under id + 1 also ends the wait, which would otherwise go on after a
      // refused command. The trailing comma keeps 10 from matching 100.
      if (text.rfind("{\"kind\":\"answer\",\"id\":" + std::to_string(id) + ",", 0) == 0 ||
          text.rfind("{\"kind\":\"answer\",\"id\":" + std::to_string(id + 1) + ",", 0) == 0)
        return;
    }
  };

  // The 2100 pings take this from 10 to 4210, which listen uses; emit_payloads gets 4212. No
  // number is reused, so answers cannot be confused.
  std::uint32_t id = 10;
  for (int i = 0; i < warm_up; ++i, id += 2) {
    socket.write(net::buffer(call("ping", id, key, "\"value\":1")));
    await_answer(id, nullptr, nullptr);
  }
  std::vector<double> samples;
  auto all_start = Clock::now();
  for (int i = 0; i < rounds; ++i, id += 2) {
    auto begin = Clock::now();
    socket.write(net::buffer(call("ping", id, key, "\"value\":1")));
    await_answer(id, nullptr, nullptr);
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
  }
  result.mean_us = std::chrono::duration<double, std::micro>(Clock::now() - all_start).count() / rounds;
  result.p99_us = percentile(samples, 0.99);

  // Waits for the answer before asking for events, so that the listener is in place when the first
  // one is emitted.
  socket.write(net::buffer(
      call("listen", id, key, R"("__module":"event","event":"bench-payload","windowLabel":null,"handler":1)")));
  await_answer(id, nullptr, nullptr);
  id += 2;
  std::size_t events = 0, bytes = 0;
  auto begin = Clock::now();
  // The host's command answers after its emit loop, so events are counted while waiting for that
  // answer. 64 events in 0.5 s give 128 events/s.
  socket.write(
      net::buffer(call("emit_payloads", id, key,
                       "\"count\":" + std::to_string(payload_count) + ",\"size\":" + std::to_string(payload_size))));
  await_answer(id, &events, &bytes);
  double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  result.events_per_second = events / seconds;
  result.megabytes_per_second = bytes / seconds / (1024.0 * 1024.0);
  return result;
}

// A private X server for the gtk front door.
struct Display {
  pid_t pid = 0;
  std::string name;
  ~Display() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  // Tries display numbers from 150 + pid % 50 up to 259, so parallel runs tend to start apart:
  // process 1234 begins at 184. An existing socket file marks a number as taken. Returns true once
  // the new server's socket has appeared.
  bool start() {
    const char* server = "/usr/bin/Xvfb";
    if (access(server, X_OK) != 0) return false;
    for (int number = 150 + getpid() % 50; number < 260; ++number) {
      std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
      if (std::filesystem::exists(socket)) continue;
      name = ":" + std::to_string(number);
      const char* argv[] = {server, name.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24", nullptr};
      if (posix_spawn(&pid, server, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
      for (int wait = 0; wait < 100 && !std::filesystem::exists(socket); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (std::filesystem::exists(socket)) return true;
      // No socket after about 5 seconds (100 waits of 50 ms). The server is reaped and pid reset,
      // so the destructor does not signal a number that may since belong to another process.
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      pid = 0;
    }
    return false;
  }
};

// Follows the same steps as measure_web, after measure_gtk has filled in the @ markers. To count
// events it turns dispatch into an accessor: reading it gives the counting function, and assigning
// to it only changes inner, so a handler the interface sets later does not stop the count. Other
// events still reach inner. bytes counts payload characters without the wrapper. Times are in
// milliseconds, hence the factor 1000. A failure is reported as an object with error, so the host
// still prints a line.
const char* page_script = R"JS(
(function () {
  function call(message) {
    return new Promise(function (resolve, reject) {
      var ids = crypto.getRandomValues(new Uint32Array(2));
      var done = function () { delete window["_" + ids[0]]; delete window["_" + ids[1]]; };
      window["_" + ids[0]] = function (value) { done(); resolve(value); };
      window["_" + ids[1]] = function (error) { done(); reject(error); };
      message.callback = ids[0];
      message.error = ids[1];
      window.__TOVRANE_IPC__(message);
    });
  }
  function report(result) { return call({cmd: "bench_report", text: JSON.stringify(result)}); }
  async function run() {
    // Let the interface finish its own start-up first.
    await new Promise(function (resolve) { setTimeout(resolve, 1000); });
    for (var i = 0; i < @WARM_UP@; i++) await call({cmd: "ping", value: 1});
    var samples = [];
    var allStart = performance.now();
    for (var j = 0; j < @ROUNDS@; j++) {
      var begin = performance.now();
      await call({cmd: "ping", value: 1});
      samples.push(performance.now() - begin);
    }
    var mean = (performance.now() - allStart) / @ROUNDS@;
    samples.sort(function (a, b) { return a - b; });
    var events = window.__TOVRANE_EVENTS__;
    var inner = events.dispatch;
    var received = 0, bytes = 0;
    var counting = function (delivery) {
      if (delivery.event === "bench-payload") { received++; bytes += delivery.payload.length; return; }
      if (typeof inner === "function") inner.call(events, delivery);
    };
    Object.defineProperty(events, "dispatch", {
      configurable: true, get: function () { return counting; }, set: function (value) { inner = value; }
    });
    await call({cmd: "listen", __module: "event", event: "bench-payload", windowLabel: null, handler: 1});
    var start = performance.now();
    await call({cmd: "emit_payloads", count: @COUNT@, size: @SIZE@});
    var seconds = (performance.now() - start) / 1000;
    await report({mean_us: mean * 1000, p99_us: samples[Math.floor(samples.length * 0.99)] * 1000,
                  events: received, bytes: bytes, seconds: seconds});
  }
  run().catch(function (error) { report({error: String(error)}); });
})();
)JS";

Measure measure_gtk() {
  Measure result{"gtk", std::nullopt};
  // Declared before host and so destroyed after it: the X server outlives the program drawing on
  // it.
  Display display;
  if (!display.start()) {
    result.skipped = "no Xvfb";
    return result;
  }
  std::string script = page_script;
  auto replace = [&](const std::string& name, int value) {
    for (auto at = script.find(name); at != std::string::npos; at = script.find(name))
      script.replace(at, name.size(), std::to_string(value));
  };
  replace("@WARM_UP@", warm_up);
  replace("@ROUNDS@", rounds);
  replace("@COUNT@", payload_count);
  replace("@SIZE@", payload_size);
  auto script_path =
      std::filesystem::temp_directory_path() / ("tovrane-bridge-bench-" + std::to_string(getpid()) + ".js");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // host reads it.
  std::ofstream(script_path) << script;
  Child host;
  bool started = start(host, {TOVRANE_BRIDGE_HOST, "--gtk", "--script", script_path.string()},
                       {"DISPLAY=" + display.name, "WAYLAND_DISPLAY="});
  std::optional<std::string> line;
  // Blocks until the page reports or the host exits. The first printed line is taken as the
  // report, so nothing may be printed before it.
  if (started) line = host.read_line();
  std::filesystem::remove(script_path);
  if (!line) {
    result.skipped = "the gtk host reported nothing";
    return result;
  }
  auto parsed = tovrane::records::parse(*line);
  if (!parsed.ok() || parsed->find("error")) {
    result.skipped = "the page failed: " + *line;
    return result;
  }
  // Does not check that the member exists: the names read below must stay the same as those in the
  // script's report.
  auto number = [&](const char* name) { return parsed->find(name)->to_double(); };
  result.mean_us = number("mean_us");
  result.p99_us = number("p99_us");
  result.events_per_second = number("events") / number("seconds");
  result.megabytes_per_second = number("bytes") / number("seconds") / (1024.0 * 1024.0);
  return result;
}

}  // namespace

int main() {
  // A braced list is evaluated left to right, so the web host has ended before the gtk one starts.
  // The ratio below relies on this order for indexes 0 and 1.
  std::vector<Measure> results = {measure_web(), measure_gtk()};
  std::printf("Page bridge: %d round trips of a small command; %d events of 1 MB each into the page\n", rounds,
              payload_count);
  std::printf("%-6s %16s %16s %16s %12s\n", "door", "round trip (us)", "p99 (us)", "1 MB events/s", "MB/s");
  for (const auto& result : results) {
    if (result.skipped) {
      std::printf("%-6s skipped: %s\n", result.door.c_str(), result.skipped->c_str());
      continue;
    }
    std::printf("%-6s %16.1f %16.1f %16.1f %12.1f\n", result.door.c_str(), result.mean_us, result.p99_us,
                result.events_per_second, result.megabytes_per_second);
  }
  if (!results[0].skipped && !results[1].skipped)
    std::printf("gtk/web: round trip %.2fx, event rate %.2fx\n", results[1].mean_us / results[0].mean_us,
                results[1].events_per_second / results[0].events_per_second);
  std::printf("(web is measured by a WebSocket client standing in for the page; gtk from inside the WebKit page)\n");
  return 0;
}
