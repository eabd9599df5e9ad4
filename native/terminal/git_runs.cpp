/*
 * Runs git with a time limit, turns the outcome into text or an error message, and searches a
 * folder tree for checkouts. run_git_process takes its limit from the caller or from the
 * subcommand, starts git through run_to_end, then tests for a failed start, a timeout, a bad exit
 * code and invalid text, in that order. While a listed run lasts, its child sits in the shared
 * GitRuns under that object's mutex, which lets end_git_runs kill it from another thread.
 */
#include "terminal/git_runs.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <utility>

#include "commands/runtime.hpp"
#include "platform/child_process.hpp"
#include "platform/file_reading.hpp"
#include "platform/os_error.hpp"
#include "terminal/wsl_paths.hpp"
#include "text/utf8.hpp"

namespace tovrane::terminal {

namespace {

using commands::arg;
using commands::Task;

// A code of -1 means the child left no exit code. timed_out has to be looked at first, since the
// code says nothing useful about a run that was stopped.
struct GitOutput {
  int code = 0;
  bool timed_out = false;
  std::string output;
  std::string error;
};

// Listed in `runs` from its start to its end; refused once they have ended.
class ListedRun {
 public:
  // A null runs means the child is not listed at all, so end_git_runs cannot reach it.
  ListedRun(GitRuns* runs, std::shared_ptr<platform::ChildProcess> child) : runs_(runs), child_(std::move(child)) {
    if (!runs_) return;
    std::lock_guard lock(runs_->mutex);
    // The flag is tested and the child added under one lock. Either end_git_runs finds the child
    // in the list, or this run sees the flag; no child can slip in between.
    if (runs_->ended) {
      refused_ = true;
      return;
    }
    runs_->running.push_back(child_);
  }
  ~ListedRun() {
    // A refused child was never added, so there is nothing to take out.
    if (!runs_ || refused_) return;
    std::lock_guard lock(runs_->mutex);
    std::erase(runs_->running, child_);
  }
  ListedRun(const ListedRun&) = delete;
  ListedRun& operator=(const ListedRun&) = delete;
  bool refused() const { return refused_; }

