// Workspace speed on the Linux kernel source tree (Debian's linux-source-6.1,
// unpacked here on first use):
// 1. indexing and listing every folder of the tree's first quarter, half and
//    whole (how the ratio grows with size) as the explorer does when every
//    folder opens: breadth first, one refresh_folder read a folder, each one
//    blocking-pool job answered as the listing's text, the next folders taken
//    from that text and the index storing each listing after its answer. It
//    runs against fd with the same rules (hidden files included, no ignore
//    files, .git and .DS_Store left out, every entry's metadata read through
//    links, links to folders entered, and one request at a time against
//    fd's one walking thread), printed as a ratio; fd on every processor is shown beside it, and so is
//    the floor of as many empty trips to the blocking pool and back as there
//    are requests. Each side's processor time and context switches are
//    printed too: how fast an idle processor wakes (how busy the machine is)
//    moves a walk that changes threads, while fd's time moves with its share
//    of a busy machine;
// 2. mention search: median and worst latency of 20 queries;
// 3. the watcher: the watches placed for the tree and the time from a file
//    write to the change batch that carries it;
// 4. the whole index as one answer (get_all_workspace_items): time, size, and
//    the peak heap above the level before the call (answer text included).
// Environment: TOVRANE_LINUX_SOURCE (the .tar.xz), TOVRANE_BENCH_CACHE (where
// the tree is unpacked; default ~/.cache/tovrane-bench).
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "bench_table.hpp"
#include "commands/application.hpp"
#include "commands/async_mutex.hpp"
#include "commands/command_table.hpp"
#include "records/record.hpp"
#include "testing/fake_page.hpp"
#include "tree_parts.hpp"
#include "workspace/commands.hpp"
#include "workspace/file_watcher.hpp"
#include "workspace/folder_index.hpp"
#include "workspace/folder_listings.hpp"
#include "workspace/mentions.hpp"
#include "workspace/workspace_records.hpp"
#include "workspace/workspace_state.hpp"

namespace fs = std::filesystem;
using namespace tovrane;
using Clock = std::chrono::steady_clock;

extern char** environ;

// Heap bytes taken since counting began and their peak, counted by the
// replaced operator new only while `counting` is on: the walk is timed
// against fd, which pays for no such count.
namespace {
std::atomic<bool> counting{false};
std::atomic<long long> heap_in_use{0};
std::atomic<long long> heap_peak{0};

void* counted(void* block) {
  if (block == nullptr) throw std::bad_alloc();
  if (!counting.load(std::memory_order_relaxed)) return block;
  const auto size = static_cast<long long>(malloc_usable_size(block));
  long long now = heap_in_use.fetch_add(size) + size;
  long long peak = heap_peak.load();
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
  return block;
}

void uncounted(void* block) {
  if (block == nullptr) return;
  if (counting.load(std::memory_order_relaxed))
    heap_in_use.fetch_sub(static_cast<long long>(malloc_usable_size(block)));
  std::free(block);
}
}  // namespace

void* operator new(std::size_t size) { return counted(std::malloc(size == 0 ? 1 : size)); }
void* operator new[](std::size_t size) { return counted(std::malloc(size == 0 ? 1 : size)); }
void operator delete(void* block) noexcept { uncounted(block); }
void operator delete[](void* block) noexcept { uncounted(block); }
void operator delete(void* block, std::size_t) noexcept { uncounted(block); }
void operator delete[](void* block, std::size_t) noexcept { uncounted(block); }

