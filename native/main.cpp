// Start-up only: assemble the back end and hand it to the shell.
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "app/startup.hpp"

int main(int, char** argv) {
  std::error_code ignored;
  auto executable = std::filesystem::canonical("/proc/self/exe", ignored);
  if (executable.empty()) executable = argv[0];
  auto backend = tovrane::app::build_backend(tovrane::app::default_folders(executable));
  std::fprintf(stderr, "[main] Tovrane back end ready with %zu commands\n", backend->table.size());
  // Until a front door serves pages, wait for a stop signal.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
