// Terminal speed, measured against the system's own pseudo-terminal reader
// in the same run:
// 1. throughput: a program writes 200 MB into a terminal session; its output
//    travels as "terminal-raw-output" events to a page thread that
//    acknowledges every chunk through the command, as the terminal panel
//    does. Beside it the same program under `script -q`, which reads its
//    pseudo-terminal into /dev/null. Printed as a ratio (1.0: as fast);
// 2. latency: a keystroke written with write_to_terminal until its echo
//    arrives as an event, median and worst of 200.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_table.hpp"
#include "commands/application.hpp"
#include "commands/command_table.hpp"
#include "records/json.hpp"
#include "terminal/commands.hpp"
#include "terminal/terminal_state.hpp"

namespace fs = std::filesystem;
using namespace tovrane;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

constexpr std::size_t total_bytes = 200'000'000;
const std::string program = "head -c " + std::to_string(total_bytes) + " /dev/zero | tr '\\0' x";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A page on its own thread: takes events in order, counts the terminal's
// text and acknowledges each chunk through the command.
class BenchPage : public commands::PageWindow {
 public:
  BenchPage(commands::Application& app, const commands::CommandTable& table) : PageWindow(app, "main"), table_(table) {}
  ~BenchPage() override { stop(); }

  void start() {
    listeners().add("terminal-raw-output", std::nullopt, 1);
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    queued_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  bool deliver_answer(std::uint32_t callback_id, std::string json) override {
    std::lock_guard lock(mutex_);
    std::uint32_t success_id = callback_id % 2 == 1 ? callback_id : callback_id - 1;
    if (!awaited_.count(success_id)) return true;
    answers_[callback_id] = std::move(json);
    answered_.notify_all();
    return true;
  }
  bool deliver_event(const commands::EventDelivery& delivery) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(delivery.json);
    }
    queued_.notify_one();
    return true;
  }
  bool is_open() const override { return true; }

  // Sends a call; waits for its answer when asked to.
  std::string call(std::string_view command, records::Object args, bool wait = true) {
    std::uint32_t success_id;
    {
      std::lock_guard lock(mutex_);
      success_id = next_id_;
      next_id_ += 2;
      if (wait) awaited_.insert(success_id);
    }
    commands::CommandCall call;
    call.window = std::static_pointer_cast<PageWindow>(shared_from_this());
    call.app = &application();
    call.name = std::string(command);
    call.args = std::move(args);
    call.reply = commands::ReplyChannel(call.window, success_id, success_id + 1);
    commands::dispatch_command(table_, std::move(call));
    if (!wait) return {};
    std::unique_lock lock(mutex_);
    answered_.wait(lock, [&] { return answers_.count(success_id) || answers_.count(success_id + 1); });
    return answers_.count(success_id) ? answers_[success_id] : "error: " + answers_[success_id + 1];
  }

  // Waits until the text seen so far ends with... holds `needle` after `from`.
  std::size_t wait_for_text(std::string_view needle, std::size_t from) {
    std::unique_lock lock(mutex_);
    seen_.wait(lock, [&] { return text_.find(needle, from) != std::string::npos; });
    return text_.find(needle, from);
  }
  std::size_t received() {
    std::lock_guard lock(mutex_);
    return received_bytes_;
  }
  void keep_text(bool keep) {
    std::lock_guard lock(mutex_);
    keep_text_ = keep;
    text_.clear();
  }
  std::size_t wait_for_bytes(std::size_t count) {
    std::unique_lock lock(mutex_);
    wanted_bytes_ = count;
    seen_.wait(lock, [&] { return received_bytes_ >= count; });
    return received_bytes_;
  }

 private:
  void run() {
    while (true) {
      std::shared_ptr<const std::string> event;
      {
        std::unique_lock lock(mutex_);
        queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        event = std::move(queue_.front());
        queue_.pop_front();
      }
      // The payload ends with "data":"…","sequence":N}}: read the sequence
      // from the end and count the text, as a page's handler would see it.
      const std::string& text = *event;
      std::size_t sequence_at = text.rfind("\"sequence\":") + 11;
      std::uint64_t sequence = std::strtoull(text.c_str() + sequence_at, nullptr, 10);
      std::size_t data_at = text.find("\"data\":\"") + 8;
      std::string_view data(text.data() + data_at, sequence_at - 11 - 2 - data_at);
      {
        std::lock_guard lock(mutex_);
        received_bytes_ += static_cast<std::size_t>(std::count(data.begin(), data.end(), 'x'));
        ++received_chunks_;
        if (keep_text_) text_ += data;
        // Wake the waiting measurement only when it has what it waits for.
        if (keep_text_ || received_bytes_ >= wanted_bytes_) seen_.notify_all();
      }
      records::Object args;
      args.push_back("id", records::Value("bench"));
      args.push_back("sequence", records::Value(sequence));
      call("acknowledge_terminal_output", std::move(args), false);
    }
  }

  const commands::CommandTable& table_;
  std::mutex mutex_;
  std::condition_variable queued_;    // the page thread waits for events
  std::condition_variable answered_;  // callers wait for answers
  std::condition_variable seen_;      // the measurement waits for output
  std::set<std::uint32_t> awaited_;
  std::size_t wanted_bytes_ = 0;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::map<std::uint32_t, std::string> answers_;
  std::uint32_t next_id_ = 1;
  std::size_t received_bytes_ = 0;

 public:
  std::size_t received_chunks_ = 0;

 private:
  bool keep_text_ = true;
  std::string text_;
  bool stopping_ = false;
  std::thread thread_;
};

