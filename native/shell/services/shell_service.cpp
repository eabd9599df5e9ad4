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

#include "shell/child_process.hpp"
#include "shell/scope.hpp"
#include "shell/services/service_support.hpp"
#include "shell/services/services.hpp"
#include "text/utf8.hpp"

namespace tovrane::shell::services {

namespace {

namespace fs = std::filesystem;

struct OutputEvent {
  std::string event;
  std::string data;
  static constexpr std::string_view record_name = "CommandEvent";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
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
  static constexpr std::pair<std::string_view, std::string_view> key_overrides[] = {{"stdout_text", "stdout"},
                                                                                    {"stderr_text", "stderr"}};
};
BOOST_DESCRIBE_STRUCT(ExecuteOutput, (), (code, signal, stdout_text, stderr_text))

struct Running {
  std::shared_ptr<ChildProcess> child;
  std::string owner_label;
};

struct Programs {
  std::mutex mutex;
  std::map<pid_t, Running> running;
};

fs::path executable_folder() {
  std::error_code error;
  auto executable = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : executable.parent_path();
}

Result<ChildOptions> program_options(ServiceCall& call) {
  ChildOptions options;
  auto program = TRY(argument<std::string>(call, "program"));
  options.program = TRY(resolve_program(call.shell->configuration(), program, executable_folder()));
  options.arguments =
      TRY(argument<std::optional<std::vector<std::string>>>(call, "args")).value_or(std::vector<std::string>{});
  options.working_folder = TRY(argument<std::optional<std::string>>(call, "cwd"));
  auto environment = TRY(argument<std::optional<records::StringMap>>(call, "env"));
  if (environment) options.environment = environment->entries;
  return options;
}

// Each event is written straight to JSON text: output chunks are not copied
// into a value tree first.
template <class Event>
void send_to_page(const ShellWindowRef& window, std::uint32_t callback, const Event& event) {
  window->deliver_answer(callback, records::to_document(event));
}

void spawn(ServiceCall&& call, const std::shared_ptr<Programs>& programs) {
  auto options = program_options(call);
  if (!options.ok()) return call.reply.reject(options.error());
  auto callback = argument<std::uint32_t>(call, "onEvent");
  if (!callback.ok()) return call.reply.reject(callback.error());
  auto started = ChildProcess::start(*options);
  if (!started.ok()) return call.reply.reject(started.error());
  auto child = *started;
  pid_t pid = child->pid();
  {
    std::lock_guard lock(programs->mutex);
    programs->running[pid] = Running{child, call.window->label()};
  }
  call.reply.resolve(records::Value(static_cast<records::u64>(pid)));
  // The pump's own thread: a long-running program must not hold a pool thread.
  std::thread([child, programs, window = call.window, id = *callback] {
    std::string pending_output, pending_error;
    auto exit = child->pump([&](ChildProcess::Stream stream, std::string_view bytes) {
      bool is_output = stream == ChildProcess::Stream::output;
      std::string text = text::take_utf8(is_output ? pending_output : pending_error, bytes, false);
      if (text.empty()) return;
      send_to_page(window, id, OutputEvent{is_output ? "stdout" : "stderr", std::move(text)});
    });
    for (auto* pending : {&pending_output, &pending_error}) {
      std::string rest = text::take_utf8(*pending, {}, true);
      if (rest.empty()) continue;
      send_to_page(window, id, OutputEvent{pending == &pending_output ? "stdout" : "stderr", std::move(rest)});
    }
    {
      std::lock_guard lock(programs->mutex);
      programs->running.erase(child->pid());
    }
    send_to_page(window, id, TerminatedEvent{"terminated", exit.code, exit.signal});
  }).detach();
}

Result<std::shared_ptr<ChildProcess>> find_program(ServiceCall& call, Programs& programs) {
  auto pid = TRY(argument<records::u64>(call, "pid"));
  std::lock_guard lock(programs.mutex);
  auto found = programs.running.find(static_cast<pid_t>(pid));
  if (found == programs.running.end() || found->second.owner_label != call.window->label())
    return make_error("no running program with pid " + std::to_string(pid));
  return found->second.child;
}

Result<ExecuteOutput> execute(ServiceCall& call) {
  auto options = TRY(program_options(call));
  auto child = TRY(ChildProcess::start(options));
  child->close_input();
  ExecuteOutput output;
  std::string pending_output, pending_error;
  auto exit = child->pump([&](ChildProcess::Stream stream, std::string_view bytes) {
    if (stream == ChildProcess::Stream::output)
      output.stdout_text += text::take_utf8(pending_output, bytes, false);
    else
      output.stderr_text += text::take_utf8(pending_error, bytes, false);
  });
  output.stdout_text += text::take_utf8(pending_output, {}, true);
  output.stderr_text += text::take_utf8(pending_error, {}, true);
  output.code = exit.code;
  output.signal = exit.signal;
  return output;
}

Result<void> open_address(ServiceCall& call) {
  auto address = TRY(argument<std::string>(call, "path"));
  TRY_VOID(check_open_pattern(call.shell->configuration(), address));
  ChildOptions options;
  options.program = "xdg-open";
  options.arguments = {address};
  auto child = TRY(ChildProcess::start(options));
  child->close_input();
  std::thread([child] { child->pump([](ChildProcess::Stream, std::string_view) {}); }).detach();
  return {};
}

}  // namespace

void add_shell_service(ShellCore& shell) {
  auto programs = std::make_shared<Programs>();
  shell.add_service("shell", [programs](ServiceCall&& call) {
    if (call.command == "open") return answer_now(call, open_address);
    if (call.command == "spawn") return spawn(std::move(call), programs);
    if (call.command == "execute") return answer_in_background(std::move(call), execute);
    if (call.command == "write") {
      return answer_now(call, [&](ServiceCall& request) -> Result<void> {
        auto child = TRY(find_program(request, *programs));
        auto data = TRY(argument<std::string>(request, "data"));
        return child->write(data);
      });
    }
    if (call.command == "kill") {
      return answer_now(call, [&](ServiceCall& request) -> Result<void> {
        auto child = TRY(find_program(request, *programs));
        return child->kill();
      });
    }
    call.reply.reject(not_allowed(call.module, call.command));
  });
}

}  // namespace tovrane::shell::services
