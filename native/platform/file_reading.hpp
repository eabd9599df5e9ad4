// Whole-file reads and folder listings: the one place the system's read and
// readdir loops are written.
// - read_file opens the path (links followed) without blocking and reads a
//   regular file of at most the caller's byte limit; a longer one fails
//   with too_large, so a file that grows while read or one of the system's
//   that never ends ("/proc/self/pagemap" is a regular file of size 0)
//   costs at most the limit. A folder fails with EISDIR, anything else that
//   is not a regular file (a FIFO, a device, a socket) is refused with
//   not_regular_file before a byte is read. There is no unlimited read.
// - read_open_file does the same reading on a descriptor the caller opened
//   (with its own flags, or relative to a folder) and still owns.
// - list_folder visits a folder's entries in the order the system yields
//   them, "." and ".." left out; each entry carries the open folder's
//   descriptor so callers can look at it with the *at calls without
//   walking the path again.
// Both tell a failure to open from one part-way, since callers word them
// differently.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace tovrane::platform {

struct FileRead {
  std::string bytes;
  std::error_code error;  // none when the whole file was read
  bool failed_to_open = false;
  bool not_regular_file = false;  // then error is EINVAL; callers word it
  bool too_large = false;         // more than the limit: error is EFBIG, bytes hold the first `limit`
  bool ok() const { return !error; }
};

FileRead read_file(const std::filesystem::path& path, std::size_t limit);

// Appends the file's bytes to `bytes`, at most `limit` of them; EFBIG when
// more follow. size_hint reserves room up front. Answers the read error, if
// any.
std::error_code read_open_file(int descriptor, std::string& bytes, std::size_t limit, std::size_t size_hint = 0);

// A file of the kernel's own file systems (proc, sys, debug, trace,
// security, config): regular by its mode, but its size says nothing of what
// a read yields ("/proc/self/pagemap" gives hundreds of gigabytes), so a
// whole-file copy refuses it.
bool is_kernel_file(int descriptor);

enum class EntryKind { unknown, folder, file, link, other };

struct FolderEntry {
  std::string_view name;
  // As the listing tells it, links not followed; unknown where the file
  // system does not say (resolved_kind then asks).
  EntryKind kind = EntryKind::unknown;
  int folder_descriptor = -1;

  // The kind, looked up without following a link when the listing did not
  // say; unknown when the entry cannot be looked at.
  EntryKind resolved_kind() const;
};

struct FolderListing {
  std::error_code error;  // none when every entry was visited
  bool failed_to_open = false;
  bool ok() const { return !error; }
};

// visit answers false to stop early (not an error).
FolderListing list_folder(const std::filesystem::path& folder, const std::function<bool(const FolderEntry&)>& visit);

}  // namespace tovrane::platform
