// The workspace search beside ripgrep, on the Linux kernel tree (Debian's
// linux-source-6.1, unpacked by prepare_corpus.sh), on its first quarter and
// half (to see how the ratio grows with size) and on a generated tree of
// 100,000 small files. ripgrep gets the walk's settings: hidden files,
// no configuration, ignore files inside and outside a repository, links not
// followed, the walk's skipped names and never-read extensions as globs,
// the 5 MiB size limit, the same thread count, and --json output so both
// produce results of similar size. Each tool runs as its own process whose
// output the bench reads through a pipe, so process start, output and peak
// memory are measured the same way for both.
//
// Before timing, both tools' files and lines are compared; differences are
// listed by the rule that explains them. Figures: the median of several
// rounds after a warm-up; time to the first batch (first output byte);
// peak resident memory.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_table.hpp"
#include "records/json.hpp"
#include "records/record.hpp"
#include "search/project_text_search.hpp"
#include "search/search_batches.hpp"
#include "search/search_records.hpp"
#include "search/search_walk.hpp"
#include "search/skip_lists.hpp"
#include "tree_parts.hpp"

// One executable plays every part: main looks at the first argument and becomes either the bench,
// a search worker or a small measuring wrapper. For each run, run_process starts the wrapper,
// which forks the real tool; results come back on descriptor 1 and the memory, status and
// processor figures on descriptor 3. Kept output is parsed into sets of path and line that the two
// tools can be compared by, while timings become medians and ratios for the tables. self_path must
// be set before the first run_process, and the ratios stay in query order because print_growth
// looks them up by index.
extern char** environ;

