// The program the bridge benchmark measures: the shell with a small command
// table. "ping" answers its argument; "emit_payloads" emits count events of
// size bytes each to the calling window from a worker thread, then answers.
// With --gtk --script FILE, the script runs in the main window's page once
// it has loaded; the page reports with "bench_report", which prints the
// text on standard output and ends the program.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "commands/application.hpp"
#include "commands/command_table.hpp"
#include "shell/gtk/gtk_front_door.hpp"
#include "shell/shell.hpp"

using namespace tovrane;

int main(int argc, char** argv) {
  shell::ShellOptions options;
  std::string script;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--web") options.front_door = shell::FrontDoorChoice::web;
    if (argument == "--gtk") options.front_door = shell::FrontDoorChoice::gtk;
    if (argument == "--port" && i + 1 < argc) options.web_port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
    if (argument == "--script" && i + 1 < argc) {
      std::ifstream file(argv[++i]);
      script.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
  }

  commands::Application app;
  commands::CommandTable table;
  table.add_sync(
      "ping", [](records::Value value) -> Result<records::Value> { return value; },
      commands::arg<records::Value>("value"));
  table.add_async(
      "emit_payloads",
      [](records::u64 count, records::u64 size, commands::WindowRef window) -> commands::Task<Result<records::u64>> {
        std::string payload(size, 'x');
        records::Value value(payload);
        for (records::u64 index = 0; index < count; ++index)
          if (!window->application().emit_from(*window, "bench-payload", value).ok()) co_return index;
        co_return count;
      },
      commands::arg<records::u64>("count"), commands::arg<records::u64>("size"), commands::calling_window);
  shell::ShellCore* running = nullptr;
  table.add_sync(
      "bench_report",
      [&running](std::string text) -> Result<void> {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
        if (running && running->loop()) running->loop()->quit(0);
        return {};
      },
      commands::arg<std::string>("text"));

  options.hooks.setup = [&running](shell::ShellCore& core) -> Result<void> {
    running = &core;
    return {};
  };
  bool started = false;
  options.hooks.page_loaded = [&script, &started](shell::ShellWindow& window, const std::string&) {
    (void)window.show();
    if (!script.empty() && !started) {
      started = true;
      shell::gtk::GtkFrontDoor::evaluate_script(window, script);
    }
  };
  return shell::run_shell(app, table, options);
}
