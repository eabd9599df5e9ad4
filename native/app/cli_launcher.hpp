// The command-line launcher: a POSIX shell script "~/.local/bin/tovrane"
// (the folder is created when missing) that starts this executable with
// every argument it was given, or with the current folder when it was
// given none. The user's PATH is never rewritten; the result says whether
// the folder is on it, and when it is not, the instruction says how to add
// it instead of promising a command the terminal will not find.
//
// A development build (a path with the components "target" and "debug")
// installs nothing; at start-up a launcher that still points into such a
// build is rewritten for the running executable.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/frame_records.hpp"
#include "records/result.hpp"

namespace tovrane::app {

inline constexpr const char* cli_instruction = "Open a new terminal, then run `tovrane` from any directory.";
// What the user must do first when the launcher's folder is not on PATH.
std::string cli_path_instruction(const std::filesystem::path& folder);

bool is_development_build(const std::filesystem::path& executable);
// $HOME/.local/bin/tovrane, or "HOME is unavailable."
Result<std::filesystem::path> cli_launcher_path();
std::string cli_launcher_script(const std::filesystem::path& executable);
// Whether folder is one of the PATH value's entries (compared as they stand).
bool folder_on_search_path(std::string_view search_path, const std::filesystem::path& folder);

Result<CliInstallResult> install_tovrane_cli(const std::filesystem::path& executable);
void refresh_cli_launcher(const std::filesystem::path& executable);

}  // namespace tovrane::app
