// Where git's global excludes file is, found as git finds it:
// - the user's git configuration is "$GIT_CONFIG_GLOBAL" when that is set,
//   otherwise "$XDG_CONFIG_HOME/git/config" (or "~/.config/git/config")
//   followed by "~/.gitconfig", the later file winning;
// - its last "core.excludesFile" names the file ("~/" means the home folder);
//   an empty value means no global excludes at all;
// - without that setting the file is "$XDG_CONFIG_HOME/git/ignore", or
//   "~/.config/git/ignore" when XDG_CONFIG_HOME is unset or empty.
// Include directives of the configuration are not followed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrane::platform {

struct GitUserEnvironment {
  std::string home;
  std::string xdg_config_home;
  std::optional<std::string> config_global;

  static GitUserEnvironment from_process();
};

// The last value of `section.key` (both case-insensitive, no subsection) in
// git configuration text, escapes and quotes resolved; nothing when the key
// is absent or its last line cannot be read.
std::optional<std::string> read_git_config_value(std::string_view text, std::string_view section, std::string_view key);

// The path of the global excludes file (it may not exist), or nothing.
std::optional<std::string> locate_git_global_excludes(const GitUserEnvironment& environment);

}  // namespace tovrane::platform
