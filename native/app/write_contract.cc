// Writes the page contract: every command and event that start-up registers
// and every script service the shell declares, with their arguments, answers
// and records, as JSON. A .cc file, so the
// module's *.cpp glob leaves it out of the library.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "app/startup.hpp"
#include "commands/command_contract.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != "--write-contract") {
    std::fprintf(stderr, "usage: tovrane-contract --write-contract PATH   (PATH - for standard output)\n");
    return 2;
  }
  // The same composition root as the application; its folders are never used.
  auto backend = tovrane::app::build_backend(tovrane::commands::AppFolders{});
  auto contract = tovrane::commands::write_contract(backend->table, tovrane::shell::service_contract());
  if (!contract.ok()) {
    std::fprintf(stderr, "tovrane-contract: %s\n", contract.error().c_str());
    return 1;
  }
  const std::string_view path = argv[2];
  if (path == "-") {
    std::fwrite(contract.value().data(), 1, contract.value().size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  std::ofstream out{std::filesystem::path(path), std::ios::binary | std::ios::trunc};
  out << contract.value();
  out.close();
  if (!out) {
    std::fprintf(stderr, "tovrane-contract: cannot write %s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  return 0;
}
