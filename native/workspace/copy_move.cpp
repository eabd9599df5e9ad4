// Copy and move; rules in copy_move.hpp.
#include "workspace/copy_move.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/file_operations.hpp"
#include "platform/file_reading.hpp"
#include "platform/os_error.hpp"
#include "platform/path_text.hpp"

namespace tovrane::workspace {

namespace {

using platform::os_error_text;

// Reads errno when called, so it has to run before another system call can replace the value.
// Paths that must close or unlink first keep the number in a local and format that instead.
std::string errno_text() { return os_error_text(errno); }

// False for every lstat failure, not only for a missing item: a target in a missing folder, or an
// empty one, passes here and is refused by a later step with its own message.
bool exists_without_following(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

std::string exists_text(const std::string& target) { return "A file or folder already exists at " + target; }

// Every component must exist, because realpath resolves the whole path on disk. It allocates the
// buffer itself when given null, hence the free. The error is the bare system text, for callers to
// prefix.
Result<std::string> canonical(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return make_error(errno_text());
  std::string text(resolved);
  std::free(resolved);
  return text;
}

// Equal paths count as a match. Comparing components keeps /t/ab from matching /t/a, and the size
// test comes first because std::equal would otherwise read past the end of a shorter path.
bool starts_with_components(const std::string& path, const std::string& prefix) {
  auto path_parts = platform::path_components(path);
  auto prefix_parts = platform::path_components(prefix);
  return prefix_parts.size() <= path_parts.size() &&
         std::equal(prefix_parts.begin(), prefix_parts.end(), path_parts.begin());
}

// Checks that the folder source may go to target; the texts name the
// command's verb ("copied" or "moved") and its resolve message.
Result<void> check_folder_destination(const std::string& canonical_source, const std::string& target,
                                      std::string_view verb) {
  // The target does not exist yet, so realpath could not resolve it; its parent stands in for it.
  // With source /t/a and target /t/link-to-a/b, the parent resolves to /t/a, which matches the
  // source and is refused.
  auto parent = platform::parent_path_text(target);
  if (!parent) return make_error("The selected destination is invalid");
  auto canonical_parent = canonical(*parent);
  if (!canonical_parent.ok()) return make_error("Failed to resolve destination: " + canonical_parent.error());
  if (starts_with_components(*canonical_parent, canonical_source))
    return make_error("A folder cannot be " + std::string(verb) + " inside itself");
  return {};
}

// Copies one regular file's data, mode and modification time to a path
// that must not exist yet. A partly written copy is removed.
Result<void> copy_file_contents(const std::string& source, const std::string& target) {
  // Non-blocking, so a pipe or device in a tree cannot stall the copy; only
  // regular files are copied, and none of the kernel's (their size says
  // nothing of what a read yields).
  int input = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (input < 0) return make_error(errno_text());
  struct stat status;
  // Judges the opened descriptor rather than the path, so the file checked is the one that is
  // read. Zero means a regular file that may be copied; folders, pipes and devices give ENOTSUP.
  int inspect_error = ::fstat(input, &status) != 0                                  ? errno
                      : S_ISREG(status.st_mode) && !platform::is_kernel_file(input) ? 0
                                                                                    : ENOTSUP;
  if (inspect_error != 0) {
    ::close(input);
    return make_error(os_error_text(inspect_error));
  }
  // O_EXCL makes this fail with EEXIST if the target has appeared meanwhile. A read-only mode such
  // as 0400 does not hinder the writes below, since access is settled when the file is opened.
  int output = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, status.st_mode & 07777);
  if (output < 0) {
    // Saved before close, which may change errno. Nothing is unlinked here, because whatever is at
    // the target was not created by this call.
    int error = errno;
    ::close(input);
    return make_error(os_error_text(error));
  }
  // For use only once output has been created, so the unlink removes this call's own file. The
  // error arrives by value, which keeps it intact through the close and unlink calls.
  auto fail = [&](int error) -> Result<void> {
    ::close(input);
    ::close(output);
    ::unlink(target.c_str());
    return make_error(os_error_text(error));
  };
  bool use_plain_copy = false;
  while (true) {
    ssize_t moved = 0;
    if (!use_plain_copy) {
      // Null offsets make the kernel advance both descriptors' positions. If a later round has to
      // switch to read and write, it therefore goes on where this one stopped. Each call moves at
      // most 1 GiB, and zero means end of file.
      moved = ::copy_file_range(input, nullptr, output, nullptr, 1 << 30, 0);
      if (moved < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        use_plain_copy = true;
        continue;
      }
    } else {
      char buffer[1 << 16];
      moved = ::read(input, buffer, sizeof buffer);
      // A write may take less than it was offered: of 65536 bytes it may accept 40000, and the
      // next round offers the remaining 25536. An interrupted write is retried from the same
      // offset.
      for (ssize_t written = 0; moved > 0 && written < moved;) {
        ssize_t step = ::write(output, buffer + written, static_cast<std::size_t>(moved - written));
        if (step < 0) {
          if (errno == EINTR) continue;
          return fail(errno);
        }
        written += step;
      }
    }
    if (moved < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (moved == 0) break;
  }
  // The creation mode was cut by the umask; the copy carries the source's.
  if (::fchmod(output, status.st_mode & 07777) != 0) return fail(errno);
  // Set after the last write, since writing would move the modification time again. futimens
  // expects access time first, then modification time.
  timespec times[2] = {status.st_atim, status.st_mtim};
  if (::futimens(output, times) != 0) return fail(errno);
  ::close(input);
  // A delayed write error can surface only at close, so a failure here still discards the copy.
  // The fail helper is no use now, as both descriptors have already been closed.
  if (::close(output) != 0) {
    int error = errno;
    ::unlink(target.c_str());
    return make_error(os_error_text(error));
  }
  return {};
}

// Recreates the link at source (already known to be one) at target.
// top_level selects the message of an unreadable stored target.
Result<void> copy_link(const std::string& source, const std::string& target, bool top_level) {
  std::error_code error;
  std::filesystem::path stored = std::filesystem::read_symlink(source, error);
  if (error) {
    return make_error(top_level ? "Failed to read symbolic link " + source + ": " + os_error_text(error)
                                : "Failed to read symbolic link: " + os_error_text(error));
  }
  struct stat followed;
  // This stat follows the link, so a dangling one is refused before anything is created. Beyond
  // that, the result only chooses between the folder and file wording below.
  if (::stat(source.c_str(), &followed) != 0)
    return make_error("Failed to inspect symbolic link target: " + errno_text());
  // The stored text is written unchanged, so a relative link resolves from its new place. symlink
  // fails if the target exists and so replaces nothing.
  if (::symlink(stored.c_str(), target.c_str()) != 0) {
    return make_error((S_ISDIR(followed.st_mode) ? "Failed to copy directory symbolic link: "
                                                 : "Failed to copy file symbolic link: ") +
                      errno_text());
  }
  return {};
}

// Expects target to exist already. Each subfolder is created before its pair is pushed, so a
// popped pair has a destination ready to fill. An explicit stack keeps deep trees from exhausting
// the call stack.
Result<void> copy_folder_tree(const std::string& source, const std::string& target) {
  std::vector<std::pair<std::string, std::string>> pending{{source, target}};
  while (!pending.empty()) {
    // Named members, not a structured binding: the listing's lambda uses them.
    const std::string from = std::move(pending.back().first);
    // Both strings are moved out before the pop, because the callback pushes to pending, which may
    // reallocate and would invalidate references into it.
    const std::string to = std::move(pending.back().second);
    pending.pop_back();
    Result<void> outcome;
    const platform::FolderListing listing = platform::list_folder(from, [&](const platform::FolderEntry& entry) {
      std::string_view name = entry.name;
      std::string child = platform::join_path_text(from, name);
      std::string destination = platform::join_path_text(to, name);
      struct stat status;
      // lstat keeps a link to a folder in the link branch; following it would copy the folder's
      // contents and could loop.
      if (::lstat(child.c_str(), &status) != 0) {
        outcome = make_error("Failed to inspect " + child + ": " + errno_text());
      } else if (S_ISLNK(status.st_mode)) {
        outcome = copy_link(child, destination, false);
      } else if (S_ISDIR(status.st_mode)) {
        if (::mkdir(destination.c_str(), 0777) != 0)
          outcome = make_error("Failed to create " + destination + ": " + errno_text());
        else
          pending.emplace_back(std::move(child), std::move(destination));
      } else if (auto copied = copy_file_contents(child, destination); !copied.ok()) {
        outcome = make_error("Failed to copy " + child + ": " + copied.error());
      }
      // Returning false ends the listing at the first failed entry. That entry's own error is then
      // returned ahead of the general listing error below.
      return outcome.ok();
    });
    if (listing.failed_to_open) return make_error("Failed to read " + from + ": " + os_error_text(listing.error));
    if (!outcome.ok()) return outcome;
    if (!listing.ok()) return make_error("Failed to read folder entry: " + os_error_text(listing.error));
  }
  return {};
}

}  // namespace

Result<void> copy_or_move_entry(const std::string& source, const std::string& target) {
  if (exists_without_following(target)) return make_error(exists_text(target));
  struct stat status;
  if (::lstat(source.c_str(), &status) != 0) return make_error("Failed to inspect " + source + ": " + errno_text());
  if (S_ISLNK(status.st_mode)) return copy_link(source, target, true);
  if (S_ISDIR(status.st_mode)) {
    auto canonical_source = canonical(source);
    if (!canonical_source.ok()) return make_error("Failed to resolve " + source + ": " + canonical_source.error());
    // Has to precede mkdir: if /t/a were copied to /t/a/b, the walk would find b inside its own
    // source and keep descending into the copy.
    TRY_VOID(check_folder_destination(*canonical_source, target, "copied"));
    if (::mkdir(target.c_str(), 0777) != 0) return make_error("Failed to create " + target + ": " + errno_text());
    return copy_folder_tree(source, target);
  }
  if (auto copied = copy_file_contents(source, target); !copied.ok())
    return make_error("Failed to copy " + source + ": " + copied.error());
  return {};
}

Result<void> move_item_body(const std::string& source, const std::string& target) {
  if (exists_without_following(target)) return make_error(exists_text(target));
  struct stat followed;
  // Follows links, unlike the copy, so moving a link to a folder into that same folder is refused
  // too. If stat fails, the check is skipped and the rename reports the problem.
  if (::stat(source.c_str(), &followed) == 0 && S_ISDIR(followed.st_mode)) {
    auto canonical_source = canonical(source);
    if (!canonical_source.ok()) return make_error("Failed to resolve source: " + canonical_source.error());
    TRY_VOID(check_folder_destination(*canonical_source, target, "moved"));
  }
  std::error_code renamed = platform::rename_no_replace(source, target);
  if (!renamed) return {};
  // Reached when an item appeared at the target after the first check; it gets the same message as
  // an early refusal.
  if (renamed.value() == EEXIST) return make_error(exists_text(target));
  if (renamed.value() != EXDEV) return make_error("Failed to move: " + os_error_text(renamed));

  // Only EXDEV gets this far. A failed copy returns here, before any removal, so the source stays
  // whole.
  TRY_VOID(copy_or_move_entry(source, target));
  struct stat own;
  // Judged without following, so a link to a folder goes to unlink like a file.
  bool source_is_folder = ::lstat(source.c_str(), &own) == 0 && S_ISDIR(own.st_mode);
  std::error_code removed;
  if (source_is_folder)
    std::filesystem::remove_all(source, removed);
  else if (::unlink(source.c_str()) != 0)
    removed = platform::last_os_error();
  // The finished copy is kept, so the item may now exist in both places, and the source may be
  // partly removed if it was a folder.
  if (removed)
    return make_error("The item was copied, but the original could not be removed: " + os_error_text(removed));
  return {};
}

}  // namespace tovrane::workspace
