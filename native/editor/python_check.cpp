/*
 * Checks Python source by running a small checker script in an installed interpreter and reading
 * back its JSON. check_python_syntax settles the search path once, then hands each candidate name
 * to run_interpreter, which locates the program, looks behind a shim, runs the checker and sorts
 * the outcome into an Attempt. The Attempt's step decides whether the loop stops or goes on. Both
 * the checker and the question put to a shim go through run_program, which uses two helper threads
 * per child. The shim cache is the one state kept between calls, guarded by its own mutex.
 */
#include "editor/python_check.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "platform/child_process.hpp"
#include "text/utf8.hpp"

namespace tovrane::editor {

namespace {

// The outcomes caught here, a syntax error included, end with exit code 0, so run_interpreter can
// read a non-zero code as trouble with the interpreter and not with the source. An offset of 0 or
// None becomes column 1 through position().
constexpr std::string_view checker_program = R"PY(import ast, json, sys, warnings
warnings.simplefilter("ignore")
name = sys.argv[1] if len(sys.argv) > 1 else "<editor>"

def position(value, fallback):
    return value if isinstance(value, int) and value > 0 else fallback

def report(message, line=None, column=None, end_line=None, end_column=None):
    line = position(line, 1)
    column = position(column, 1)
    diagnostic = {"message": message, "line": line, "column": column,
                  "end_line": position(end_line, line), "end_column": position(end_column, column + 1)}
    sys.stdout.write(json.dumps([diagnostic]))

data = sys.stdin.buffer.read()
try:
    ast.parse(data.decode("utf-8"), filename=name)
except SyntaxError as error:
    report(error.msg or "invalid syntax", error.lineno, error.offset,
           getattr(error, "end_lineno", None), getattr(error, "end_offset", None))
except UnicodeDecodeError as error:
    report("Source is not valid UTF-8: " + str(error))
except (ValueError, RecursionError, MemoryError, OverflowError) as error:
    report(str(error) or type(error).__name__)
else:
    sys.stdout.write("[]")
)PY";

// Only absolute folders: a relative entry would search the working folder.
std::optional<std::string> find_on_path(const std::string& program, const std::string& search_path) {
  // For "/usr/bin:/bin" (13 characters) the first pass takes 0 to 8 and the second 9 to 13; start
  // then becomes 14 and ends the loop.
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == std::string::npos) end = search_path.size();
    std::string folder = search_path.substr(start, end - start);
    start = end + 1;
    // An empty entry traditionally means the working folder, so it is skipped like a relative one.
    if (folder.empty() || folder.front() != '/') continue;
    std::string candidate = folder + "/" + program;
    std::error_code error;
    // With the error_code overload a folder that cannot be examined counts as no match instead of
    // throwing.
    if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Writing to a child that has stopped reading raises SIGPIPE, which would
// end this process: the signal is held for this thread and discarded.
class SigpipeHeld {
 public:
  // The old mask is saved so that the destructor restores exactly what the thread had, even if
  // SIGPIPE was already blocked.
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeHeld() {
    // A zero timeout makes sigtimedwait poll. Pending signals must be taken before the mask is
    // restored, or unblocking would deliver them.
    timespec none{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  sigset_t pipe_;
  sigset_t previous_;
};

// The pump thread fills output, error and exit while the child runs; they may be read only after
// it is joined. The write result is kept beside the exit because the caller weighs the two
// together.
struct Run {
  std::string output;
  std::string error;
  platform::ChildExit exit;
  bool timed_out = false;
  Result<void> written;
};

enum class Step { answered, next_interpreter, failed };

// last_error has a meaning only with next_interpreter, answer only with the other two steps.
struct Attempt {
  Step step;
  Result<std::vector<SyntaxDiagnostic>> answer = std::vector<SyntaxDiagnostic>{};
  std::string last_error;
};

Attempt next_interpreter(std::string last_error) {
  return Attempt{Step::next_interpreter, std::vector<SyntaxDiagnostic>{}, std::move(last_error)};
}
// Braced initializers are evaluated left to right, so ok() is read before the answer is moved
// from.
Attempt finish(Result<std::vector<SyntaxDiagnostic>> answer) {
  return Attempt{answer.ok() ? Step::answered : Step::failed, std::move(answer), {}};
}

// Runs a program with `input` on its standard input, within `limit`.
Result<Run> run_program(const std::string& program, std::vector<std::string> arguments, std::string_view input,
                        std::chrono::milliseconds limit) {
  platform::ChildOptions child_options;
  child_options.program = program;
  child_options.arguments = std::move(arguments);
  child_options.working_folder = "/";
  auto started = platform::ChildProcess::start(child_options);
  if (!started.ok()) return make_error(started.error());
  std::shared_ptr<platform::ChildProcess> child = *started;

  Run run;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  // Output is drained while the input is still being written; otherwise parent and child could
  // each wait on a full pipe.
  std::thread pump([&] {
    platform::ChildExit exit = child->pump([&](platform::ChildProcess::Stream stream, std::string_view bytes) {
      (stream == platform::ChildProcess::Stream::output ? run.output : run.error).append(bytes);
    });
    std::lock_guard lock(mutex);
    run.exit = exit;
    done = true;
    finished.notify_all();
  });
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    // False means the limit passed with done still unset, so a child that finished in time is not
    // marked as timed out.
    if (!finished.wait_for(lock, limit, [&] { return done; })) {
      run.timed_out = true;
      (void)child->kill();
    }
  });

