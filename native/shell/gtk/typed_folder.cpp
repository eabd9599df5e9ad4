/*
 * Picks a base for typed text by how it begins (home, root or the current folder), joins and
 * normalises the path, then lets it through only if the disk has a folder there.
 */
#include "shell/gtk/typed_folder.hpp"

#include <filesystem>
#include <system_error>

#include "shell/scope.hpp"

namespace tovrane::shell::gtk {

std::optional<std::string> typed_folder(std::string_view typed, std::string_view current_folder,
                                        std::string_view home) {
  std::filesystem::path path;
  if (typed == "~" || typed.starts_with("~/")) {
    if (home.empty()) return std::nullopt;
    // Drops "~/" whole, because joining a path that begins with a slash would replace home.
    path = std::filesystem::path(home) / std::string(typed.substr(typed.size() > 1 ? 2 : 1));
  } else if (typed.starts_with("/")) {
    path = std::string(typed);
  } else if (!typed.empty() && !current_folder.empty()) {
    path = std::filesystem::path(current_folder) / std::string(typed);
  } else {
    return std::nullopt;
  }
  path = normalise_path(path);
  std::error_code error;
  if (!std::filesystem::is_directory(path, error)) return std::nullopt;
  return path.string();
}

}  // namespace tovrane::shell::gtk
