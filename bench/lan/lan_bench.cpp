// A 5 MiB LAN share transfer over the loopback: the time from the send
// command to the receiver's inbox event, against nc moving the transfer's
// JSON document (the files' bytes as number lists, as it goes over the wire)
// from one process to another in the same run; nc moving the bare file is
// shown beside it. Both sides bind 127.0.0.1 only; discovery announces to
// 127.255.255.255.
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_table.hpp"
#include "commands/application.hpp"
#include "commands/command_table.hpp"
#include "lan/lan_commands.hpp"
#include "lan/lan_records.hpp"
#include "lan/lan_state.hpp"
#include "lan/service_loop.hpp"
#include "records/json.hpp"
#include "testing/fake_page.hpp"
#include "testing/free_port.hpp"

namespace fs = std::filesystem;
using namespace tovrane;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

constexpr int runs = 11;

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Processor time (user and system) spent so far, in milliseconds, by this
// process or by its finished children.
double processor_ms(int who) {
  struct rusage usage {};
  ::getrusage(who, &usage);
  auto ms = [](const timeval& time) { return time.tv_sec * 1e3 + time.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

pid_t spawn(std::vector<std::string> arguments, const char* input, const char* output) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? child : -1;
}

int wait_for(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Device {
  explicit Device(const lan::LanNetwork& network) : channel(app, table) {
    share = app.states().manage<lan::LanShareState>();
    app.states().manage<lan::LanCollabState>();
    share->network = network;
    lan::register_lan_commands(table);
    app.set_commands(&table);
    window = channel.window("main");
  }
  ~Device() { share->loops->halt_all(); }
  commands::Application app;
  commands::CommandTable table;
  testing::FakeChannel channel;
  std::shared_ptr<lan::LanShareState> share;
  std::shared_ptr<testing::FakeWindow> window;
};

// nc carrying the document from one process to another: listener started,
// then the sender retried until the listener takes it; the time ends when
// the listener has read everything.
double nc_once(const std::string& document_path) {
  const std::string port = std::to_string(tovrane::testing::free_loopback_port(SOCK_STREAM));
  const pid_t listener = spawn({"nc", "-l", "127.0.0.1", port}, "/dev/null", "/dev/null");
  const auto start = Clock::now();
  for (;;) {
    const pid_t sender = spawn({"nc", "-N", "127.0.0.1", port}, document_path.c_str(), "/dev/null");
    if (wait_for(sender) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  wait_for(listener);
  return milliseconds_since(start);
}

// Resident and peak resident memory in KiB; writing "5" to clear_refs
// starts the peak again from what is resident now.
std::pair<long, long> resident_kib() {
  std::ifstream status("/proc/self/status");
  long resident = 0, peak = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) resident = std::atol(line.c_str() + 6);
    if (line.starts_with("VmHWM:")) peak = std::atol(line.c_str() + 6);
  }
  return {resident, peak};
}

// In a fresh process: what reading a received transfer document of the
// given shape costs, as multiples of its text.
int measure_hostile(const std::string& shape, std::size_t bytes) {
  const std::string head =
      R"({"id":"a","senderId":"b","senderName":"c","title":"d","message":"e","createdAtMs":1,"files":[)";
  std::string text = head;
  if (shape == "bytes") {
    text += R"({"name":"n","relativePath":"n","size":0,"bytes":[0)";
    while (text.size() + 4 < bytes) text += ",0";
    text += "]}]}";
  } else {
    const std::string item = R"({"name":"","relativePath":"","size":0,"bytes":[]})";
    text += item;
    while (text.size() + item.size() + 3 < bytes) text += "," + item;
    text += "]}";
  }
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = resident_kib().first;
  auto transfer = records::read_document<lan::LanShareTransfer>(text);
  const auto [after, peak] = resident_kib();
  const double size_kib = static_cast<double>(text.size()) / 1024;
  std::printf("  %-12s %6.1f MB %8s %8.1fx %8.1fx\n", shape.c_str(), text.size() / 1e6,
              transfer.ok() ? "read" : "refused", (peak - before) / size_kib, (after - before) / size_kib);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--hostile") return measure_hostile(argv[2], std::stoul(argv[3]));
  char pattern[] = "/tmp/tovrane-lan-bench-XXXXXX";
  const fs::path folder = ::mkdtemp(pattern);
  const fs::path file = folder / "payload.bin";
  std::string bytes(5242880, '\0');
  std::mt19937 random(7);
  for (auto& byte : bytes) byte = static_cast<char>(random());
  std::ofstream(file, std::ios::binary) << bytes;

  lan::LanNetwork network;
  network.broadcast_address = "127.255.255.255";
  network.interface_address = "127.0.0.1";
  network.share_port = tovrane::testing::free_loopback_port(SOCK_DGRAM);
  network.collab_port = tovrane::testing::free_loopback_port(SOCK_DGRAM);
  Device sender(network), receiver(network);
  (void)sender.channel.call("lan_share_start", R"({"deviceName":"Sender"})");
  (void)receiver.channel.call("lan_share_start", R"({"deviceName":"Receiver"})");
  if (!sender.window->wait_events("lan-share-peer-seen", 1, std::chrono::seconds(10))) {
    std::fprintf(stderr, "the receiver was never discovered\n");
    return 1;
  }
  std::string peer;
  for (auto& event : sender.window->events("lan-share-peer-seen")) peer = records::to_json(*event.find("payload"));

  const std::string args = R"({"peer":)" + peer + R"(,"title":"bench","filePaths":[")" + file.string() + R"("]})";
  std::size_t received = 0;
  auto transfer_once = [&]() -> bool {
    auto answer = sender.channel.call("lan_share_send", args);
    if (!answer || !answer->ok) {
      std::fprintf(stderr, "send failed: %s\n", answer ? answer->json.c_str() : "no answer");
      return false;
    }
    if (!receiver.window->wait_events("lan-share-transfer-received", ++received, std::chrono::seconds(60))) {
      std::fprintf(stderr, "the transfer never arrived\n");
      return false;
    }
    return true;
  };
  // A first transfer, untimed, gives the document as it went over the wire.
  if (!transfer_once()) return 1;
  const fs::path document_path = folder / "transfer.json";
  {
    // The stored entry may keep its contents aside; this reads them back in.
    auto newest = lan::inbox_transfers(*receiver.share->inbox, 0, 1);
    if (!newest.ok() || newest->empty()) {
      std::fprintf(stderr, "the inbox is empty after a transfer\n");
      return 1;
    }
    std::ofstream(document_path, std::ios::binary) << records::to_document(newest->front());
  }

  // Rounds of one transfer each way in turn, so a change in the machine's
  // load falls on both.
  std::vector<double> ours, peer_tool, bare_file, ratios;
  double our_processor = 0, peer_processor = 0;
  double load_before[3] = {};
  ::getloadavg(load_before, 3);
  for (int run = 0; run < runs; ++run) {
    const double processor_start = processor_ms(RUSAGE_SELF);
    const auto start = Clock::now();
    if (!transfer_once()) return 1;
    ours.push_back(milliseconds_since(start));
    our_processor += processor_ms(RUSAGE_SELF) - processor_start;
    const double children_start = processor_ms(RUSAGE_CHILDREN);
    peer_tool.push_back(nc_once(document_path.string()));
    peer_processor += processor_ms(RUSAGE_CHILDREN) - children_start;
    bare_file.push_back(nc_once(file.string()));
    ratios.push_back(ours.back() / peer_tool.back());
  }
  double load_after[3] = {};
  ::getloadavg(load_after, 3);

  const double ours_ms = median(ours);
  const double nc_ms = median(peer_tool);
  const double bare_ms = median(bare_file);
  std::printf("5 MiB transfer (%.1f MB document), send to inbox event, median of %d rounds (load %.1f to %.1f):\n",
              fs::file_size(document_path) / 1e6, runs, load_before[0], load_after[0]);
  std::printf("  tovrane %8.1f ms  (fastest %.1f)\n  nc      %8.1f ms  (fastest %.1f), the JSON document\n", ours_ms,
              *std::min_element(ours.begin(), ours.end()), nc_ms,
              *std::min_element(peer_tool.begin(), peer_tool.end()));
  std::printf("  ratio   %8.2fx (median of the rounds' ratios %.2fx)\n", ours_ms / nc_ms, median(ratios));
  std::printf("  floor: the wire form, nc with the JSON document %.1f ms = %.2fx nc with the bare file (%.1f ms)\n",
              nc_ms, nc_ms / bare_ms, bare_ms);
  tovrane::bench::record_figure(
      "LAN share 5 MiB, in process (no door)", ours_ms / nc_ms, *std::min_element(ratios.begin(), ratios.end()),
      *std::max_element(ratios.begin(), ratios.end()), "nc moving the same JSON document", "≤ 1.3",
      std::to_string(static_cast<int>(ours_ms)) + " vs " + std::to_string(static_cast<int>(nc_ms)) +
          " ms; floor: the document by nc = " + std::to_string(nc_ms / bare_ms).substr(0, 4) + " x the bare file");
  // Less swayed by other work on the machine than the elapsed times.
  std::printf("processor time per transfer (both ends; nc: both processes):\n  tovrane %8.1f ms\n  nc      %8.1f ms\n",
              our_processor / runs, peer_processor / runs);
  fs::remove_all(folder);

  std::printf("memory of a read transfer document, as multiples of its text:\n  %-12s %9s %8s %9s %9s\n", "files",
              "size", "", "peak", "held");
  std::fflush(stdout);
  for (const char* shape : {"bytes", "empty items"})
    for (std::size_t bytes : {std::size_t{5'000'000}, std::size_t{20'000'000}}) {
      const std::string command =
          "/proc/" + std::to_string(::getpid()) + "/exe --hostile '" + shape + "' " + std::to_string(bytes);
      if (std::system(command.c_str()) != 0) return 1;
    }
  return 0;
}