double run_baseline() {
  std::vector<std::string> arguments{"script", "-q", "-c", program, "/dev/null"};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto started = Clock::now();
  pid_t child = 0;
  if (posix_spawnp(&child, "script", &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start script\n");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(child, &status, 0);
  return seconds_since(started);
}

records::Object object(std::initializer_list<std::pair<std::string, records::Value>> members) {
  records::Object result;
  for (const auto& [key, value] : members) result.push_back(key, value);
  return result;
}

}  // namespace

int main() {
  fs::path home = fs::temp_directory_path() / ("tovrane-terminal-bench-" + std::to_string(getpid()));
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);

  commands::Application app;
  commands::CommandTable table;
  auto* map = app.states().manage<terminal::TerminalMap>().get();
  terminal::register_terminal_commands(table);
  app.set_commands(&table);
  auto page = std::make_shared<BenchPage>(app, table);
  app.add_window(page);
  page->start();

  std::string created = page->call("create_terminal", object({{"id", "bench"}, {"cwd", home.string()}}));
  if (created.starts_with("error")) {
    std::fprintf(stderr, "%s\n", created.c_str());
    return 1;
  }

  // Latency first, on a quiet shell: one keystroke, its echo.
  page->call("write_to_terminal", object({{"id", "bench"}, {"data", "echo rea\"\"dy\n"}}));
  page->wait_for_text("ready", 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<double> latencies;
  for (int i = 0; i < 200; ++i) {
    page->keep_text(true);
    auto started = Clock::now();
    page->call("write_to_terminal", object({{"id", "bench"}, {"data", "a"}}), false);
    page->wait_for_text("a", 0);
    latencies.push_back(seconds_since(started) * 1000);
  }
  page->call("write_to_terminal", object({{"id", "bench"}, {"data", "\x15"}}));  // clear the line
  std::sort(latencies.begin(), latencies.end());

  // Throughput, then the baseline, twice each; the better of each counts.
  double best_ours = 1e9, best_baseline = 1e9;
  for (int round = 0; round < 3; ++round) {
    page->keep_text(false);
    std::size_t before = page->received();
    auto started = Clock::now();
    page->call("write_to_terminal", object({{"id", "bench"}, {"data", program + "\n"}}));
    page->wait_for_bytes(before + total_bytes);
    best_ours = std::min(best_ours, seconds_since(started));
    best_baseline = std::min(best_baseline, run_baseline());
  }

  std::printf("terminal throughput: %.0f MB in %.2f s (%.0f MB/s); script -q: %.2f s (%.0f MB/s); ratio %.2f\n",
              total_bytes / 1e6, best_ours, total_bytes / 1e6 / best_ours, best_baseline,
              total_bytes / 1e6 / best_baseline, best_baseline / best_ours);
  tovrane::bench::record_figure("terminal throughput (back end)", best_baseline / best_ours, -1, -1,
                                "script -q on the same bytes (best of 3)", "≥ 0.8",
                                std::to_string(static_cast<int>(total_bytes / 1e6 / best_ours)) + " vs " +
                                    std::to_string(static_cast<int>(total_bytes / 1e6 / best_baseline)) + " MB/s");
  std::printf("keystroke to echo event: median %.3f ms, worst %.3f ms (200 keystrokes)\n",
              latencies[latencies.size() / 2], latencies.back());

  page->stop();
  terminal::close_window_terminals(*map, std::nullopt);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  fs::remove_all(home);
  return 0;
}
