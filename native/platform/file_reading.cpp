// Whole-file reads and folder listings; rules in file_reading.hpp.
#include "platform/file_reading.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_descriptor.hpp"
#include "platform/large_text.hpp"
#include "platform/os_error.hpp"

namespace tovrane::platform {

// Judges by the file system the descriptor lies on, not by the file's mode or size. When fstatfs
// fails the answer is false, so false can also mean "could not tell".
bool is_kernel_file(int descriptor) {
  struct statfs system;
  if (::fstatfs(descriptor, &system) != 0) return false;
  switch (static_cast<unsigned long>(system.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case 0x62656570UL:  // configfs
      return true;
    default:
      return false;
  }
}

// Bytes already in the string stay in front, and the limit counts only what this call appends,
// measured from start. After a read error the part read so far stays in the string.
std::error_code read_open_file(int descriptor, std::string& bytes, std::size_t limit, std::size_t size_hint) {
  const std::size_t start = bytes.size();
  // The hint is capped by the limit, so a huge reported size cannot reserve more than the caller
  // allows; it never decides how much is read.
  if (size_hint > 0) reserve_large_text(bytes, start + std::min(size_hint, limit));
  // Whole blocks are asked for (some system files refuse other sizes);
  // what comes past the limit is not kept.
  char buffer[1 << 16];
  while (true) {
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    // Only a read of zero bytes means success, so a file of exactly limit bytes takes one more
    // read to prove that nothing follows.
    if (count == 0) return {};
    // Cannot wrap below zero, since no more than room is ever appended. With a limit of 10 and a
    // 200000-byte file, the first read brings 65536 bytes, room is 10, ten bytes are kept and
    // EFBIG is returned.
    const std::size_t room = limit - (bytes.size() - start);
    if (static_cast<std::size_t>(count) > room) {
      bytes.append(buffer, room);
      return std::error_code(EFBIG, std::generic_category());
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
}

FileRead read_file(const std::filesystem::path& path, std::size_t limit) {
  FileRead read;
  // Non-blocking, so that naming a FIFO or a device cannot hang the open;
  // only a regular file is then read (a folder keeps its EISDIR).
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) {
    read.error = last_os_error();
    read.failed_to_open = true;
    return read;
  }
  struct stat status;
  if (::fstat(file.get(), &status) != 0) {
    read.error = last_os_error();
    return read;
  }
  if (S_ISDIR(status.st_mode)) {
    read.error = std::error_code(EISDIR, std::generic_category());
    return read;
  }
  if (!S_ISREG(status.st_mode)) {
    read.error = std::error_code(EINVAL, std::generic_category());
    read.not_regular_file = true;
    return read;
  }
  // The size from fstat is only a hint: a proc file that reports 0 is still read to its end.
  read.error = read_open_file(file.get(), read.bytes, limit, static_cast<std::size_t>(status.st_size));
  read.too_large = read.error == std::errc::file_too_large;
  return read;
}

namespace {

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISLNK(mode)) return EntryKind::link;
  return EntryKind::other;
}

EntryKind kind_of_type(unsigned char type) {
  switch (type) {
    case DT_DIR:
      return EntryKind::folder;
    case DT_REG:
      return EntryKind::file;
    case DT_LNK:
      return EntryKind::link;
    // Kept apart from the default because only unknown makes resolved_kind ask the system; a FIFO
    // or socket is already known to be other.
    case DT_UNKNOWN:
      return EntryKind::unknown;
    default:
      return EntryKind::other;
  }
}

}  // namespace

EntryKind FolderEntry::resolved_kind() const {
  if (kind != EntryKind::unknown) return kind;
  // The name is a readdir name, so it ends in a NUL the view leaves out.
  struct stat status;
  // Looks the name up relative to the listing's open descriptor, so it works only while
  // list_folder is still running: closedir closes that descriptor.
  if (::fstatat(folder_descriptor, name.data(), &status, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::unknown;
  return kind_of_mode(status.st_mode);
}

FolderListing list_folder(const std::filesystem::path& folder, const std::function<bool(const FolderEntry&)>& visit) {
  FolderListing listing;
  DIR* stream = ::opendir(folder.c_str());
  if (stream == nullptr) {
    listing.error = last_os_error();
    listing.failed_to_open = true;
    return listing;
  }
  const int descriptor = ::dirfd(stream);
  while (true) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end.
    // Clearing it each round keeps a value left by visit from passing for a read error.
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) listing.error = last_os_error();
      break;
    }
    // The view points into readdir's own entry, which the next readdir may overwrite, so a visitor
    // that keeps the name must copy it.
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!visit(FolderEntry{name, kind_of_type(entry->d_type), descriptor})) break;
  }
  ::closedir(stream);
  return listing;
}

}  // namespace tovrane::platform