  {
    SigpipeHeld held;
    run.written = child->write(input);
  }
  // The checker reads to end of file before parsing, so it would wait until the limit if the input
  // stayed open.
  child->close_input();
  // Both threads hold references to locals of this function, so they must end before it returns.
  pump.join();
  watchdog.join();
  return run;
}

// A file that cannot be opened or is shorter than two bytes counts as no script, and is then
// started directly.
bool is_script(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  char head[2] = {0, 0};
  std::size_t read = std::fread(head, 1, 2, file);
  std::fclose(file);
  return read == 2 && head[0] == '#' && head[1] == '!';
}

bool is_executable_file(const std::string& path) {
  std::error_code error;
  return !path.empty() && path.front() == '/' && std::filesystem::is_regular_file(path, error) &&
         ::access(path.c_str(), X_OK) == 0;
}

// A version manager's shim (pyenv, asdf) is a script that picks and starts
// the real interpreter, which costs a shell and the manager on every check.
// The interpreter it picks is asked once and kept, per shim and for as long
// as the shim is unchanged and the interpreter still there.
struct ShimEntry {
  std::filesystem::file_time_type changed;
  std::uintmax_t size = 0;
  std::string interpreter;  // the shim itself when it named none
};
// Held only for lookups and stores, not while a shim runs; two first checks may both ask the shim,
// and the later store wins.
std::mutex shim_mutex;
std::map<std::string, ShimEntry> shims;

std::string resolve_shim(const std::string& program, std::chrono::milliseconds limit) {
  if (!is_script(program)) return program;
  std::error_code error;
  // Time and size are taken before the shim runs, so one replaced meanwhile no longer matches its
  // entry and is asked again.
  auto changed = std::filesystem::last_write_time(program, error);
  auto size = std::filesystem::file_size(program, error);
  {
    std::lock_guard lock(shim_mutex);
    auto found = shims.find(program);
    if (found != shims.end() && found->second.changed == changed && found->second.size == size &&
        (found->second.interpreter == program || is_executable_file(found->second.interpreter)))
      return found->second.interpreter;
  }
  std::string interpreter = program;
  // This run has the full limit to itself, so with the default 10 seconds a first check through a
  // shim may take about 20.
  auto asked = run_program(program, {"-I", "-c", "import sys; sys.stdout.write(sys.executable)"}, {}, limit);
  if (asked.ok() && !asked->timed_out && asked->exit.code == 0 && is_executable_file(asked->output) &&
      !is_script(asked->output))
    interpreter = asked->output;
  std::lock_guard lock(shim_mutex);
  // A failed question is stored too, with the shim as its own interpreter, so it is not repeated
  // on every check.
  shims[program] = ShimEntry{changed, size, interpreter};
  return interpreter;
}

Attempt run_interpreter(const std::string& interpreter, std::string_view source, std::string_view path,
                        const PythonCheckOptions& options, const std::string& search_path) {
  auto program = find_on_path(interpreter, search_path);
  if (!program) return next_interpreter(interpreter + " was not found on PATH");
  std::string resolved = resolve_shim(*program, options.time_limit);
  auto ran =
      run_program(resolved, {"-I", "-c", std::string(checker_program), std::string(path)}, source, options.time_limit);
  if (!ran.ok()) return next_interpreter(ran.error());
  Run& run = *ran;
  Result<void>& written = run.written;

  // Looked at first, because a killed child has no meaningful exit. %g prints 10000 ms as "10" and
  // 1500 ms as "1.5".
  if (run.timed_out) {
    auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(options.time_limit).count();
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", seconds);
    return finish(make_error(std::string("Failed to run Python parser: no answer within ") + limit + " seconds"));
  }
  // An interpreter that exits before reading everything (a stub, a crash)
  // says why in its exit; only other write failures end the check.
  if (!written.ok() && run.exit.code.value_or(-1) == 0)
    return finish(make_error("Failed to send source to Python parser: " + written.error()));
  // An exit without a code compares unequal to 0 and so moves on to the next interpreter. An
  // output of "[]" gives an empty list, meaning no syntax error.
  if (run.exit.code == 0) {
    std::string text = text::lossy_utf8(run.output);
    auto parsed = records::read_document<std::vector<SyntaxDiagnostic>>(text);
    if (!parsed.ok()) return finish(make_error("Failed to parse Python syntax diagnostics: " + parsed.error()));
    return finish(std::move(parsed).value());
  }
  return next_interpreter(text::lossy_utf8(run.error));
}

}  // namespace

Result<std::vector<SyntaxDiagnostic>> check_python_syntax(std::string_view source, std::string_view path,
                                                          const PythonCheckOptions& options) {
  // With no option and no PATH this stays empty, and each interpreter is reported as not found.
  std::string search_path;
  if (options.search_path) {
    search_path = *options.search_path;
  } else if (const char* value = std::getenv("PATH")) {
    search_path = value;
  }
  std::string last_error;
  for (const auto& interpreter : options.interpreters) {
    Attempt attempt = run_interpreter(interpreter, source, path, options, search_path);
    if (attempt.step != Step::next_interpreter) return std::move(attempt.answer);
    // Each failure replaces the one before, so the final message names only the last interpreter's
    // trouble.
    last_error = std::move(attempt.last_error);
  }
  return make_error("No Python parser is available: " + last_error);
}

}  // namespace tovrane::editor
