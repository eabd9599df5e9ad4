// The shell service ("shell"): opening an address with the system's handler
// (only addresses that match the configuration's open pattern), and the
// programs of the program scope: spawn (output streamed to a page callback,
// input writable, killable) and execute (run to the end, output collected).
//
// A spawned program reports to the page function "_" + onEvent, in order:
//   {"event":"stdout"|"stderr","data":text} for each chunk of output,
//   {"event":"terminated","code":n|null,"signal":n|null} once it has ended.
// Programs live in this service's table until they end; write and kill
// address them by pid and only from the window that started them.
#include <filesystem>
#include <map>
#include <thread>

#include "platform/child_process.hpp"
#include "shell/scope.hpp"
#include "shell/services/services.hpp"
#include "text/utf8.hpp"

namespace tovrane::shell::services {

namespace {

namespace fs = std::filesystem;
using platform::ChildOptions;
using platform::ChildProcess;

struct OutputEvent {
  std::string event;
  std::string data;
  static constexpr std::string_view record_name = "CommandEvent";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
// Boost.Describe knows only the members listed here, so a new field must be added to this list as
// well.
BOOST_DESCRIBE_STRUCT(OutputEvent, (), (event, data))

struct TerminatedEvent {
  std::string event;
  std::optional<std::int32_t> code;
  std::optional<std::int32_t> signal;
  static constexpr std::string_view record_name = "TerminatedEvent";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(TerminatedEvent, (), (event, code, signal))

struct ExecuteOutput {
  std::optional<std::int32_t> code;
  std::optional<std::int32_t> signal;
  std::string stdout_text;
  std::string stderr_text;
  static constexpr std::string_view record_name = "ExecuteOutput";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
  // stdout and stderr are macros of the C library, so the members carry a suffix and the page's
  // keys are set here.
  static constexpr std::pair<std::string_view, std::string_view> key_overrides[] = {{"stdout_text", "stdout"},
                                                                                    {"stderr_text", "stderr"}};
};
BOOST_DESCRIBE_STRUCT(ExecuteOutput, (), (code, signal, stdout_text, stderr_text))

struct Running {
  // Shared by the table, the pump thread and a write or kill under way, so the object outlives its
  // removal from the table.
  std::shared_ptr<ChildProcess> child;
  // find_program compares this with the calling window's label.
  std::string owner_label;
};

// The running programs by pid. Request handlers and the detached pump threads both use the map, so
// it is touched only with the mutex held.
struct Programs {
  std::mutex mutex;
  std::map<pid_t, Running> running;
};

// An unreadable link gives an empty path, not an error.
fs::path executable_folder() {
  std::error_code error;
  auto executable = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : executable.parent_path();
}

Result<std::string> program_in_scope(const ShellConfiguration& configuration, const std::string& name) {
  return resolve_program(configuration, name, executable_folder());
}

// Shared by spawn and execute. Absent arguments become an empty list, and an absent environment
// leaves the default of ChildOptions in place.
ChildOptions program_options(std::string program, std::optional<std::vector<std::string>> arguments,
                             std::optional<std::string> working_folder, std::optional<records::StringMap> environment) {
  ChildOptions options;
  options.program = std::move(program);
  options.arguments = arguments.value_or(std::vector<std::string>{});
  options.working_folder = std::move(working_folder);
  if (environment) options.environment = environment->entries;
  return options;
}

// Each event is written straight to JSON text: output chunks are not copied
// into a value tree first.
template <class Event>
void send_to_page(const ShellWindowRef& window, std::uint32_t callback, const Event& event) {
  window->deliver_answer(callback, records::to_document(event));
}

// Answers the pid before any output can reach the page.
void spawn(const std::shared_ptr<Programs>& programs, Answer<records::u64> answer, ShellWindowRef window,
           std::string program, std::optional<std::vector<std::string>> arguments,
           std::optional<std::string> working_folder, std::optional<records::StringMap> environment,
           std::uint32_t callback) {
  auto started = ChildProcess::start(
      program_options(std::move(program), std::move(arguments), std::move(working_folder), std::move(environment)));
  // A program that fails to start gets no table entry and no events; this answer is all the page
  // hears.
  if (!started.ok()) return answer(make_error(started.error()));
  auto child = *started;
  pid_t pid = child->pid();
  {
    // The entry is made before the pid is answered, so a write or kill sent as soon as the page
    // has the pid finds it, and before the pump thread starts, so that thread's erase cannot come
    // first.
    std::lock_guard lock(programs->mutex);
    programs->running[pid] = Running{child, window->label()};
  }
  answer(static_cast<records::u64>(pid));
  // The pump's own thread: a long-running program must not hold a pool thread.
  std::thread([child, programs, window, id = callback] {
    // Each stream has its own remainder, since a chunk can end inside a character. If "é" (bytes
    // C3 A9) is split, C3 waits here until A9 arrives on the same stream.
    std::string pending_output, pending_error;
    auto exit = child->pump([&](ChildProcess::Stream stream, std::string_view bytes) {
      bool is_output = stream == ChildProcess::Stream::output;
      std::string text = text::take_utf8(is_output ? pending_output : pending_error, bytes, false);
      // A chunk holding only the start of a character yields no text yet, so no event is sent for
      // it.
      if (text.empty()) return;
      send_to_page(window, id, OutputEvent{is_output ? "stdout" : "stderr", std::move(text)});
    });
    // The pump has returned, so no more bytes will come: whatever is still held back is flushed,
    // standard output first, ahead of the terminated event.
    for (auto* pending : {&pending_output, &pending_error}) {
      std::string rest = text::take_utf8(*pending, {}, true);
      if (rest.empty()) continue;
      send_to_page(window, id, OutputEvent{pending == &pending_output ? "stdout" : "stderr", std::move(rest)});
    }
    {
      // Removed before the terminated event goes out, so a page that has seen the event gets "no
      // running program" for this pid.
      std::lock_guard lock(programs->mutex);
      programs->running.erase(child->pid());
    }
    send_to_page(window, id, TerminatedEvent{"terminated", exit.code, exit.signal});
  }).detach();
}

// An unknown pid and one started by another window give the same error, so the answer does not
// reveal other windows' programs. The shared pointer lets the caller write or kill after the lock
// is released.
Result<std::shared_ptr<ChildProcess>> find_program(Programs& programs, const ShellWindow& window, records::u64 pid) {
  std::lock_guard lock(programs.mutex);
  auto found = programs.running.find(static_cast<pid_t>(pid));
  if (found == programs.running.end() || found->second.owner_label != window.label())
    return make_error("no running program with pid " + std::to_string(pid));
  return found->second.child;
}

// Returns only once the program has ended. It is never entered in the programs table, so write and
// kill cannot reach it.
Result<ExecuteOutput> execute(std::string program, std::optional<std::vector<std::string>> arguments,
                              std::optional<std::string> working_folder,
                              std::optional<records::StringMap> environment) {
  auto child = TRY(ChildProcess::start(
      program_options(std::move(program), std::move(arguments), std::move(working_folder), std::move(environment))));
  // Nothing can be written to this program, so its input is closed at once; one that reads to the
  // end of its input would otherwise wait forever.
  child->close_input();
  ExecuteOutput output;
  std::string pending_output, pending_error;
  auto exit = child->pump([&](ChildProcess::Stream stream, std::string_view bytes) {
    if (stream == ChildProcess::Stream::output)
      output.stdout_text += text::take_utf8(pending_output, bytes, false);
    else
      output.stderr_text += text::take_utf8(pending_error, bytes, false);
  });
  // Adds what is left of a character cut off at the end of the output.
  output.stdout_text += text::take_utf8(pending_output, {}, true);
  output.stderr_text += text::take_utf8(pending_error, {}, true);
  output.code = exit.code;
  output.signal = exit.signal;
  return output;
}

}  // namespace

// The pattern is checked before anything starts. Success means that xdg-open was started, not that
// it opened the address; its exit code is not looked at.
Result<void> open_address(const ShellConfiguration& configuration, const std::string& address) {
  TRY_VOID(check_open_pattern(configuration, address));
  ChildOptions options;
  options.program = "xdg-open";
  // The address is one argument of its own, not part of a command line text.
  options.arguments = {address};
  auto child = TRY(ChildProcess::start(options));
  child->close_input();
  // The output is read and dropped on a thread of its own, so the caller does not wait for the
  // opener to end. The thread's copy of the pointer keeps the child object alive meanwhile.
  std::thread([child] { child->pump([](ChildProcess::Stream, std::string_view) {}); }).detach();
  return {};
}

void add_shell_service(ServiceTable& table) {
  using commands::arg;
  // One table for spawn, write and kill. Their handlers and the pump threads hold shares of it, so
  // it lasts until the last of them is gone.
  auto programs = std::make_shared<Programs>();
  // Program, arguments, folder and environment, in this order for both.
  const auto program = checked_arg("program", program_in_scope);
  const auto arguments = arg<std::optional<std::vector<std::string>>>("args");
  const auto working_folder = arg<std::optional<records::PathText>>("cwd");
  const auto environment = arg<std::optional<records::StringMap>>("env");
  table.add_now(
      "shell", "open",
      [](ShellCore& shell, records::PathText address) { return open_address(shell.configuration(), address); },
      shell_handle, arg<records::PathText>("path"));
  // The argument list must keep the order of spawn's parameters after the answer: window, program,
  // arguments, folder, environment, callback.
  table.add_later<records::u64>(
      "shell", "spawn", [programs](auto&&... values) { spawn(programs, std::move(values)...); }, calling_window,
      program, arguments, working_folder, environment, arg<std::uint32_t>("onEvent"));
  // Registered as blocking because execute waits for the program's end, however long that takes.
  table.add_blocking("shell", "execute", execute, program, arguments, working_folder, environment);
  table.add_now(
      "shell", "write",
      [programs](ShellWindowRef window, records::u64 pid, std::string data) -> Result<void> {
        auto child = TRY(find_program(*programs, *window, pid));
        return child->write(data);
      },
      calling_window, arg<records::u64>("pid"), arg<std::string>("data"));
  table.add_now(
      "shell", "kill",
      [programs](ShellWindowRef window, records::u64 pid) -> Result<void> {
        auto child = TRY(find_program(*programs, *window, pid));
        return child->kill();
      },
      calling_window, arg<records::u64>("pid"));
}

}  // namespace tovrane::shell::services
