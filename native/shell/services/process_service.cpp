// The process service ("process"): exit with a code, and relaunch (start
// this program again with the same arguments once this one has exited). Both report the
// exit request to the application first, so it can mark a clean exit. A
// relaunch that cannot start the program says so and leaves this one running.
#include <spawn.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/file_reading.hpp"
#include "shell/relaunch.hpp"
#include "shell/services/services.hpp"

extern char** environ;

namespace tovrane::shell::services {

namespace {

void end_process(ShellCore& shell, int code) {
  shell.run_event(RunEvent::exit_requested);
  // Leave the loop after the answer has been queued to the page.
  if (auto* loop = shell.loop()) loop->post([loop, code] { loop->quit(code); });
}

Result<void> start_again() {
  // An unreadable list is refused below as an empty one.
  // The system caps a command line far below this.
  const std::string text = platform::read_file("/proc/self/cmdline", 16 << 20).bytes;
  std::vector<std::string> arguments;
  std::string current;
  for (char c : text) {
    if (c == '\0') {
      arguments.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) arguments.push_back(std::move(current));
  if (arguments.empty()) return make_error("Failed to relaunch: the program's arguments cannot be read");
  std::error_code error;
  std::string link = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) return make_error("Failed to relaunch: " + error.message());
  // After an update the link names the replaced file; the installed one starts.
  std::string executable = TRY(relaunch_executable(link)).string();
  // The new instance starts once this one has gone: started earlier, it
  // would find this one still running and hand its arguments over instead.
  // The arguments reach the program as they are, never read by the shell.
  std::string script =
      "while kill -0 " + std::to_string(getpid()) + " 2>/dev/null; do sleep 0.1; done; exec \"$0\" \"$@\"";
  std::vector<std::string> helper = {"sh", "-c", script, executable};
  helper.insert(helper.end(), arguments.begin() + 1, arguments.end());
  std::vector<char*> argv;
  for (auto& argument : helper) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  // The new instance holds nothing of this one beyond the standard streams,
  // even a descriptor a library opened without close-on-exec: a listener
  // it kept would leave its own unserved.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t child = 0;
  int failed = posix_spawn(&child, "/bin/sh", &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return make_error("Failed to relaunch: " + std::string(std::strerror(failed)));
  return {};
}

// Both answer before the loop is asked to end.
void exit_process(Answer<void> answer, ShellCore& shell, std::optional<std::int32_t> code) {
  answer({});
  end_process(shell, code.value_or(0));
}

void relaunch(Answer<void> answer, ShellCore& shell) {
  auto started = start_again();
  if (!started.ok()) return answer(std::move(started));
  answer({});
  end_process(shell, 0);
}

}  // namespace

void add_process_service(ServiceTable& table) {
  table.add_later<void>("process", "exit", exit_process, shell_handle,
                        commands::arg<std::optional<std::int32_t>>("code"));
  table.add_later<void>("process", "relaunch", relaunch, shell_handle);
}

}  // namespace tovrane::shell::services