namespace bench {

namespace fs = std::filesystem;
using namespace tovrane;
using Clock = std::chrono::steady_clock;

// One search in terms both tools understand: options_json turns the flags into our options and
// ripgrep_command turns them into switches. Without use_pattern the text is searched for
// literally.
struct Query {
  std::string label;
  std::string text;
  bool case_sensitive = true;
  bool whole_word = false;
  bool use_pattern = false;
};

// bench_memory picks two of these by label, so renaming "common literal" or "non-ASCII, ignoring
// case" drops them from the memory table. The split before the final "e" is needed because a hex
// escape takes every hex digit that follows, and e is one.
const std::vector<Query> queries = {
    {"rare literal", "pci_disable_link_state", true, false, false},
    {"common literal", "list_for_each_entry(", true, false, false},
    {"case-insensitive", "spin_lock_bh", false, false, false},
    {"whole word", "skb_put", true, true, false},
    {"regex, literal suffix", "\\w+_unlock_irqrestore\\(&dev", true, false, true},
    {"regex, class, suffix", "[A-Z]{4,}_MAGIC\\b", true, false, true},
    {"Unicode class", "\\p{Greek}+", true, false, true},
    {"non-ASCII, ignoring case",
     "stra\xC3\x9F"
     "e",
     false, false, false},
    {"no hit", "tovrane_no_such_text", true, false, false},
};

// ---- Our search as a worker process -------------------------------------------

int run_worker(const std::string& root, std::size_t threads, const std::string& query, const std::string& options) {
  // Exit codes tell the failures apart: 2 for options that cannot be read, 3 for a failed write
  // and 1 for a failed search.
  auto parsed = records::read_document<search::WorkspaceSearchOptions>(options);
  if (!parsed.ok()) {
    std::fprintf(stderr, "bad options: %s\n", parsed.error().c_str());
    return 2;
  }
  // Walker threads flush side by side; one batch per line, whole.
  static std::mutex output_mutex;
  search::SearchBatches batches("bench", [](const search::WorkspaceSearchBatch& batch) {
    std::string text = records::to_document(batch);
    text += '\n';
    std::lock_guard lock(output_mutex);
    // A write to a pipe may accept only part of the text, so the loop continues from the first
    // unwritten byte. The lock is held until the whole line is out; otherwise pieces of two
    // batches could mix.
    for (std::size_t written = 0; written < text.size();) {
      ssize_t count = ::write(1, text.data() + written, text.size() - written);
      if (count <= 0) std::exit(3);
      written += static_cast<std::size_t>(count);
    }
  });
  search::WorkspaceSearchRequest request{root, query, *parsed, std::make_shared<std::atomic<bool>>(false), threads};
  auto outcome = search::search_workspace_files(request, batches);
  if (!outcome.ok()) {
    std::fprintf(stderr, "search failed: %s\n", outcome.error().c_str());
    return 1;
  }
  return 0;
}

// The project text search as a worker process: one SearchMatch per line.
int run_project_worker(const std::string& root, const std::string& query, bool case_sensitive) {
  // Matches collect here and go out in blocks of a little over 64 KiB, which saves one system call
  // per match.
  std::string output;
  auto flush = [&] {
    for (std::size_t written = 0; written < output.size();) {
      ssize_t count = ::write(1, output.data() + written, output.size() - written);
      if (count <= 0) std::exit(3);
      written += static_cast<std::size_t>(count);
    }
    output.clear();
  };
  search::ProjectTextSearchRequest request{root, query, case_sensitive};
  auto outcome = search::search_project_files(
      request,
      [&](search::SearchMatch&& match) {
        output += records::to_document(match);
        output += '\n';
        if (output.size() > (1 << 16)) flush();
        return true;
      },
      [] { return false; });
  // Writes what is left below the flush threshold. It runs before the outcome is tested, so
  // matches found ahead of a failure still reach the reader.
  flush();
  if (!outcome.ok()) {
    std::fprintf(stderr, "search failed: %s\n", outcome.error().c_str());
    return 1;
  }
  return 0;
}

// ---- Memory in a long-lived process -------------------------------------------

// The process's resident and peak resident memory in KiB, from /proc.
std::pair<long, long> resident_kib() {
  std::ifstream status("/proc/self/status");
  long resident = 0, peak = 0;
  for (std::string line; std::getline(status, line);) {
    // Both labels are six characters long; atol skips the blanks after them and stops at the unit.
    // A label that is not found leaves its figure at 0.
    if (line.starts_with("VmRSS:")) resident = std::atol(line.c_str() + 6);
    if (line.starts_with("VmHWM:")) peak = std::atol(line.c_str() + 6);
  }
  return {resident, peak};
}

// Several searches in one process, as the application runs them: the
// resident memory before, the most one search added, and what is left
// after each search ends. Prints "idle added after1 after2 ..." in KiB.
int run_memory_worker(const std::string& root, std::size_t threads, const std::string& query,
                      const std::string& options, int searches) {
  auto parsed = records::read_document<search::WorkspaceSearchOptions>(options);
  if (!parsed.ok()) return 2;
  std::size_t output_bytes = 0;
  std::mutex output_mutex;
  // The batches and the request live only inside this lambda, so they are gone when memory is read
  // after a round, and what remains is what the process itself has kept.
  auto run_once = [&] {
    search::SearchBatches batches("bench", [&](const search::WorkspaceSearchBatch& batch) {
      std::string text = records::to_document(batch);
      std::lock_guard lock(output_mutex);
      // Each batch is turned into text as in the real worker, but only its length is kept, so the
      // output does not add to the memory left afterwards.
      output_bytes += text.size();
    });
    search::WorkspaceSearchRequest request{root, query, *parsed, std::make_shared<std::atomic<bool>>(false), threads};
    return search::search_workspace_files(request, batches).ok();
  };
  // Read before the first search, so every later figure is relative to a process that has not
  // searched yet.
  long idle = resident_kib().first;
  std::string line;
  long added = 0;
  for (int round = 0; round < searches; ++round) {
    if (!run_once()) return 1;
    auto [resident, peak] = resident_kib();
    // The peak is a high-water mark of the whole process and does not fall between rounds. With
    // 10,000 KiB idle and a peak of 34,000, added is 24,000, whichever round reached it.
    added = std::max(added, peak - idle);
    // Each value brings its own leading space, which is why the format below has none before the
    // last field.
    line += " " + std::to_string(resident);
  }
  std::printf("%ld %ld%s\n", idle, added, line.c_str());
  return 0;
}

// ---- Running a tool -----------------------------------------------------------

// Runs the tool as a child and reports its peak memory and exit status on
// descriptor 3. Peak memory must be read in a process that stayed small:
// the high-water mark a process is started with includes its parent's.
int run_measured(char** arguments) {
  // The child becomes the tool, while this process stays behind only to wait for it. The child
  // drops descriptor 3 first, so the tool cannot write into the report.
  pid_t child = ::fork();
  if (child == 0) {
    ::close(3);
    ::execvp(arguments[0], arguments);
    // Reached only when the tool could not be started; 127 is the shell's code for a command not
    // found. _Exit skips the exit handlers and buffers copied from the parent.
    std::_Exit(127);
  }
  int status = 0;
  struct rusage usage;
  ::wait4(child, &status, 0, &usage);
  // User and system time in microseconds. For example, 1.25 s of user and 0.5 s of system time
  // give 1,750,000. Time from all the tool's threads is included, so this can exceed the elapsed
  // time.
  const long processor_us =
      (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000L + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
  ::dprintf(3, "%ld %d %ld\n", usage.ru_maxrss, status, processor_us);
  // A tool ended by a signal has no exit code and is returned as 1; the report on descriptor 3
  // still carries the full status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

struct Measured {
  double seconds = 0;
  // Stays at -1 when the tool wrote nothing, which the table would show as -1000.0 ms.
  double first_output_seconds = -1;
  long peak_kib = 0;
  double processor_seconds = 0;  // user and system, all threads
  // The raw status from wait4, not the exit code: an exit code of 2 is stored as 512. It is -1
  // when no complete report arrived.
  int status = 0;
  std::string output;  // kept only when asked
  std::size_t output_bytes = 0;
};

// Set by main once the worker modes have been ruled out. run_process starts this path as the
// measuring wrapper.
std::string self_path;

// Runs one tool in the given folder and blocks until it has ended. Output is always read and
// counted in full; keep_output only decides whether the bytes are stored, so timed runs do not pay
// for a growing string.
Measured run_process(const std::vector<std::string>& arguments, const std::string& folder, bool keep_output) {
  // Descriptors above 3 and closed on exec, so the two copies made for the
  // child are the only ones it keeps.
  int pipe_ends[2], report_ends[2];
  if (::pipe(pipe_ends) != 0 || ::pipe(report_ends) != 0) std::abort();
  for (int* end : {&pipe_ends[0], &pipe_ends[1], &report_ends[0], &report_ends[1]}) {
    // Takes the lowest free descriptor from 10 up. A new pipe can easily land on 3, and the dup2
    // onto 3 below would then replace an end that is still in use.
    int moved = ::fcntl(*end, F_DUPFD_CLOEXEC, 10);
    ::close(*end);
    *end = moved;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Copies made by dup2 do not inherit close-on-exec, so 1 and 3 survive into the wrapper while
  // the high-numbered originals close.
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  posix_spawn_file_actions_adddup2(&actions, report_ends[1], 3);
  // The search root becomes the working folder, which is what ripgrep's final "." argument refers
  // to.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<std::string> measured_arguments = {self_path, "--measure"};
  measured_arguments.insert(measured_arguments.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers refer to the strings in measured_arguments, which must therefore stay unchanged
  // until the spawn.
  for (const auto& argument : measured_arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  Measured measured;
  // Started before the spawn, so process start counts for both tools, as does the small and equal
  // cost of the wrapper.
  auto start = Clock::now();
  pid_t child = 0;
  if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(1);
  }
  // The parent's write ends are closed right after this. While it held them open, the read loop
  // would never see the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  ::close(report_ends[1]);
  std::vector<char> chunk(1 << 16);
  while (true) {
    ssize_t count = ::read(pipe_ends[0], chunk.data(), chunk.size());
    // A signal can interrupt the read without any data lost, so it is simply tried again.
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    // Only the first block that arrives sets this, so it gives the time to the first byte rather
    // than to the first full result.
    if (measured.first_output_seconds < 0)
      measured.first_output_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    measured.output_bytes += static_cast<std::size_t>(count);
    if (keep_output) measured.output.append(chunk.data(), static_cast<std::size_t>(count));
  }
  ::close(pipe_ends[0]);
  ::waitpid(child, nullptr, 0);
  // Taken after waitpid, so the time covers the tool's exit and cleanup and not just its last
  // output.
  measured.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // One byte is left unread so that the zeroed buffer always ends the text for sscanf. The report
  // can wait until the child has ended because such a short line fits in the pipe's buffer.
  char report[64] = {};
  ssize_t length = ::read(report_ends[0], report, sizeof report - 1);
  ::close(report_ends[0]);
  long processor_us = 0;
  // All three numbers must be present; a missing or partial report marks the run as failed.
  if (length <= 0 || std::sscanf(report, "%ld %d %ld", &measured.peak_kib, &measured.status, &processor_us) != 3)
    measured.status = -1;
  measured.processor_seconds = static_cast<double>(processor_us) / 1e6;
  return measured;
}

// Only the three flags are set, so every other option keeps its default. The worker reads the same
// record type back.
std::string options_json(const Query& query) {
  search::WorkspaceSearchOptions options;
  options.case_sensitive = query.case_sensitive;
  options.whole_word = query.whole_word;
  options.use_pattern = query.use_pattern;
  return records::to_document(options);
}

// The order and number of arguments must match the --worker case in main, which expects exactly
// six including the program name.
std::vector<std::string> our_command(const std::string& self, const std::string& root, std::size_t threads,
                                     const Query& query) {
  return {self, "--worker", root, std::to_string(threads), query.text, options_json(query)};
}

// Builds the command piece by piece from the same skip lists the walk uses, so a change to those
// lists reaches both tools.
std::vector<std::string> ripgrep_command(std::size_t threads, const Query& query) {
  std::vector<std::string> command = {
      "rg",      "--json", "--no-config",          "--hidden", "--no-require-git", "--max-filesize",
      "5242880", "-j",     std::to_string(threads)};
  for (std::string_view name : search::walk_skipped_names) command.push_back("--glob=!" + std::string(name));
  // The extensions are joined into one glob: png and zip would give "!*.{png,zip}". The leading
  // exclamation mark excludes, and --iglob ignores case, so PNG is left out too.
  std::string extensions;
  for (std::string_view extension : search::walk_unread_extensions)
    extensions += (extensions.empty() ? "" : ",") + std::string(extension);
  command.push_back("--iglob=!*.{" + extensions + "}");
  if (!query.case_sensitive) command.push_back("-i");
  if (query.whole_word) command.push_back("-w");
  if (!query.use_pattern) command.push_back("-F");
  // Marks the next argument as the pattern even if it starts with a dash.
  command.push_back("-e");
  command.push_back(query.text);
  // An explicit path keeps ripgrep from choosing standard input as its source. It also puts "./"
  // in front of the reported paths, which ripgrep_lines removes.
  command.push_back(".");
  return command;
}

// ripgrep with the project text search's rules: fixed strings, hidden files,
// no ignore files, links followed, the shared ignored names and binary
// extensions as globs and the 5 MiB size limit.
std::vector<std::string> ripgrep_project_command(std::size_t threads, const std::string& query, bool case_sensitive) {
  // -F is fixed here because a ProjectQuery has no pattern option.
  std::vector<std::string> command = {"rg",       "--json",         "--no-config", "--hidden", "--no-ignore",
                                      "--follow", "--max-filesize", "5242880",     "-j",       std::to_string(threads),
                                      "-F"};
  for (std::string_view name : search::ignored_entry_names) command.push_back("--glob=!" + std::string(name));
  std::string extensions;
  for (std::string_view extension : search::binary_extensions)
    extensions += (extensions.empty() ? "" : ",") + std::string(extension);
  command.push_back("--iglob=!*.{" + extensions + "}");
  if (!case_sensitive) command.push_back("-i");
  command.push_back("-e");
  command.push_back(query);
  command.push_back(".");
  return command;
}

// ---- Comparing results --------------------------------------------------------

struct Found {
  std::set<std::pair<std::string, std::uint64_t>> lines;  // relative path, line
  std::set<std::string> capped_files;                     // files at the 1,000-row cap
  bool limit_hit = false;
  // Set when at least one batch could not be read back; the lines from the other batches are still
  // kept.
  bool failed = false;
};

// Lines go into a set, so several rows on one line count once. This matches ripgrep, which reports
// a matching line in a single message.
Found our_lines(const std::string& output) {
  Found found;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    auto batch = records::read_document<search::WorkspaceSearchBatch>(output.substr(start, end - start));
    start = end + 1;
    if (!batch.ok()) {
      found.failed = true;
      continue;
    }
    found.limit_hit = found.limit_hit || batch->limit_hit;
    for (const auto& file : batch->files) {
      // A file that reached the cap may have more matches than it lists, which explain later
      // accepts as the reason for lines only ripgrep found.
      if (file.rows.size() >= search::rows_per_file_limit) found.capped_files.insert(file.relative);
      for (const auto& row : file.rows) found.lines.emplace(file.relative, row.line);
    }
  }
  return found;
}

Found ripgrep_lines(const std::string& output) {
  Found found;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    auto message = records::parse(std::string_view(output).substr(start, end - start));
    start = end + 1;
    if (!message.ok()) continue;
    const records::Value* type = message->find("type");
    // The stream also holds begin, end and summary messages, which carry no matching line.
    if (!type || type->as_string() != "match") continue;
    const records::Value* data = message->find("data");
    const records::Value* path = data->find("path")->find("text");
    if (!path) continue;  // a path that is not UTF-8
    std::string relative = path->as_string();
    // Brings the paths into the form our search reports: "./mm/slab.c" becomes "mm/slab.c".
    // Without it no line would compare as equal.
    if (relative.starts_with("./")) relative.erase(0, 2);
    found.lines.emplace(relative, data->find("line_number")->as_unsigned());
  }
  return found;
}

// A file that cannot be opened gives an empty string, which explain treats as a file without zero
// bytes.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The rule that explains why a line was found by one tool only.
std::string explain(const std::string& root, const std::string& relative, bool ours_only, const Found& ours) {
  // The first rule that fits wins, so the order matters. Size is tested first, which also avoids
  // loading a very large file; the limits come last because they apply to a whole file or search
  // and not to this line.
  fs::path path = fs::path(root) / relative;
  std::error_code error;
  auto size = fs::file_size(path, error);
  if (!error && size > search::searched_file_size_limit) return "larger than 5 MiB";
  std::string text = read_file(path);
  auto zero = text.find('\0');
  if (zero != std::string::npos && zero < search::binary_probe_bytes) return "zero byte in the first 8,000 bytes";
  if (zero != std::string::npos && ours_only) return "ripgrep stops at a zero byte after 8,000 bytes";
  if (!ours_only && ours.capped_files.contains(relative)) return "1,000 rows per file";
  // Once the search has stopped at its limit, any line it lacks may lie beyond that point, so no
  // closer reason is sought.
  if (!ours_only && ours.limit_hit) return "10,000 matches per search";
  return "unexplained";
}

void compare(const std::string& root, const Found& ours, const Found& ripgrep) {
  std::map<std::string, std::size_t> reasons;
  std::vector<std::string> unexplained;
  // Called once in each direction. A line missing on the other side is counted under its reason,
  // and at most five unexplained ones are kept as examples over both calls.
  auto tally = [&](const std::set<std::pair<std::string, std::uint64_t>>& left,
                   const std::set<std::pair<std::string, std::uint64_t>>& right, bool ours_only) {
    for (const auto& line : left) {
      if (right.contains(line)) continue;
      std::string reason = (ours_only ? "only ours: " : "only ripgrep: ") + explain(root, line.first, ours_only, ours);
      if (reason.ends_with("unexplained") && unexplained.size() < 5)
        unexplained.push_back(line.first + ":" + std::to_string(line.second));
      ++reasons[reason];
    }
  };
  tally(ours.lines, ripgrep.lines, true);
  tally(ripgrep.lines, ours.lines, false);
  std::set<std::string> our_files, ripgrep_files;
  for (const auto& line : ours.lines) our_files.insert(line.first);
  for (const auto& line : ripgrep.lines) ripgrep_files.insert(line.first);
  // Every differing line adds a reason, so an empty map means the two sets are equal.
  std::printf("    check: ours %zu lines in %zu files, ripgrep %zu lines in %zu files%s\n", ours.lines.size(),
              our_files.size(), ripgrep.lines.size(), ripgrep_files.size(), reasons.empty() ? ", identical" : "");
  for (const auto& [reason, count] : reasons) std::printf("      %zu lines %s\n", count, reason.c_str());
  for (const auto& example : unexplained) std::printf("        e.g. %s\n", example.c_str());
}

// The worker's paths begin with the root it was given, which is cut off for the comparison: with
// root /tmp/t, /tmp/t/mm/a.c becomes mm/a.c. Several matches on one line merge into one entry.
std::set<std::pair<std::string, std::uint64_t>> project_lines(const std::string& output, const std::string& root) {
  std::set<std::pair<std::string, std::uint64_t>> lines;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    auto match = records::read_document<search::SearchMatch>(output.substr(start, end - start));
    start = end + 1;
    if (!match.ok()) continue;
    std::string relative = match->path;
    if (relative.starts_with(root + "/")) relative.erase(0, root.size() + 1);
    lines.emplace(relative, match->line);
  }
  return lines;
}

// ---- The generated tree -------------------------------------------------------

// Filler words with each query's text mixed in at a rate that keeps every
// query below the 10,000-match limit, so both tools search the whole tree.
void generate_small_files(const fs::path& folder) {
  // The marker is written last, so an interrupted run leaves none and the next one starts from an
  // empty folder. A finished tree is reused as it is: changes to the words or rates below take
  // effect only under a new marker name.
  if (fs::exists(folder / ".done-2")) return;
  std::printf("generating 100,000 small files in %s\n", folder.c_str());
  fs::remove_all(folder);
  const std::vector<std::string> filler = {"static", "int",   "return", "struct", "device", "unsigned", "long",
                                           "void",   "const", "if",     "else",   "for",    "buffer",   "offset",
                                           "count",  "kfree", "goto",   "out",    "list",   "entry",    "lock",
                                           "skb",    "spin",  "unlock", "irq",    "dev",    "pci",      "state"};
  struct Insert {
    std::string text;
    int one_in;  // lines
  };
  // 100,000 files of 14 lines on average make about 1.4 million lines. One in 250 gives about
  // 5,600 matches for the common literal. The two spin_lock_bh spellings together give about 4,400
  // when case is ignored. skb_put_data must not match the whole-word query for skb_put, because
  // the underscore is a word character.
  const std::vector<Insert> inserts = {{"pci_disable_link_state(pdev);", 20'000},
                                       {"list_for_each_entry(pos, head, member)", 250},
                                       {"spin_lock_bh(&queue->lock);", 500},
                                       {"SPIN_LOCK_BH", 900},
                                       {"skb_put(skb, len);", 400},
                                       {"skb_put_data(skb, data, len);", 400},
                                       {"flags_unlock_irqrestore(&dev->lock, flags);", 600},
                                       {"/* αβγ δέλτα */", 1'000}};
  // The fixed seed makes the sequence repeat, so a rebuilt tree has the same content with the same
  // standard library.
  std::mt19937 random(42);
  std::uniform_int_distribution<std::size_t> pick(0, filler.size() - 1);
  std::uniform_int_distribution<int> line_count(3, 25), word_count(2, 12), chance(0, 1 << 30);
  for (int folder_index = 0; folder_index < 1000; ++folder_index) {
    // Spreads the folders over ten parents of 100 each: folder 257 becomes d2/m257.
    fs::path sub = folder / ("d" + std::to_string(folder_index / 100)) / ("m" + std::to_string(folder_index));
    fs::create_directories(sub);
    for (int file_index = 0; file_index < 100; ++file_index) {
      std::string text;
      // The count is drawn once, in the loop's first clause, giving 3 to 25 lines; the word loop
      // does the same with 2 to 12 words.
      for (int line = line_count(random); line > 0; --line) {
        for (int word = word_count(random); word > 0; --word) text += filler[pick(random)] + " ";
        for (const auto& insert : inserts)
          if (chance(random) % insert.one_in == 0) text += insert.text + " ";
        text += '\n';
      }
      // The stream is a temporary, so each file is flushed and closed at the end of this
      // statement.
      std::ofstream(sub / ("f" + std::to_string(file_index) + ".c"), std::ios::binary) << text;
    }
  }
  std::ofstream(folder / ".done-2") << "";
}

// ---- The benchmark ------------------------------------------------------------

std::string load_text() {
  // The zeros remain if the load cannot be read, and the text is then "0.0". Only the first value,
  // the one-minute average, is shown.
  double load[3] = {};
  ::getloadavg(load, 3);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", load[0]);
  return text;
}

// Takes a copy, so sorting leaves the caller's round order intact for the per-round ratios. The
// list must not be empty. Five values give the third; an even count gives the upper of the two
// middle ones.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The rounds' ratios, ours over ripgrep, for the table's spread.
void record_search(const std::string& figure, const std::vector<double>& ours, const std::vector<double>& ripgrep) {
  std::vector<double> ratios;
  // Both lists are in round order, so each ratio compares two runs made one right after the other.
  for (std::size_t round = 0; round < ours.size(); ++round) ratios.push_back(ours[round] / ripgrep[round]);
  if (ratios.empty()) return;
  // The main figure is the ratio of the two medians, while the lowest and highest come from single
  // rounds. The milliseconds are cut to whole numbers, so 12.9 is shown as 12.
  tovrane::bench::record_figure(figure, median(ours) / median(ripgrep), *std::min_element(ratios.begin(), ratios.end()),
                                *std::max_element(ratios.begin(), ratios.end()), "ripgrep, same threads", "≤ 1.0",
                                std::to_string(static_cast<int>(median(ours) * 1000)) + " vs " +
                                    std::to_string(static_cast<int>(median(ripgrep) * 1000)) + " ms");
}

// Each query's ratio, ours over ripgrep, in query order.
std::vector<double> bench_corpus(const std::string& self, const std::string& label, const std::string& root,
                                 int rounds) {
  std::vector<double> query_ratios;
  // Both commands get this count, so neither tool gains from using more threads.
  const std::size_t threads = search::walker_thread_count();
  std::printf("\n%s: %s, %zu threads, %d rounds, load %s\n", label.c_str(), root.c_str(), threads, rounds,
              load_text().c_str());
  std::printf("  %-22s %9s %9s %7s %9s %9s %7s %9s %9s %9s %9s\n", "query", "ours ms", "rg ms", "ratio", "cpu ms",
              "rg cpu", "ratio", "first ms", "rg first", "peak MiB", "rg MiB");
  for (const Query& query : queries) {
    auto ours_command = our_command(self, root, threads, query);
    auto rg_command = ripgrep_command(threads, query);
    // The check doubles as the warm-up.
    Measured our_check = run_process(ours_command, root, true);
    Measured rg_check = run_process(rg_command, root, true);
    std::vector<double> our_times, rg_times, our_processor, rg_processor, first_times, rg_first_times, our_peaks,
        rg_peaks;
    for (int round = 0; round < rounds; ++round) {
      // Turn about, so neither tool always runs on the other's warm cache.
      Measured ours, ripgrep;
      // Ours goes first in even rounds and ripgrep in odd ones. With five rounds, ours leads three
      // times and ripgrep twice.
      if (round % 2 == 0) {
        ours = run_process(ours_command, root, false);
        ripgrep = run_process(rg_command, root, false);
      } else {
        ripgrep = run_process(rg_command, root, false);
        ours = run_process(ours_command, root, false);
      }
      our_processor.push_back(ours.processor_seconds);
      rg_processor.push_back(ripgrep.processor_seconds);
      our_times.push_back(ours.seconds);
      rg_times.push_back(ripgrep.seconds);
      first_times.push_back(ours.first_output_seconds);
      rg_first_times.push_back(ripgrep.first_output_seconds);
      our_peaks.push_back(static_cast<double>(ours.peak_kib));
      rg_peaks.push_back(static_cast<double>(ripgrep.peak_kib));
    }
    double ours = median(our_times);
    double ripgrep = median(rg_times);
    std::printf("  %-22s %9.1f %9.1f %7.2f %9.1f %9.1f %7.2f %9.1f %9.1f %9.1f %9.1f\n", query.label.c_str(),
                ours * 1000, ripgrep * 1000, ours / ripgrep, median(our_processor) * 1000, median(rg_processor) * 1000,
                median(our_processor) / median(rg_processor), median(first_times) * 1000, median(rg_first_times) * 1000,
                median(our_peaks) / 1024, median(rg_peaks) / 1024);
    // Pushed once per query in list order, which print_growth needs to find the same query in each
    // part's results.
    query_ratios.push_back(ours / ripgrep);
    record_search("search " + query.label + " (" + label + ")", our_times, rg_times);
    // ripgrep's status is not reported, since it is nonzero whenever nothing matches, as in the
    // "no hit" query.
    if (our_check.status != 0) std::printf("    our search exited with status %d\n", our_check.status);
    std::printf("    output: ours %zu bytes, ripgrep %zu bytes\n", our_check.output_bytes, rg_check.output_bytes);
    Found ours_found = our_lines(our_check.output);
    if (ours_found.failed) std::printf("    some of our batches did not read back\n");
    compare(root, ours_found, ripgrep_lines(rg_check.output));
    // Shows each query's figures as soon as they are ready, even when the output goes to a file or
    // pipe and is buffered in blocks.
    std::fflush(stdout);
  }
  return query_ratios;
}

// The memory aims: one search adds at most twice ripgrep's peak, and the
// process comes back to within 5 MiB of where it was before.
void bench_memory(const std::string& self, const std::string& root) {
  const std::size_t threads = search::walker_thread_count();
  std::printf("\nMemory over 5 searches in one process, %s, %zu threads\n", root.c_str(), threads);
  std::printf("  %-26s %9s %9s %9s %12s\n", "query", "idle MiB", "added", "rg MiB", "after (MiB)");
  for (const Query& query : queries) {
    if (query.label != "common literal" && query.label != "non-ASCII, ignoring case") continue;
    std::vector<std::string> command = {self,       "--memory-worker",  root, std::to_string(threads),
                                        query.text, options_json(query)};
    Measured ours = run_process(command, root, true);
    // A single ripgrep run is enough for comparison, because its memory goes away with its
    // process.
    Measured ripgrep = run_process(ripgrep_command(threads, query), root, false);
    std::istringstream figures(ours.output);
    long idle = 0, added = 0;
    figures >> idle >> added;
    std::string after;
    // Reads on until the worker's line runs out, so the number of searches is not fixed here.
    // Integer division cuts to whole MiB: 50,000 KiB is shown as 48.
    for (long value = 0; figures >> value;) after += " " + std::to_string(value / 1024);
    std::printf("  %-26s %9.1f %9.1f %9.1f  %s\n", query.label.c_str(), idle / 1024.0, added / 1024.0,
                ripgrep.peak_kib / 1024.0, after.c_str());
    std::fflush(stdout);
  }
}

// Has no whole-word or pattern flag because the project search request takes only a text and a
// case setting.
struct ProjectQuery {
  std::string label;
  std::string text;
  bool case_sensitive = true;
};

// Queries below the 1,000-match limit, so both tools search the whole tree.
const std::vector<ProjectQuery> project_queries = {
    {"rare literal", "pci_disable_link_state", true},
    {"case-insensitive", "PCI_DISABLE_LINK_STATE", false},
    {"non-ASCII, ignoring case",
     "stra\xC3\x9F"
     "e",
     false},
    {"no hit", "tovrane_no_such_text", true},
};

// Follows the same course as bench_corpus: one checked run of each tool, alternating timed rounds,
// then medians. The differences are only counted here, not explained, as project results carry no
// record of limits.
std::vector<double> bench_project_text(const std::string& self, const std::string& label, const std::string& root,
                                       int rounds) {
  const std::size_t threads = search::walker_thread_count();
  std::vector<double> query_ratios;
  std::printf("\nProject text search, %s: %s, %zu worker threads each, %d rounds, load %s\n", label.c_str(),
              root.c_str(), threads, rounds, load_text().c_str());
  std::printf("  %-26s %9s %9s %7s %9s %9s %7s %9s %9s\n", "query", "ours ms", "rg ms", "ratio", "cpu ms", "rg cpu",
              "ratio", "peak MiB", "rg MiB");
  for (const ProjectQuery& query : project_queries) {
    // main compares the last argument with "1", so anything else means that case is ignored.
    std::vector<std::string> ours_command = {self, "--project-worker", root, query.text,
                                             query.case_sensitive ? "1" : "0"};
    auto rg_command = ripgrep_project_command(threads, query.text, query.case_sensitive);
    Measured our_check = run_process(ours_command, root, true);
    Measured rg_check = run_process(rg_command, root, true);
    std::vector<double> our_times, rg_times, our_processor, rg_processor, our_peaks, rg_peaks;
    for (int round = 0; round < rounds; ++round) {
      // Turn about, so neither tool always runs on the other's warm cache.
      Measured ours, ripgrep;
      if (round % 2 == 0) {
        ours = run_process(ours_command, root, false);
        ripgrep = run_process(rg_command, root, false);
      } else {
        ripgrep = run_process(rg_command, root, false);
        ours = run_process(ours_command, root, false);
      }
      our_times.push_back(ours.seconds);
      rg_times.push_back(ripgrep.seconds);
      our_processor.push_back(ours.processor_seconds);
      rg_processor.push_back(ripgrep.processor_seconds);
      our_peaks.push_back(static_cast<double>(ours.peak_kib));
      rg_peaks.push_back(static_cast<double>(ripgrep.peak_kib));
    }
    double ours = median(our_times);
    double ripgrep = median(rg_times);
    std::printf("  %-26s %9.1f %9.1f %7.2f %9.1f %9.1f %7.2f %9.1f %9.1f\n", query.label.c_str(), ours * 1000,
                ripgrep * 1000, ours / ripgrep, median(our_processor) * 1000, median(rg_processor) * 1000,
                median(our_processor) / median(rg_processor), median(our_peaks) / 1024, median(rg_peaks) / 1024);
    query_ratios.push_back(ours / ripgrep);
    record_search("project text search " + query.label + " (" + label + ")", our_times, rg_times);
    if (our_check.status != 0) std::printf("    our search exited with status %d\n", our_check.status);
    auto our_found = project_lines(our_check.output, root);
    auto rg_found = ripgrep_lines(rg_check.output).lines;
    // Counted in both directions, since two sets of equal size can still hold different lines.
    std::size_t only_ours = 0, only_rg = 0;
    for (const auto& line : our_found) only_ours += rg_found.contains(line) ? 0 : 1;
    for (const auto& line : rg_found) only_rg += our_found.contains(line) ? 0 : 1;
    // The line ends here only if the results are identical; otherwise the next statement adds the
    // counts and the newline.
    std::printf("    check: ours %zu lines, ripgrep %zu lines%s", our_found.size(), rg_found.size(),
                only_ours + only_rg == 0 ? ", identical\n" : "");
    if (only_ours + only_rg != 0) std::printf(", %zu only ours, %zu only ripgrep\n", only_ours, only_rg);
    std::fflush(stdout);
  }
  std::printf("  load at the end %s\n", load_text().c_str());
  return query_ratios;
}

// How each query's ratio grows from the smallest part to the whole tree.
template <class Labelled>
void print_growth(const std::string& title, const std::vector<Labelled>& queries_run,
                  const std::vector<tovrane::bench::TreePart>& parts, const std::vector<std::vector<double>>& ratios) {
  // The outer index of ratios is the part and the inner one the query, so every part must have
  // been run with this same query list.
  std::printf("\n%s: ratio to ripgrep by size (load %s)\n ", title.c_str(), load_text().c_str());
  for (const auto& part : parts)
    std::printf(" %s: %zu files, %ju MB;", part.label.c_str(), part.files, part.bytes / 1'000'000);
  std::printf("\n  %-26s", "query");
  for (const auto& part : parts)
    std::printf(" %9s", (part.label + " " + std::to_string(part.files / 1000) + "k").c_str());
  std::printf(" %12s\n", "whole/first");
  for (std::size_t query = 0; query < queries_run.size(); ++query) {
    std::printf("  %-26s", queries_run[query].label.c_str());
    for (const auto& by_part : ratios) std::printf(" %9.2f", by_part[query]);
    // Above 1 means we lose ground to ripgrep as the tree grows: a ratio of 0.60 on the first part
    // and 0.90 on the whole gives 1.50.
    std::printf(" %12.2f\n", ratios.back()[query] / ratios.front()[query]);
  }
  std::fflush(stdout);
}

}  // namespace bench

int main(int argc, char** argv) {
  // The inner modes are handled before anything else, because the bench starts itself for every
  // run and those processes must not prepare a corpus. argv + 2 still ends with the null pointer
  // that execvp needs.
  if (argc >= 3 && std::string(argv[1]) == "--measure") return bench::run_measured(argv + 2);
  if (argc == 6 && std::string(argv[1]) == "--worker")
    return bench::run_worker(argv[2], std::stoul(argv[3]), argv[4], argv[5]);
  if (argc == 6 && std::string(argv[1]) == "--memory-worker")
    return bench::run_memory_worker(argv[2], std::stoul(argv[3]), argv[4], argv[5], 5);
  if (argc == 5 && std::string(argv[1]) == "--project-worker")
    return bench::run_project_worker(argv[2], argv[3], std::string(argv[4]) == "1");
  int rounds = 5;
  // The bound makes sure a value follows the option. Zero, a negative number or text that is not a
  // number becomes one round, which median needs. If the option is repeated, the last one counts.
  for (int index = 1; index + 1 < argc; ++index)
    if (std::string(argv[index]) == "--rounds") rounds = std::max(1, std::atoi(argv[index + 1]));

  const std::string bench_dir = TOVRANE_BENCH_DIR;
  const std::string corpus = bench_dir + "/corpus";
  // The corpus is prepared when either its marker file or the rg command is missing, so the script
  // runs for both cases.
  if (!bench::fs::exists(corpus + "/linux.done") || std::system("command -v rg >/dev/null 2>&1") != 0) {
    std::string prepare = "bash '" + bench_dir + "/search/prepare_corpus.sh'";
    if (std::system(prepare.c_str()) != 0) {
      std::fprintf(stderr, "could not prepare the corpus\n");
      return 1;
    }
  }
  // Resolving the link gives an absolute path, which still works after run_process has moved the
  // child to another folder.
  std::string self = bench::fs::read_symlink("/proc/self/exe").string();
  bench::self_path = self;
  bool project_only = false;
  bool memory_only = false;
  for (int index = 1; index < argc; ++index) {
    if (std::string(argv[index]) == "--project-only") project_only = true;
    if (std::string(argv[index]) == "--memory-only") memory_only = true;
  }
  // Tested before any other work, so this option wins if --project-only is given as well.
  if (memory_only) {
    bench::bench_memory(self, corpus + "/linux");
    return 0;
  }
  // Parts and generated files live outside the corpus: that may be a shared
  // unpack, never written to.
  const auto parts = tovrane::bench::tree_parts(corpus + "/linux",
                                                bench::fs::temp_directory_path() / "tovrane-search-bench-linux", true);
  std::vector<std::vector<double>> project_ratios, search_ratios;
  // Results are added in the order of the parts, which lets print_growth pair each column with its
  // part.
  for (const auto& part : parts)
    project_ratios.push_back(bench::bench_project_text(self, "Linux " + part.label, part.root.string(), rounds));
  bench::print_growth("Project text search", bench::project_queries, parts, project_ratios);
  if (project_only) return 0;
  for (const auto& part : parts)
    search_ratios.push_back(bench::bench_corpus(self, "Linux " + part.label, part.root.string(), rounds));
  bench::print_growth("Workspace search", bench::queries, parts, search_ratios);
  bench::bench_memory(self, corpus + "/linux");
  const std::string small_files = (bench::fs::temp_directory_path() / "tovrane-search-bench-small-files").string();
  bench::generate_small_files(small_files);
  // The returned ratios are not used, because this tree has only one size and so no growth to
  // show.
  bench::bench_corpus(self, "100,000 small files", small_files, rounds);
  return 0;
}