namespace {

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double load_average() {
  double load[3] = {};
  ::getloadavg(load, 3);
  return load[0];
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double cpu_ms_of(const rusage& usage) {
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Runs a program with its output to a file (/dev/null by default); false
// when it failed. `usage`, when given, gets the child's processor time and
// context switches.
bool run_quietly(std::vector<std::string> arguments, const char* output = "/dev/null", rusage* usage = nullptr) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = 0;
  int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
  int status = 0;
  rusage child_usage{};
  ::wait4(child, &status, 0, &child_usage);
  if (usage != nullptr) *usage = child_usage;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

fs::path kernel_tree() {
  const char* archive_setting = std::getenv("TOVRANE_LINUX_SOURCE");
  fs::path archive = archive_setting ? archive_setting : "/usr/src/linux-source-6.1.tar.xz";
  const char* cache_setting = std::getenv("TOVRANE_BENCH_CACHE");
  const char* home = std::getenv("HOME");
  fs::path cache = cache_setting ? fs::path(cache_setting) : fs::path(home ? home : "/tmp") / ".cache/tovrane-bench";
  fs::path tree = cache / "linux-source-6.1";
  if (fs::exists(tree / "Makefile")) return tree;
  if (!fs::exists(archive)) {
    std::fprintf(stderr, "workspace_bench: %s is missing (Debian package linux-source-6.1)\n", archive.c_str());
    std::exit(1);
  }
  fs::create_directories(cache);
  std::printf("unpacking %s into %s ...\n", archive.c_str(), cache.c_str());
  std::fflush(stdout);
  if (!run_quietly({"tar", "-xJf", archive.string(), "-C", cache.string()})) {
    std::fprintf(stderr, "workspace_bench: unpacking failed\n");
    std::exit(1);
  }
  return tree;
}

template <class T>
T run_task(commands::Application& app, commands::Task<T> task) {
  return boost::asio::co_spawn(app.runtime(), std::move(task), boost::asio::use_future).get();
}

// Reads every folder of the tree as the explorer asks for them (see the top
// of the file) and waits until the index has stored them all. Returns the
// entries listed, the folders read and the requests made; the index is the
// caller's, so dropping it is not timed.
struct Walked {
  std::size_t entries = 0;
  std::size_t folders = 0;
  std::size_t requests = 0;
};

commands::Task<Walked> index_every_folder(commands::Runtime& runtime, std::string root,
                                          workspace::IndexerHandle indexer) {
  Walked walked;
  std::deque<std::string> folders{root};
  while (!folders.empty()) {
    std::string folder = std::move(folders.front());
    folders.pop_front();
    ++walked.folders;
    ++walked.requests;
    auto answer = co_await workspace::scan_workspace_folder_answer(runtime, indexer, std::move(folder));
    auto listing = records::read_document<std::vector<workspace::MentionItem>>(answer.text);
    if (!listing.ok()) {
      std::fprintf(stderr, "workspace_bench: a listing did not read back: %s\n", listing.error().c_str());
      std::exit(1);
    }
    walked.entries += listing->size();
    for (auto& item : *listing)
      if (item.is_dir) folders.push_back(std::move(item.path));
  }
  // The last listing is stored once the index's lock is free again.
  (void)co_await indexer->lock();
  co_return walked;
}

// The floor of a walk that reads its folders on the blocking pool: one empty
// trip there and back per request, nothing read.
commands::Task<void> trips_to_the_pool(std::size_t trips) {
  for (std::size_t trip = 0; trip < trips; ++trip) (void)co_await commands::run_blocking([] {});
}

// The scan's rules in fd's terms. A scan counts a link to a folder as a
// folder, and the listing loop reads it like any other: --follow.
std::vector<std::string> fd_arguments(const fs::path& tree, std::vector<std::string> extra) {
  std::vector<std::string> arguments = {
      "fdfind",    "--unrestricted", "--follow",         "--exclude", ".git",
      "--exclude", ".DS_Store",      "--changed-before", "2100-01-01"};  // reads every entry's metadata
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  arguments.push_back(".");
  arguments.push_back(tree.string());
  return arguments;
}

// One side's cost in one round: wall time, processor time over all its
// threads, and how often it gave up the processor (waiting) or had it taken
// (preempted).
struct Cost {
  double wall_ms = 0;
  double cpu_ms = 0;
  long waits = 0;
  long preempted = 0;
};

Cost cost_between(const rusage& before, const rusage& after, double wall_ms) {
  return {wall_ms, cpu_ms_of(after) - cpu_ms_of(before), after.ru_nvcsw - before.ru_nvcsw,
          after.ru_nivcsw - before.ru_nivcsw};
}

std::optional<Cost> run_fd(const fs::path& tree, std::vector<std::string> extra) {
  rusage usage{};
  auto start = Clock::now();
  if (!run_quietly(fd_arguments(tree, std::move(extra)), "/dev/null", &usage)) return std::nullopt;
  return cost_between(rusage{}, usage, milliseconds_since(start));
}

template <class Work>
Cost cost_in_process(Work work) {
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  auto start = Clock::now();
  work();
  double wall_ms = milliseconds_since(start);
  ::getrusage(RUSAGE_SELF, &after);
  return cost_between(before, after, wall_ms);
}

Cost run_ours(commands::Application& app, const fs::path& tree, Walked& walked) {
  auto indexer = std::make_shared<commands::AsyncMutex<workspace::WorkspaceIndexer>>(
      workspace::new_workspace_indexer(tree.string()));
  return cost_in_process([&] { walked = run_task(app, index_every_folder(app.runtime(), tree.string(), indexer)); });
}

Cost run_trips(commands::Application& app, std::size_t trips) {
  return cost_in_process([&] { run_task(app, trips_to_the_pool(trips)); });
}

// The entries fd prints, one a line; 0 when it did not run.
std::size_t fd_entry_count(const fs::path& tree) {
  fs::path listing = fs::temp_directory_path() / ("workspace_bench_fd_" + std::to_string(::getpid()));
  std::size_t count = 0;
  if (run_quietly(fd_arguments(tree, {}), listing.c_str())) {
    std::ifstream lines(listing);
    for (std::string line; std::getline(lines, line);) ++count;
  }
  fs::remove(listing);
  return count;
}

struct Spread {
  double median, low, high;
};

Spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

template <class Field>
Spread spread_of(const std::vector<Cost>& costs, Field field) {
  std::vector<double> values;
  for (const Cost& cost : costs) values.push_back(static_cast<double>(field(cost)));
  return spread_of(values);
}

void print_side(const char* name, const std::vector<Cost>& costs) {
  Spread wall = spread_of(costs, [](const Cost& c) { return c.wall_ms; });
  Spread cpu = spread_of(costs, [](const Cost& c) { return c.cpu_ms; });
  Spread waits = spread_of(costs, [](const Cost& c) { return c.waits; });
  Spread preempted = spread_of(costs, [](const Cost& c) { return c.preempted; });
  std::printf("  %-22s wall %7.1f ms (%.1f–%.1f), processor %7.1f ms (%.1f–%.1f), waits %.0f, preempted %.0f\n", name,
              wall.median, wall.low, wall.high, cpu.median, cpu.low, cpu.high, waits.median, preempted.median);
}

// The ratio ours/fd, one thread. Each round runs the four in a turned order,
// so none always follows the same one (cache, frequency, a neighbour's
// burst); the first round only warms the cache and counts the folders.
double bench_indexing(commands::Application& app, const fs::path& tree, const std::string& label) {
  constexpr int rounds = 9;
  std::vector<Cost> ours, fd_default, fd_single, trips;
  Walked walked;
  const double load_before = load_average();
  for (int round = 0; round < rounds + 1; ++round) {
    Cost our_cost, trips_cost;
    std::optional<Cost> default_cost, single_cost;
    for (int turn = 0; turn < 4; ++turn) {
      switch ((round + turn) % 4) {
        case 0:
          our_cost = run_ours(app, tree, walked);
          break;
        case 1:
          single_cost = run_fd(tree, {"--threads", "1"});
          break;
        case 2:
          default_cost = run_fd(tree, {});
          break;
        default:
          if (walked.requests > 0) trips_cost = run_trips(app, walked.requests);
      }
    }
    if (!default_cost || !single_cost) {
      std::printf("fd (fdfind) did not run: no ratio (Debian package fd-find)\n");
      return -1;
    }
    if (round == 0) continue;
    ours.push_back(our_cost);
    fd_default.push_back(*default_cost);
    fd_single.push_back(*single_cost);
    trips.push_back(trips_cost);
  }
  const std::size_t listed = walked.entries;
  std::size_t fd_listed = fd_entry_count(tree);
  std::printf("\n%s of the Linux tree's folders, %d rounds, load %.1f before, %.1f after, %u processors\n",
              label.c_str(), rounds, load_before, load_average(), std::thread::hardware_concurrency());
  std::printf("entries: ours %zu, fd %zu%s\n", listed, fd_listed,
              fd_listed != listed ? " (the two listed different entries: the rules are not equal)" : "");
  // Ours asks one folder at a time: each is listed in a blocking-pool job,
  // while the storing of the ones before it goes on in jobs of their own, in
  // the order asked.
  std::printf(
      "threads: ours one request at a time (%zu requests of one folder, each listed on the blocking pool "
      "(%zu threads now) while earlier ones' storing goes on beside it; runtime workers %u); "
      "fd --threads 1: one walking thread beside its printer\n",
      walked.requests, app.runtime().blocking_pool().thread_count(), std::thread::hardware_concurrency());
  std::printf("  medians (lowest–highest) of each side:\n");
  print_side("ours", ours);
  print_side("fd --threads 1", fd_single);
  char everyone[40];
  std::snprintf(everyone, sizeof everyone, "fd on %u threads", std::thread::hardware_concurrency());
  print_side(everyone, fd_default);
  char floor[64];
  std::snprintf(floor, sizeof floor, "%zu trips to the pool", walked.requests);
  print_side(floor, trips);
  std::vector<double> ratios, cpu_ratios, floor_ratios;
  for (std::size_t round = 0; round < ours.size(); ++round) {
    ratios.push_back(ours[round].wall_ms / fd_single[round].wall_ms);
    cpu_ratios.push_back(ours[round].cpu_ms / fd_single[round].cpu_ms);
    floor_ratios.push_back(trips[round].wall_ms / fd_single[round].wall_ms);
  }
  Spread ratio = spread_of(ratios), cpu_ratio = spread_of(cpu_ratios), floor_ratio = spread_of(floor_ratios);
  Spread our_wall = spread_of(ours, [](const Cost& c) { return c.wall_ms; });
  Spread single_wall = spread_of(fd_single, [](const Cost& c) { return c.wall_ms; });
  Spread default_wall = spread_of(fd_default, [](const Cost& c) { return c.wall_ms; });
  std::printf(
      "ratio ours/fd: %.2f (rounds %.2f–%.2f; aim: at most 1.00); the trips alone: %.2f (%.2f–%.2f); "
      "processor time %.2f (%.2f–%.2f); against fd on every thread: %.2f\n",
      ratio.median, ratio.low, ratio.high, floor_ratio.median, floor_ratio.low, floor_ratio.high, cpu_ratio.median,
      cpu_ratio.low, cpu_ratio.high, our_wall.median / default_wall.median);
  char detail[160];
  std::snprintf(detail, sizeof detail, "%.0f vs %.0f ms; trips to the pool alone %.2f; processor time %.2f",
                our_wall.median, single_wall.median, floor_ratio.median, cpu_ratio.median);
  tovrane::bench::record_figure("file walk, Linux " + label + " (index every folder)", ratio.median, ratio.low,
                                ratio.high, "fd, one thread", "≤ 1.0", detail);
  return ratio.median;
}

void bench_mentions(const fs::path& tree) {
  const char* queries[] = {"sched", "Makefile", "kconfig", "dma",    "usb",  "ext4",           "README",
                           "arch",  "net",      "xyzzy",   "main.c", "gpio", "Documentation/", "fs/",
                           "mm",    "crypto",   "page",    "i2c",    "bpf",  "nope-none"};
  std::vector<double> latencies;
  for (const char* query : queries) {
    auto start = Clock::now();
    auto found = workspace::search_items_for_mentions(tree.string(), query, "all", 30);
    latencies.push_back(milliseconds_since(start));
    if (!found.ok()) std::fprintf(stderr, "query %s failed: %s\n", query, found.error().c_str());
  }
  std::printf("mention search, %zu queries: median %.1f ms, worst %.1f ms\n", latencies.size(), median(latencies),
              *std::max_element(latencies.begin(), latencies.end()));
}

void bench_watcher(commands::Application& app, commands::CommandTable& table, const fs::path& tree) {
  testing::FakeChannel channel(app, table);
  auto start = Clock::now();
  std::string arguments = "{\"path\":\"" + tree.string() + "\"}";
  auto answer = channel.call("start_file_watcher", arguments);
  double setup_ms = milliseconds_since(start);
  if (!answer || !answer->ok) {
    std::fprintf(stderr, "start_file_watcher failed: %s\n", answer ? answer->json.c_str() : "no answer");
    return;
  }
  std::size_t watches = 0;
  if (auto locked = app.states().find<workspace::WatcherState>()->watchers.lock(); locked.ok())
    watches = (*locked)->at("main")->watch_count();
  std::printf("watcher: %zu watches placed in %.1f ms\n", watches, setup_ms);

  auto window = channel.window("main");
  std::vector<double> delays;
  fs::path probe = tree / "drivers" / "tovrane-watch-probe.txt";
  for (int round = 0; round < 15; ++round) {
    std::size_t before = window->events("file-changes").size();
    start = Clock::now();
    std::ofstream(probe) << round;
    if (!window->wait_events("file-changes", before + 1, std::chrono::seconds(5))) break;
    delays.push_back(milliseconds_since(start));
    std::this_thread::sleep_for(std::chrono::milliseconds(37 * (round % 4)));  // spread over the cycle
  }
  fs::remove(probe);
  channel.call("stop_file_watcher");
  if (delays.empty()) {
    std::printf("watcher: no change batch arrived\n");
    return;
  }
  std::printf("watcher: write to change batch median %.1f ms, worst %.1f ms (batch period 120 ms)\n", median(delays),
              *std::max_element(delays.begin(), delays.end()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

void bench_all_items(commands::Application& app, commands::CommandTable& table, const fs::path& tree) {
  testing::FakeChannel channel(app, table);
  std::string arguments = "{\"path\":\"" + tree.string() + "\"}";
  auto set = channel.call("set_workspace_root", arguments);
  if (!set || !set->ok) {
    std::fprintf(stderr, "set_workspace_root failed: %s\n", set ? set->json.c_str() : "no answer");
    return;
  }
  // Every folder read into the index, as a page that opened them all would.
  std::deque<std::string> folders{tree.string()};
  while (!folders.empty()) {
    std::string folder_arguments;
    records::write_string(folders.front(), folder_arguments);
    folders.pop_front();
    auto listing = channel.call("get_folder_contents", "{\"path\":" + folder_arguments + "}");
    if (!listing || !listing->ok) continue;
    const records::Value entries = listing->value();
    for (const auto& entry : entries.as_array())
      if (entry.find("is_dir")->as_bool()) folders.push_back(entry.find("path")->as_string());
  }
  std::vector<double> times;
  std::size_t peak_above = 0, answer_bytes = 0, entries = 0;
  counting = true;
  for (int round = 0; round < 6; ++round) {
    const long long before = heap_in_use.load();
    heap_peak.store(before);
    auto start = Clock::now();
    auto answer = channel.call("get_all_workspace_items");
    double elapsed = milliseconds_since(start);
    if (!answer || !answer->ok) {
      std::fprintf(stderr, "get_all_workspace_items failed\n");
      counting = false;
      return;
    }
    if (round == 0) {  // the first round warms the cache
      entries = answer->value().as_array().size();
      continue;
    }
    times.push_back(elapsed);
    peak_above = std::max(peak_above, static_cast<std::size_t>(heap_peak.load() - before));
    answer_bytes = answer->json.size();
  }
  counting = false;
  std::printf("whole index as one answer: %zu entries, %.1f MB, median %.1f ms, peak heap above start %.1f MiB\n",
              entries, answer_bytes / 1e6, median(times), peak_above / (1024.0 * 1024.0));
  channel.call("clear_workspace_root");
}

}  // namespace

int main(int argc, char** argv) {
  // An argument names the one part to run: indexing, mentions, watcher or
  // all-items.
  std::string only = argc > 1 ? argv[1] : "";
  fs::path tree = kernel_tree();
  commands::Application app;
  app.states().manage<workspace::WatcherState>();
  app.states().manage<workspace::WorkspaceState>();
  commands::CommandTable table;
  workspace::register_workspace_commands(table);
  app.set_commands(&table);

  if (only.empty() || only == "indexing") {
    std::vector<double> ratios;
    const auto parts = tovrane::bench::tree_parts(tree, tree, false);
    for (const auto& part : parts) ratios.push_back(bench_indexing(app, part.root, part.label));
    std::printf("\nfile walk ratio to fd by size:");
    for (std::size_t index = 0; index < parts.size(); ++index)
      std::printf(" %s %.2f;", parts[index].label.c_str(), ratios[index]);
    std::printf(" whole/first %.2f\n", ratios.back() / ratios.front());
  }
  if (only.empty() || only == "mentions") bench_mentions(tree);
  if (only.empty() || only == "watcher") bench_watcher(app, table, tree);
  if (only.empty() || only == "all-items") bench_all_items(app, table, tree);
  return 0;
}
