// WSL path mapping: recognising a folder inside a WSL distribution by its
// Windows network path (the shares wsl$ and wsl.localhost, also behind the
// long-path prefixes //?/UNC/ and //./UNC/), and translating paths between
// Windows and that distribution. Pure text operations; nothing here touches
// the file system. WSL itself does not exist on this platform: the sessions
// and git runs refuse a WSL folder, and these functions name what such a
// folder is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrane::terminal {

struct WslLocation {
  std::string unc_root;    // \\host\distro, host and distro as written
  std::string distro;      // as written
  std::string linux_path;  // always begins with "/"
};

std::optional<WslLocation> parse_wsl_unc_path(std::string_view path);
// A Windows path as the distribution sees it: a path into the same
// distribution becomes its Linux path, a drive path C:\x becomes /mnt/c/x,
// anything else (relative paths, options, another distribution) is kept.
std::string to_wsl_path(std::string_view path, std::string_view distro);
// A Linux path printed inside the distribution as a Windows path.
std::string from_wsl_path(std::string_view linux_path, std::string_view unc_root);
// The value of WSLENV for a child: this process's non-empty WSLENV, ":" and
// the names, or the names alone.
std::string merge_wslenv(std::string_view names);
// Appends each argument, mapped through to_wsl_path, to a command line.
void map_args_to_wsl(const std::vector<std::string>& arguments, const WslLocation& location,
                     std::vector<std::string>& command_line);

}  // namespace tovrane::terminal
