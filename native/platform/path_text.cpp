// Path text helpers; see path_text.hpp for the rules.
#include "platform/path_text.hpp"

namespace tovrane::platform {

// The UNC forms are tested first because they also start with the shorter prefix: in the other
// order "//?/UNC/server/share" would come out as "UNC/server/share". Eight characters are cut and
// the two leading separators put back.
std::string strip_verbatim_prefix(std::string_view path) {
  if (path.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(path.substr(8));
  if (path.starts_with("//?/UNC/")) return "//" + std::string(path.substr(8));
  if (path.starts_with("\\\\?\\") || path.starts_with("//?/")) return std::string(path.substr(4));
  return std::string(path);
}

std::string join_path_text(std::string_view folder, std::string_view name) {
  // One allocation: joins run once per listed entry.
  std::string joined;
  joined.reserve(folder.size() + 1 + name.size());
  joined.append(folder);
  if (!joined.empty() && joined.back() != '/') joined.push_back('/');
  joined.append(name);
  return joined;
}

std::string final_name(std::string_view path) {
  auto components = path_components(path);
  if (components.empty()) return {};
  std::string_view last = components.back();
  if (last == "/" || last == "..") return {};
  // path_components keeps "." only in first place, so this catches ".", "./" and the like, which
  // name no entry.
  if (last == "." && components.size() == 1) return {};
  return std::string(last);
}

std::optional<std::string> name_extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension. A trailing dot passes, so "notes." has an
  // empty extension rather than none.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return text::lossy_utf8(name.substr(dot + 1));
}

// The views point into `path`, so its text must outlive the result.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t at = 0;
  if (!path.empty() && path.front() == '/') {
    components.push_back(path.substr(0, 1));
    while (at < path.size() && path[at] == '/') ++at;
  }
  while (at < path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(at, end - at);
    // "./a" keeps its "." and so differs from "a", while "/./a" loses it because "/" is already in
    // the list.
    if (!(name == "." && !components.empty())) components.push_back(name);
    at = end;
    while (at < path.size() && path[at] == '/') ++at;
  }
  return components;
}

bool same_path(std::string_view left, std::string_view right) {
  // Equal bytes settle the common case without building two component lists.
  return left == right || path_components(left) == path_components(right);
}

std::optional<std::vector<std::string_view>> parent_components(std::string_view path) {
  auto components = path_components(path);
  if (components.empty()) return std::nullopt;
  if (components.size() == 1 && components.front() == "/") return std::nullopt;
  // A single relative name leaves an empty list, which is not the same as no parent. ".." is
  // dropped like any other name, so the parent of "/a/.." is "/a".
  components.pop_back();
  return components;
}

std::string joined_components(const std::vector<std::string_view>& components) {
  std::string text;
  for (std::string_view component : components) {
    if (!text.empty() && text.back() != '/') text.push_back('/');
    text.append(component);
  }
  return text;
}

std::optional<std::string> parent_path_text(std::string_view path) {
  auto parent = parent_components(path);
  if (!parent) return std::nullopt;
  return joined_components(*parent);
}

bool is_direct_child_of(std::string_view path, std::string_view folder) {
  return is_direct_child_of(path, path_components(folder));
}

bool is_direct_child_of(std::string_view path, const std::vector<std::string_view>& folder_components) {
  auto parent = parent_components(path);
  // Both sides may be empty lists: "a" counts as a direct child of "".
  return parent && *parent == folder_components;
}

}  // namespace tovrane::platform
