// Scopes of the script services, as the configuration lists them.
// - Globs: "**" matches any run of characters, "/" included ("**/" also
//   matches no folder at all, so "/**/*" takes "/a"); "*" and "?"
//   match within one path segment; "$HOME" at the start stands for the
//   user's home folder. A file path is made absolute and normalised
//   (".." and "." resolved by text) before it is matched, so a path cannot
//   climb out of a scope by its spelling.
// - URLs of the HTTP scope match a pattern as written, or with any path
//   after it ("https://**/" takes every https address with a host).
// - Programs: a page names a program exactly as the scope lists it; a
//   sidecar is the program of that name beside the executable, every other
//   entry is looked up on the search path.
// - The open pattern is an ECMAScript regular expression searched in the
//   address.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.hpp"
#include "shell/configuration.hpp"

namespace tovrane::shell {

bool glob_match(std::string_view pattern, std::string_view text);

// "$HOME/**" → "/home/me/**".
std::string expand_home(std::string_view pattern);

// The absolute, lexically normalised form of a path (relative paths are
// taken from the working folder).
std::filesystem::path normalise_path(const std::filesystem::path& path);

// The normalised path when the file-system scope allows it, else the
// not-allowed error naming the path.
Result<std::filesystem::path> check_file_scope(const ShellConfiguration& configuration, const std::string& path);

Result<void> check_http_scope(const ShellConfiguration& configuration, std::string_view url);

Result<void> check_open_pattern(const ShellConfiguration& configuration, std::string_view address);

// What to start for a program the page names: the sidecar's path beside the
// executable, or the bare name for a search-path lookup.
Result<std::string> resolve_program(const ShellConfiguration& configuration, std::string_view name,
                                    const std::filesystem::path& executable_folder);

}  // namespace tovrane::shell