 private:
  // Not owned; it must outlive this object, whose destructor locks its mutex.
  GitRuns* runs_;
  std::shared_ptr<platform::ChildProcess> child_;
  bool refused_ = false;
};

Result<GitOutput> run_to_end(platform::ChildOptions options, GitRuns* runs, std::chrono::milliseconds limit) {
  // Taken before the start, so the time spent starting git counts towards the limit.
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto started = platform::ChildProcess::start(options);
  if (!started.ok()) return make_error(started.error());
  auto child = std::move(started).value();
  // Stays in scope until the function returns, so the child remains listed for the whole of pump.
  ListedRun listed(runs, child);
  if (listed.refused()) return make_error("the program is ending");
  // Nothing is fed to git, so a command that reads standard input sees its end at once instead of
  // waiting.
  child->close_input();
  GitOutput result;
  platform::ChildExit exit = child->pump(
      [&](platform::ChildProcess::Stream stream, std::string_view bytes) {
        (stream == platform::ChildProcess::Stream::output ? result.output : result.error).append(bytes);
      },
      deadline);
  result.code = exit.code ? *exit.code : -1;
  result.timed_out = exit.timed_out;
  return result;
}

// Rounds down to whole units: 120 seconds gives "2 minutes", 90 seconds "1 minute" and 30 seconds
// "30 seconds".
std::string minutes_text(std::chrono::milliseconds limit) {
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
  if (minutes >= 1) return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// The first argument that is no option, the values of "-c" and "-C" skipped; empty when an
// empty argument comes first or there is none.
std::string_view git_subcommand(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& argument = args[i];
    if (argument.empty()) return {};
    if (argument == "-c" || argument == "-C") {
      ++i;
      continue;
    }
    if (argument.front() == '-') continue;
    return argument;
  }
  return {};
}

// The first byte that does not start a valid sequence, for the error text.
std::string utf8_error_text(std::string_view bytes) {
  // Walks sequence by sequence, so the reported index counts bytes, not characters: two ASCII
  // letters before a bad byte give index 2.
  std::size_t at = 0;
  while (at < bytes.size()) {
    auto sequence = text::utf8_sequence_at(bytes, at);
    if (!sequence.valid)
      return "invalid utf-8 sequence of " + std::to_string(sequence.length) + " bytes from index " + std::to_string(at);
    at += sequence.length;
  }
  return {};
}

bool is_folder(const std::string& path) {
  // stat follows links, so a link to a folder counts as one. Any failure, such as a missing path
  // or no permission, reads as false.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Accepts any kind of entry, which matters for ".git": in linked worktrees and submodules it is a
// file, not a folder.
bool entry_exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string child_path(const std::string& parent, std::string_view name) {
  std::string path = parent;
  // Adds a slash only where one is missing: "/" and "a" give "/a", "/x" and "a" give "/x/a".
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace

std::string trimmed_text(std::string_view bytes) {
  std::string text = text::lossy_utf8(bytes);
  constexpr std::string_view space = " \t\n\r\f\v";
  auto first = text.find_first_not_of(space);
  // All-blank text must leave here, before npos enters the length below. For two spaces, "ab" and
  // a newline, first is 2 and last is 3, so the length is 2.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Commands that may talk to a server get 10 minutes and the others 2, as do arguments with no
// subcommand at all.
std::chrono::milliseconds git_time_limit(const std::vector<std::string>& args) {
  constexpr std::array<std::string_view, 6> remote = {"clone", "fetch", "pull", "push", "ls-remote", "submodule"};
  auto subcommand = git_subcommand(args);
  bool reaches_remote = std::find(remote.begin(), remote.end(), subcommand) != remote.end();
  return reaches_remote ? std::chrono::minutes(10) : std::chrono::minutes(2);
}

void end_git_runs(GitRuns& runs) {
  std::lock_guard lock(runs.mutex);
  runs.ended = true;
  // Entries stay in the list here; each ListedRun removes its own once its run returns and this
  // lock is free. A failed kill is ignored.
  for (const auto& child : runs.running) (void)child->kill();
}

Result<std::string> run_git_process(const std::vector<std::string>& args, const std::string& cwd,
                                    const GitRunOptions& run_options) {
  // Refused before anything starts, since git could not use such a path as its working folder
  // here.
  if (parse_wsl_unc_path(cwd))
    return make_error("Failed to execute git command: WSL is not available on this system, so git cannot run in " +
                      cwd);
  platform::ChildOptions options;
  options.program = "git";
  options.arguments = args;
  options.working_folder = cwd;
  // No terminal to prompt on. The user's own password program stays: where a folder is not
  // trusted, the page's arguments put back the user's core.askPass in place of the folder's.
  options.environment = {{"GIT_TERMINAL_PROMPT", "0"}};
  options.new_session = true;
  auto limit = run_options.limit.value_or(git_time_limit(args));
  auto ran = run_to_end(std::move(options), run_options.runs, limit);
  if (!ran.ok()) return make_error("Failed to execute git command: " + ran.error());
  // Tested before the exit code, so that a stopped run is reported as a timeout and not as a
  // strange code.
  if (ran->timed_out)
    return make_error("Git did not finish within " + minutes_text(limit) + " and was stopped (git " +
                      std::string(git_subcommand(args)) + ").");
  if (ran->code != 0) {
    std::string detail = trimmed_text(ran->error);
    // Git explains some failures on standard output, such as a commit with nothing to commit.
    if (detail.empty()) detail = trimmed_text(ran->output);
    return make_error("Git exited with code " + std::to_string(ran->code) + ": " + detail);
  }
  // Output is checked strictly, while error texts are converted lossily: callers may use the
  // output as data, such as paths, where a replaced byte would name something else.
  if (!text::is_valid_utf8(ran->output))
    return make_error("Failed to parse git output: " + utf8_error_text(ran->output));
  return std::move(ran->output);
}

// True when the output consists of paths. {"worktree", "list"} gives true, {"worktree", "add"} and
// {"rev-parse", "HEAD"} give false. The wanted words may stand anywhere among the arguments.
bool git_outputs_paths(const std::vector<std::string>& args) {
  auto subcommand = git_subcommand(args);
  if (subcommand.empty()) return false;
  auto any_of = [&](std::initializer_list<std::string_view> wanted) {
    return std::any_of(args.begin(), args.end(), [&](const std::string& argument) {
      return std::find(wanted.begin(), wanted.end(), argument) != wanted.end();
    });
  };
  if (subcommand == "worktree") return any_of({"list"});
  if (subcommand == "rev-parse")
    return any_of(
        {"--git-dir", "--show-toplevel", "--git-common-dir", "--absolute-git-dir", "--show-superproject-working-tree"});
  return false;
}

bool is_git_auth_failure(std::string_view text) {
  // Only ASCII letters are lowered, and the phrases are compared as written, so a new phrase must
  // be in lower case.
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  constexpr std::array<std::string_view, 6> phrases = {"could not read username",      "could not read password",
                                                       "terminal prompts disabled",    "authentication failed",
                                                       "invalid username or password", "permission denied (publickey)"};
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view phrase) { return lowered.find(phrase) != std::string::npos; });
}

bool skipped_checkout_folder(std::string_view name) {
  constexpr std::array<std::string_view, 9> skipped = {"out",    "dist",   "Pods",        "venv",        "build",
                                                       "target", "vendor", "__pycache__", "node_modules"};
  // Names match exactly and by case: "build" is skipped, "Build" is not. The dot rule covers
  // ".git" itself.
  return name.starts_with('.') || std::find(skipped.begin(), skipped.end(), name) != skipped.end();
}

Result<std::vector<std::string>> scan_git_checkouts(const std::string& root, std::optional<std::uint8_t> max_depth) {
  if (!is_folder(root)) return make_error(root + " is not a folder");
  // The root is depth 0. No value means 2, anything above 3 is cut to 3, and 0 tests the root
  // alone.
  const unsigned depth_limit = max_depth ? std::min<unsigned>(*max_depth, 3) : 2;
  constexpr std::size_t soft_limit = 24;
  std::vector<std::pair<std::string, unsigned>> stack{{root, 0}};
  std::vector<std::string> found;
  while (!stack.empty()) {
    // Named, not a structured binding: the listing's lambda uses them.
    const std::string folder = std::move(stack.back().first);
    const unsigned depth = stack.back().second;
    // Removed before the listing below, which pushes subfolders onto this same stack; popping
    // afterwards would drop one of them.
    stack.pop_back();
    bool descend;
    if (entry_exists(child_path(folder, ".git"))) {
      found.push_back(folder);
      // A checkout below the root is not searched further, but a root that is one still is, so
      // checkouts nested in it are found.
      descend = depth == 0 && depth_limit > 0;
    } else {
      descend = depth < depth_limit;
    }
    // The limit only stops further listing. Folders already on the stack are still tested, so a
    // root holding 40 checkouts directly returns all 40.
    if (!descend || found.size() >= soft_limit) continue;
    // A folder that cannot be listed, or not to its end, is passed over.
    (void)platform::list_folder(folder, [&](const platform::FolderEntry& entry) {
      // The name rule applies to subfolders only; a root called "build" is searched all the same.
      if (!skipped_checkout_folder(entry.name) && entry.resolved_kind() == platform::EntryKind::folder)
        stack.emplace_back(child_path(folder, entry.name), depth + 1);
      return true;
    });
  }
  // Sorting makes the result independent of the order in which folders were listed.
  std::sort(found.begin(), found.end());
  return found;
}

namespace {

Task<Result<std::string>> run_git_command(std::vector<std::string> args, std::string cwd, TerminalMap& map) {
  // Passing the shared GitRuns lists this run, so that end_git_runs can stop it. The map must
  // outlive the task.
  auto outcome = co_await commands::run_blocking([&] { return run_git_process(args, cwd, {.runs = &map.git_runs}); });
  if (!outcome.ok()) co_return make_error("Git task failed: " + outcome.error());
  co_return std::move(outcome).value();
}

Task<Result<std::vector<std::string>>> find_git_checkouts(std::string root, std::optional<std::uint8_t> max_depth) {
  auto outcome = co_await commands::run_blocking([&] { return scan_git_checkouts(root, max_depth); });
  if (!outcome.ok()) co_return make_error("Folder scan failed: " + outcome.error());
  co_return std::move(outcome).value();
}

}  // namespace

void register_git_commands(commands::CommandTable& table) {
  table.add_async("run_git_command", run_git_command, arg<std::vector<std::string>>("args"),
                  arg<records::PathText>("cwd"), commands::state<TerminalMap>);
  // maxDepth may be left out, in which case scan_git_checkouts applies its own default.
  table.add_async("find_git_checkouts", find_git_checkouts, arg<records::PathText>("root"),
                  arg<std::optional<std::uint8_t>>("maxDepth"));
}

}  // namespace tovrane::terminal
