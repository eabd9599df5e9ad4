/*
 * Decides whether a file path, URL, address or program name is allowed by the lists in a
 * ShellConfiguration, returning an error that quotes what was refused. File and HTTP checks walk
 * their patterns in order through glob_match and stop at the first that passes. A file path goes
 * through normalise_path and each pattern through expand_home before the two are compared. Nothing
 * is kept between calls, though HOME and the working folder are read afresh when needed.
 */
#include "shell/scope.hpp"

#include <cstdlib>
#include <regex>

namespace tovrane::shell {

bool glob_match(std::string_view pattern, std::string_view text) {
  while (!pattern.empty()) {
    if (pattern.substr(0, 2) == "**") {
      // "**/" also stands for no folder at all.
      if (pattern.substr(0, 3) == "**/" && glob_match(pattern.substr(3), text)) return true;
      std::string_view rest = pattern.substr(2);
      // The skip runs up to and including the text's size, so "**" can take nothing or everything:
      // an empty rest succeeds only at the last step.
      for (std::size_t skip = 0; skip <= text.size(); ++skip)
        if (glob_match(rest, text.substr(skip))) return true;
      return false;
    }
    if (pattern.front() == '*') {
      std::string_view rest = pattern.substr(1);
      for (std::size_t skip = 0;; ++skip) {
        if (glob_match(rest, text.substr(skip))) return true;
        // The rest is tried before this stop, so it may itself begin with the "/" that "*" cannot
        // take. With "*.txt" on "a/b.txt", skip 1 fails on "/b.txt" and the search ends there.
        if (skip == text.size() || text[skip] == '/') return false;
      }
    }
    if (text.empty()) return false;
    if (pattern.front() == '?' ? text.front() == '/' : pattern.front() != text.front()) return false;
    pattern.remove_prefix(1);
    text.remove_prefix(1);
  }
  return text.empty();
}

std::string expand_home(std::string_view pattern) {
  constexpr std::string_view home_variable = "$HOME";
  if (pattern.substr(0, home_variable.size()) != home_variable) return std::string(pattern);
  const char* home = std::getenv("HOME");
  std::string expanded = home ? home : "";
  while (!expanded.empty() && expanded.back() == '/') expanded.pop_back();
  expanded += pattern.substr(home_variable.size());
  return expanded;
}

std::filesystem::path normalise_path(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = path.is_absolute() ? path : std::filesystem::absolute(path, error);
  if (error) absolute = path;
  auto normal = absolute.lexically_normal();
  std::string text = normal.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

Result<std::filesystem::path> check_file_scope(const ShellConfiguration& configuration, const std::string& path) {
  if (path.empty()) return make_error("path must not be empty");
  auto normal = normalise_path(path);
  // "folder/**" takes the folder itself too.
  std::string as_folder = normal.string() == "/" ? "/" : normal.string() + "/";
  for (const auto& pattern : configuration.file_system_scope) {
    std::string expanded = expand_home(pattern);
    if (glob_match(expanded, normal.string()) || glob_match(expanded, as_folder)) return normal;
  }
  return make_error("path not allowed on the configured scope: " + normal.string());
}

Result<void> check_http_scope(const ShellConfiguration& configuration, std::string_view url) {
  for (const auto& pattern : configuration.http_scope) {
    if (glob_match(pattern, url) || glob_match(pattern + "**", url)) {
      // "**" must still leave a host: "https:///x" is no address.
      auto scheme_end = url.find("://");
      if (scheme_end != std::string_view::npos && scheme_end + 3 < url.size() && url[scheme_end + 3] != '/') return {};
    }
  }
  return make_error("url not allowed on the configured scope: " + std::string(url));
}

Result<void> check_open_pattern(const ShellConfiguration& configuration, std::string_view address) {
  std::regex pattern(configuration.open_pattern, std::regex::ECMAScript);
  std::string text(address);
  // The search may succeed anywhere in the text, so a pattern meant for the start must carry its
  // own "^".
  if (std::regex_search(text, pattern)) return {};
  return make_error("the address `" + text + "` is not allowed to be opened");
}

Result<std::string> resolve_program(const ShellConfiguration& configuration, std::string_view name,
                                    const std::filesystem::path& executable_folder) {
  for (const auto& entry : configuration.programs) {
    if (entry.name != name) continue;
    if (entry.sidecar) return (executable_folder / entry.name).string();
    return entry.name;
  }
  return make_error("program not allowed on the configured scope: " + std::string(name));
}

}  // namespace tovrane::shell
