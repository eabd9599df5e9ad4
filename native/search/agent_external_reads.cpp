// Outside reads for the agent; see agent_external_reads.hpp.
#include "search/agent_external_reads.hpp"
#include "text/utf8.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/os_error.hpp"
#include "platform/path_text.hpp"
#include "search/agent_workspace_security.hpp"
#include "search/path_bounds.hpp"

namespace tovrane::search {

namespace {

// The credential rule on the path as asked for and as resolved, and no
// way through a process's entries in /proc, which resolve elsewhere.
bool is_refused_outside_path(const std::string& requested, const std::string& resolved) {
  return is_credential_path(requested) || is_credential_path(resolved) || reaches_process_entry(requested);
}

}  // namespace

Result<ExternalItem> validate_external_read_path(const std::string& path, bool directory) {
  const std::string requested = platform::strip_verbatim_prefix(path);
  auto resolved = resolved_path(requested);
  if (!resolved) return make_error("Could not resolve selected item: " + platform::os_error_text(errno));
  std::string display = platform::strip_verbatim_prefix(*resolved);
  if (is_refused_outside_path(requested, display))
    return make_error("Credential files cannot be granted through one-time external reads.");
  struct stat status {};
  if (::stat(display.c_str(), &status) != 0)
    return make_error("Could not inspect selected item: " + platform::os_error_text(errno));
  if (S_ISDIR(status.st_mode) != directory)
    return make_error("The selected item is not the requested file or folder type.");
  return ExternalItem{text::lossy_utf8(display), static_cast<records::u64>(status.st_size)};
}

Result<std::vector<ExternalFolderEntry>> list_external_folder(const std::string& path) {
  const std::string requested = platform::strip_verbatim_prefix(path);
  auto resolved = resolved_path(requested);
  if (!resolved) return make_error("Could not resolve selected folder: " + platform::os_error_text(errno));
  struct stat status {};
  if (::stat(resolved->c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      is_refused_outside_path(requested, *resolved))
    return make_error("The selected folder cannot be listed.");
  DIR* folder = ::opendir(resolved->c_str());
  if (folder == nullptr) return make_error("Could not list selected folder: " + platform::os_error_text(errno));

  std::vector<ExternalFolderEntry> entries;
  std::size_t examined = 0;
  while (examined < external_listing_limit) {
    errno = 0;
    const dirent* listed = ::readdir(folder);
    if (listed == nullptr) {
      if (errno == 0) break;
      int error = errno;
      ::closedir(folder);
      return make_error("Could not inspect folder entry: " + platform::os_error_text(error));
    }
    std::string_view name = listed->d_name;
    if (name == "." || name == "..") continue;
    ++examined;
    const std::string entry_path = platform::join_path_text(*resolved, name);
    auto target = resolved_path(entry_path);
    if (!target || is_refused_outside_path(entry_path, *target)) continue;
    struct stat entry_status {};
    if (::stat(target->c_str(), &entry_status) != 0) continue;
    bool is_dir = S_ISDIR(entry_status.st_mode);
    entries.push_back({text::lossy_utf8(name), is_dir, is_dir ? 0 : static_cast<records::u64>(entry_status.st_size)});
  }
  ::closedir(folder);
  return entries;
}

}  // namespace tovrane::search
