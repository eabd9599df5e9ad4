// Second-start benchmark: a listener stands in for the running instance;
// each round starts the real binary with a relative path and measures until
// it has exited and until its line has arrived. /bin/true, started the same
// way, is the floor any program start pays.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench_table.hpp"
#include "platform/handoff_socket.hpp"

// Compares the time a second start of the program takes with that of a trivial program. The main
// function points the runtime directory at a fresh folder, opens the listener there and only then
// starts children, which inherit that environment. Each round runs the program, waits for its line
// and then runs the floor, so both samples of a round are taken under similar load.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int rounds = 60;

// Times from just before the spawn until the child has been reaped, in milliseconds. Returns -1
// when the spawn fails; the child's exit status is not looked at.
double run_once(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  auto start = Clock::now();
  pid_t child = 0;
  if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(child, &status, 0);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy. With an even count it takes the upper middle value, index 30 of 60, without
// averaging; values must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "tovrane-frame-bench-XXXXXX").string();
  fs::path runtime = ::mkdtemp(pattern.data());
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  if (::chdir(runtime.c_str()) != 0) return 1;

  std::mutex mutex;
  std::condition_variable arrived;
  // Guarded by mutex, since both the listener's callback and the round loop use it.
  int lines = 0;
  auto listener =
      tovrane::platform::HandoffListener::start(runtime / "com.tovrane.agent.app.sock", [&](std::string, std::string) {
        std::lock_guard lock(mutex);
        ++lines;
        arrived.notify_all();
      });
  if (!listener.ok()) {
    std::fprintf(stderr, "frame_bench: %s\n", listener.error().c_str());
    return 1;
  }

  std::vector<double> handoff, floor, delivered;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    handoff.push_back(run_once(TOVRANE_BINARY, {"notes.txt"}));
    std::unique_lock lock(mutex);
    // Round 0 needs one line, round 1 two, and so on. The condition also holds at once when the
    // line came before the child's exit was noticed.
    arrived.wait(lock, [&] { return lines > round; });
    delivered.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    lock.unlock();
    floor.push_back(run_once("/bin/true", {}));
  }
  std::printf("second start, hand-off and exit: median %.2f ms\n", median(handoff));
  std::printf("second start until the line arrived: median %.2f ms\n", median(delivered));
  std::printf("/bin/true start and exit:         median %.2f ms\n", median(floor));
  std::printf("ratio hand-off / true: %.1f\n", median(handoff) / median(floor));
  std::vector<double> ratios;
  for (std::size_t round = 0; round < handoff.size(); ++round) ratios.push_back(handoff[round] / floor[round]);
  char figures[64];
  std::snprintf(figures, sizeof figures, "%.1f vs %.1f ms", median(handoff), median(floor));
  // The ratio is that of the two medians, while low and high are the extremes of the per-round
  // ratios. Medians of 12 ms and 0.8 ms give 15.
  tovrane::bench::record_figure("second start, hand-off and exit", median(handoff) / median(floor),
                                *std::min_element(ratios.begin(), ratios.end()),
                                *std::max_element(ratios.begin(), ratios.end()), "/bin/true start and exit", "",
                                figures);
  // Drops the listener before its socket's folder is removed.
  listener->reset();
  fs::remove_all(runtime);
  return 0;
}
