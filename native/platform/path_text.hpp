// Path text: how platform paths become the text modules key their indexes
// by and show to the interface, path joining, and the component-wise path
// comparison listings use. On POSIX only "/" separates components; names
// are compared byte for byte.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/utf8.hpp"

namespace tovrane::platform {

// The display form of a path: a leading "\\?\UNC\" becomes "\\", "//?/UNC/"
// becomes "//", a leading "\\?\" or "//?/" is removed; anything else comes
// back unchanged. Never fails.
std::string strip_verbatim_prefix(std::string_view path);

// A path as UTF-8 text; invalid bytes become U+FFFD.
inline std::string path_text(const std::filesystem::path& path) { return text::lossy_utf8(path.native()); }

// folder + "/" + name, no separator added when folder already ends in one.
std::string join_path_text(std::string_view folder, std::string_view name);

// The last name of a path text: "" for a root or a path ending in "..".
std::string final_name(std::string_view path);

// The extension of a name: text after the last "."; none when there is no
// "." or the only one is the first character, and none for "..".
std::optional<std::string> name_extension(std::string_view name);

// Components with repeated separators, a trailing separator and "."
// components after the first left out; a leading "/" is its own component.
std::vector<std::string_view> path_components(std::string_view path);
bool same_path(std::string_view left, std::string_view right);
// The parent's components; none for a root or an empty path.
std::optional<std::vector<std::string_view>> parent_components(std::string_view path);
// Components joined by "/" (none added after a leading "/"), so every
// spelling of one path gives one text.
std::string joined_components(const std::vector<std::string_view>& components);
// The parent as joined components; none for a root or an empty path.
std::optional<std::string> parent_path_text(std::string_view path);
// True when the path's parent equals folder, component by component.
bool is_direct_child_of(std::string_view path, std::string_view folder);
// The same against the folder's components, for callers testing many paths.
bool is_direct_child_of(std::string_view path, const std::vector<std::string_view>& folder_components);

}  // namespace tovrane::platform
