// Single-item operations; rules in item_operations.hpp.
#include "workspace/item_operations.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "platform/file_operations.hpp"
#include "platform/os_error.hpp"
#include "platform/path_text.hpp"

namespace tovrane::workspace {

namespace {

// "a/b/" names what "a/b" names, but a trailing slash would make the system
// follow a final link; without it the link itself is handled.
std::string without_trailing_slashes(const std::string& path) {
  // The loop keeps the last character, so "/" stays "/" and "//" becomes "/"; "a/b//" becomes
  // "a/b", and an empty path passes through as it is.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return trimmed;
}

}  // namespace

Result<void> create_empty_file(const std::string& path) {
  // O_EXCL joins the existence test and the creation into one step, so nothing can appear in
  // between and be opened by mistake. It also refuses a final link instead of following it.
  int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor >= 0) {
    ::close(descriptor);
    return {};
  }
  // Kept before the stat below, which may overwrite errno.
  int error = errno;
  if (error == EEXIST) {
    // Something is there already: a file (or a link) stays as it is; a
    // folder cannot be a file.
    struct stat status;
    // This stat follows links, so a link to a folder is refused like a folder. For a dangling link
    // it fails, and the answer is success with the link left alone.
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
      return make_error("Failed to create file: " + platform::os_error_text(EISDIR));
    return {};
  }
  return make_error("Failed to create file: " + platform::os_error_text(error));
}

Result<void> create_folder_with_parents(const std::string& path) {
  auto is_folder = [](const std::string& at) {
    struct stat status;
    return ::stat(at.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  };
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int error = errno;
  // ENOENT means a parent is missing. For "/p/q/r" the loop makes "/p" and "/p/q", and the mkdir
  // after it makes the last folder. Starting the search at 1 passes over the root slash.
  if (error == ENOENT) {
    // Parents from the top down; each may already exist.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      std::string parent = path.substr(0, slash);
      // A parent ending in "/" comes from doubled slashes and was already handled. On a real
      // failure the loop ends, and the final mkdir supplies the error to report.
      if (!parent.empty() && parent.back() != '/' && ::mkdir(parent.c_str(), 0777) != 0 && errno != EEXIST) break;
    }
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    error = errno;
  }
  // Reached for EEXIST too: a folder already there, directly or through a link, is success, while
  // a file keeps the error saved above.
  if (is_folder(path)) return {};
  return make_error("Failed to create directory: " + platform::os_error_text(error));
}

Result<ItemKind> inspect_for_delete(const std::string& path) {
  struct stat status;
  if (::lstat(without_trailing_slashes(path).c_str(), &status) != 0) return make_error(platform::os_error_text(errno));
  if (S_ISLNK(status.st_mode)) return ItemKind::link;
  if (S_ISDIR(status.st_mode)) return ItemKind::folder;
  return ItemKind::other;
}

Result<void> remove_item(const std::string& path, ItemKind kind) {
  std::string target = without_trailing_slashes(path);
  if (kind == ItemKind::folder) {
    // With the error_code form, failures come back as a value instead of an exception. A folder
    // that vanished since the inspection is no error here, whereas unlink below reports ENOENT.
    std::error_code error;
    std::filesystem::remove_all(target, error);
    if (error) return make_error(platform::os_error_text(error));
    return {};
  }
  if (::unlink(target.c_str()) != 0) return make_error(platform::os_error_text(errno));
  return {};
}

std::optional<RenameFailure> exclusive_rename(const std::string& source, const std::string& target) {
  // Before anything reads either path: the system would stop at the NUL.
  if (source.find('\0') != std::string::npos || target.find('\0') != std::string::npos)
    return RenameFailure{EINVAL, "Path contains a null character"};
  // Renaming a path to itself would otherwise meet its own name as an existing target and be
  // refused.
  if (platform::same_path(source, target)) {
    struct stat status;
    if (::lstat(without_trailing_slashes(source).c_str(), &status) != 0)
      return RenameFailure{errno, platform::os_error_text(errno)};
    return std::nullopt;
  }
  std::error_code error =
      platform::rename_no_replace(without_trailing_slashes(source), without_trailing_slashes(target));
  if (error) return RenameFailure{error.value(), platform::os_error_text(error)};
  return std::nullopt;
}

Result<void> rename_item_body(const std::string& old_path, const std::string& new_path) {
  auto failure = exclusive_rename(old_path, new_path);
  if (!failure) return {};
  // Only a taken target gets the fixed sentence without a prefix; the other failures carry "Failed
  // to rename: ".
  if (failure->code == EEXIST) return make_error(std::string(rename_exists_text));
  return make_error("Failed to rename: " + failure->text);
}

Result<void> open_path_external_body(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return make_error("Failed to open path: " + platform::os_error_text(EINVAL));
  std::error_code error = platform::open_with_default_application(path);
  if (error) return make_error("Failed to open path: " + platform::os_error_text(error));
  return {};
}

}  // namespace tovrane::workspace
