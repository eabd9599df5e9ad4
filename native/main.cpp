// Start-up only: assemble the back end and hand it to the shell.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "app/startup.hpp"
#include "platform/handoff_socket.hpp"
#include "shell/shell.hpp"

namespace {

void print_usage() {
  std::fprintf(stderr,
               "usage: tovrane [--gtk | --web] [--port N] [path]\n"
               "  --gtk     open a window (needs a display)\n"
               "  --web     serve the interface on a loopback address instead\n"
               "  --port N  the web front door's port (default: the system picks)\n");
}

}  // namespace

int main(int argc, char** argv) {
  tovrane::shell::ShellOptions options;
  tovrane::app::FrameOptions frame;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--web") {
      options.front_door = tovrane::shell::FrontDoorChoice::web;
    } else if (argument == "--gtk") {
      options.front_door = tovrane::shell::FrontDoorChoice::gtk;
    } else if (argument == "--port" && i + 1 < argc) {
      // Parsing must consume the whole value: no digits leaves end at the start, and "80x" stops
      // at the x. An overflowing number comes back as the largest unsigned long, so the range test
      // rejects it too, and the cast below loses nothing.
      char* end = nullptr;
      unsigned long port = std::strtoul(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || port > 65535) {
        std::fprintf(stderr, "tovrane: --port takes a number from 0 to 65535\n");
        return 2;
      }
      options.web_port = static_cast<std::uint16_t>(port);
    } else if (argument == "--help" || argument == "-h") {
      print_usage();
      return 0;
    } else {
      // Anything not matched above is kept in order, including a --port that ends the command line
      // with no value after it.
      frame.launch_arguments.emplace_back(argument);
    }
  }

  // A running instance takes this start's first argument; this process ends.
  std::error_code cwd_error;
  // With an error code, a working folder that no longer exists gives an empty path instead of an
  // exception.
  frame.working_folder = std::filesystem::current_path(cwd_error);
  // This has to run before the back end is built, so that a start which is handed over leaves
  // without building one.
  if (auto socket = tovrane::platform::handoff_socket_path(tovrane::platform::application_identifier); socket.ok()) {
    if (tovrane::platform::handoff_send(
            *socket, tovrane::app::handoff_message(frame.launch_arguments, frame.working_folder,
                                                   tovrane::app::activation_token_from_environment())))
      return 0;
    frame.handoff_socket = *socket;
  } else {
    // Lacking a socket path is not fatal: the program starts, and frame.handoff_socket keeps its
    // initial value.
    std::fprintf(stderr, "[Frame] no single-instance hand-off: %s\n", socket.error().c_str());
  }

  std::error_code ignored;
  auto executable = std::filesystem::canonical("/proc/self/exe", ignored);
  if (executable.empty()) executable = argv[0];
  frame.executable = executable;
  // The folders come from the local executable, not frame.executable: frame is moved in the same
  // call, and the order of the two arguments is unspecified.
  auto backend = tovrane::app::build_backend(tovrane::app::default_folders(executable), std::move(frame));
  options.updater = tovrane::shell::updater_settings_from_environment();
  options.cloud_base_url = tovrane::shell::cloud_base_url_from_environment();
  // The hooks go into options, so they must be set before run_shell receives it.
  tovrane::app::install_shell_hooks(*backend, options.hooks);
  return tovrane::shell::run_shell(backend->app, backend->table, options);
}
