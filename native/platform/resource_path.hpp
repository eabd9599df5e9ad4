// Paths inside the application's resource folder (resources/ beside the
// executable). A relative path's components are appended one by one: a
// parent step ".." becomes a folder named "_up_", a root becomes "_root_",
// and "." is dropped, so no relative path leaves the folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tovrane::platform {

// None when the resource folder is not known.
std::optional<std::filesystem::path> resolve_resource_path(const std::filesystem::path& resources,
                                                           std::string_view relative);

// The resolved path when it names an existing regular file (links followed).
std::optional<std::filesystem::path> resolve_resource_file(const std::filesystem::path& resources,
                                                           std::string_view relative);

}  // namespace tovrane::platform
