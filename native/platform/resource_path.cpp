/*
 * Turns a relative resource path into one under the resource folder by rewriting its steps as
 * text, without touching the disk; the file variant then asks the file system whether the result
 * is a regular file.
 */
#include "platform/resource_path.hpp"

#include <system_error>

namespace tovrane::platform {

std::optional<std::filesystem::path> resolve_resource_path(const std::filesystem::path& resources,
                                                           std::string_view relative) {
  if (resources.empty()) return std::nullopt;
  std::filesystem::path resolved = resources;
  std::filesystem::path steps(relative);
  // The root is recorded as a folder name because the loop below sees the path without it.
  if (steps.has_root_path()) resolved /= "_root_";
  for (const auto& step : steps.relative_path()) {
    if (step == "..")
      resolved /= "_up_";
    else if (step != "." && !step.empty())
      resolved /= step;
  }
  return resolved;
}

std::optional<std::filesystem::path> resolve_resource_file(const std::filesystem::path& resources,
                                                           std::string_view relative) {
  auto resolved = resolve_resource_path(resources, relative);
  if (!resolved) return std::nullopt;
  std::error_code error;
  // The error code overload answers false on failure, so a missing or unreachable file gives no
  // path instead of an exception.
  if (!std::filesystem::is_regular_file(*resolved, error)) return std::nullopt;
  return resolved;
}

}  // namespace tovrane::platform
