/*
 * Writes a small shell script that starts the app from a terminal, and repairs an old one.
 * Installing refuses a development build, creates the folder, writes the script, sets its mode and
 * then picks the instruction that fits the PATH it sees. Refreshing follows the same write steps
 * but drops failures silently. Both take the launcher's place from HOME and its text from the
 * executable's path, and keep no state between calls.
 */
#include "app/cli_launcher.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "platform/file_operations.hpp"
#include "platform/file_reading.hpp"
#include "platform/os_error.hpp"
#include "text/utf8.hpp"

namespace tovrane::app {

namespace fs = std::filesystem;

namespace {

// A word in single quotes: only a single quote itself needs care.
std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

}  // namespace

// Compares whole path components, in any order and not necessarily adjacent:
// "/src/target/debug/app" matches, while "/src/target/release/app" and "/src/target/debugger/app"
// do not.
bool is_development_build(const fs::path& executable) {
  bool target = false, debug = false;
  for (const auto& part : executable) {
    if (part == "target") target = true;
    if (part == "debug") debug = true;
  }
  return target && debug;
}

Result<fs::path> cli_launcher_path() {
  const char* home = std::getenv("HOME");
  // An empty HOME is refused as well, since it would give a path relative to the current folder.
  if (!home || !*home || !text::is_valid_utf8(home)) return make_error("HOME is unavailable.");
  return fs::path(home) / ".local" / "bin" / "tovrane";
}

// With exec the app replaces the shell, so its exit status reaches the caller directly. "$@" in
// quotes keeps an argument with spaces in one piece.
std::string cli_launcher_script(const fs::path& executable) {
  std::string program = shell_quote(executable.string());
  return "#!/bin/sh\n"
         "# Starts Tovrane; without arguments it opens the current folder.\n"
         "if [ \"$#\" -eq 0 ]; then\n"
         "  exec " +
         program +
         " \"$PWD\"\n"
         "fi\n"
         "exec " +
         program + " \"$@\"\n";
}

bool folder_on_search_path(std::string_view search_path, const fs::path& folder) {
  std::string wanted = folder.string();
  while (true) {
    auto colon = search_path.find(':');
    std::string_view piece = search_path.substr(0, colon);
    std::string trimmed(piece);
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    if (trimmed == wanted) return true;
    if (colon == std::string_view::npos) return false;
    search_path.remove_prefix(colon + 1);
  }
}

Result<CliInstallResult> install_tovrane_cli(const fs::path& executable) {
  if (is_development_build(executable))
    return make_error(
        "This is a development build, which needs the dev server running. Install the terminal command from the "
        "installed Tovrane app instead.");
  auto launcher = TRY(cli_launcher_path());
  fs::path folder = launcher.parent_path();
  if (folder.empty()) return make_error("Invalid launcher path.");
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return make_error(platform::os_error_text(error));
  if (auto written = platform::replace_file_contents(launcher, cli_launcher_script(executable)))
    return make_error(platform::os_error_text(written));
  if (::chmod(launcher.c_str(), 0755) != 0) return make_error(platform::os_error_text(errno));
  const char* search_path = std::getenv("PATH");
  // Judged from this process's own environment; an unset PATH counts as not containing the folder.
  bool on_path = search_path != nullptr && folder_on_search_path(search_path, folder);
  return CliInstallResult{launcher.string(), on_path ? std::string(cli_instruction) : cli_path_instruction(folder)};
}

std::string cli_path_instruction(const fs::path& folder) {
  return folder.string() +
         " is not on your PATH, so a terminal will not find `tovrane` yet. Add the line "
         "`export PATH=\"$HOME/.local/bin:$PATH\"` to ~/.profile (or your shell's start-up file), then open a new "
         "terminal and run `tovrane` from any directory.";
}

void refresh_cli_launcher(const fs::path& executable) {
  if (is_development_build(executable)) return;
  auto launcher = cli_launcher_path();
  if (!launcher.ok()) return;
  auto read = platform::read_file(*launcher, 1 << 20);
  if (!read.ok() || !text::is_valid_utf8(read.bytes)) return;
  const std::string& text = read.bytes;
  std::string normalized = text;
  for (auto& c : normalized) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The lowered, forward-slash copy serves only this search. A launcher without such a path is
  // left untouched, whoever wrote it.
  if (normalized.find("/target/debug/") == std::string::npos) return;
  if (!platform::replace_file_contents(*launcher, cli_launcher_script(executable))) ::chmod(launcher->c_str(), 0755);
}

}  // namespace tovrane::app
