/*
 * Recognises Windows network paths that lead into a WSL distribution and rewrites paths between
 * their Windows and Linux forms. Recognition is the base: to_wsl_path tries it before looking for
 * a drive letter, and map_args_to_wsl sends each argument through to_wsl_path. The way back,
 * from_wsl_path, needs a share root such as the one parse_wsl_unc_path stores in its result. No
 * state is kept between calls, and only merge_wslenv reads anything besides its arguments, namely
 * the process environment.
 */
#include "terminal/wsl_paths.hpp"

#include <cstdlib>

namespace tovrane::terminal {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\f\v";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Keeps empty pieces and returns at least one, so "a//b" gives "a", "" and "b", and the caller may
// read the first piece unchecked. The pieces are views into the text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

std::optional<WslLocation> parse_wsl_unc_path(std::string_view path) {
  std::string text(trim(path));
  for (char& c : text)
    if (c == '\\') c = '/';
  std::string_view rest = text;
  // The long prefixes must be tried first: they also begin with "//", and the shorter rule would
  // take "?" or "." for the host.
  if (rest.starts_with("//?/UNC/") || rest.starts_with("//./UNC/")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
  } else {
    return std::nullopt;
  }
  auto pieces = split(rest, '/');
  std::string_view host = pieces[0];
  if (!equals_ignoring_ascii_case(host, "wsl$") && !equals_ignoring_ascii_case(host, "wsl.localhost"))
    return std::nullopt;
  // A share without a distribution, such as \\wsl$\, names no location.
  if (pieces.size() < 2 || pieces[1].empty()) return std::nullopt;
  WslLocation location;
  location.distro = std::string(pieces[1]);
  location.unc_root = "\\\\" + std::string(host) + "\\" + location.distro;
  for (std::size_t i = 2; i < pieces.size(); ++i) {
    // Doubled and trailing slashes vanish here: /home//me/ becomes /home/me.
    if (pieces[i].empty()) continue;
    location.linux_path += '/';
    location.linux_path += pieces[i];
  }
  if (location.linux_path.empty()) location.linux_path = "/";
  return location;
}

std::string to_wsl_path(std::string_view path, std::string_view distro) {
  if (auto location = parse_wsl_unc_path(path)) {
    if (equals_ignoring_ascii_case(location->distro, distro)) return location->linux_path;
    return std::string(path);
  }
  if (path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' && (path[2] == '/' || path[2] == '\\')) {
    std::string mapped = "/mnt/";
    mapped += ascii_lower(path[0]);
    for (char c : path.substr(2)) mapped += c == '\\' ? '/' : c;
    return mapped;
  }
  return std::string(path);
}

std::string from_wsl_path(std::string_view linux_path, std::string_view unc_root) {
  std::vector<std::string_view> pieces;
  for (auto piece : split(linux_path, '/'))
    if (!piece.empty()) pieces.push_back(piece);
  if (pieces.empty()) return std::string(unc_root);
  std::string path;
  std::size_t first = 0;
  // Only a lower-case "mnt" followed by a single letter is a drive. /mnt/cd/x and /MNT/c/x stay
  // below the share root.
  if (pieces[0] == "mnt" && pieces.size() >= 2 && pieces[1].size() == 1 && is_ascii_letter(pieces[1][0])) {
    path += ascii_upper(pieces[1][0]);
    path += ":\\";
    first = 2;
    for (std::size_t i = first; i < pieces.size(); ++i) {
      // The drive part already ends in a backslash, so the first piece gets none and /mnt/c gives
      // C:\.
      if (i > first) path += '\\';
      path += pieces[i];
    }
    return path;
  }
  path = std::string(unc_root);
  for (auto piece : pieces) {
    path += '\\';
    path += piece;
  }
  return path;
}

std::string merge_wslenv(std::string_view names) {
  const char* current = std::getenv("WSLENV");
  // An empty value is treated like an unset one, otherwise the result would begin with a stray
  // colon.
  if (current && *current) return std::string(current) + ":" + std::string(names);
  return std::string(names);
}

void map_args_to_wsl(const std::vector<std::string>& arguments, const WslLocation& location,
                     std::vector<std::string>& command_line) {
  for (const auto& argument : arguments) command_line.push_back(to_wsl_path(argument, location.distro));
}

}  // namespace tovrane::terminal
