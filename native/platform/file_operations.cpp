// File operations; the rules are in file_operations.hpp.
#include "platform/file_operations.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/file_reading.hpp"
#include "platform/os_error.hpp"

extern char** environ;

namespace tovrane::platform {

namespace {

std::error_code error_of(int number) { return std::error_code(number, std::system_category()); }

bool exists_without_following(const std::filesystem::path& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

// A hard link fails atomically when the target exists; folders cannot be
// linked, so they get a last look before the rename (a race there is as
// narrow as it can be made).
std::error_code rename_no_replace_without_flag(const std::filesystem::path& source,
                                               const std::filesystem::path& target) {
  struct stat source_status;
  if (::lstat(source.c_str(), &source_status) != 0) return last_os_error();
  if (!S_ISDIR(source_status.st_mode)) {
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), 0) == 0) {
      if (::unlink(source.c_str()) == 0) return {};
      std::error_code failure = last_os_error();
      ::unlink(target.c_str());
      return failure;
    }
    int link_error = errno;
    if (link_error == EEXIST) return error_of(EEXIST);
    if (link_error != EPERM && link_error != ENOTSUP && link_error != EOPNOTSUPP && link_error != EMLINK)
      return error_of(link_error);
  }
  if (exists_without_following(target)) return error_of(EEXIST);
  if (::rename(source.c_str(), target.c_str()) != 0) return last_os_error();
  return {};
}

namespace {

constexpr std::string_view temporary_marker = ".tmp-";
constexpr std::size_t random_suffix_length = 10;

std::string random_suffix() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix(random_suffix_length, 'x');
  for (char& c : suffix) c = digits[generator() % (sizeof digits - 1)];
  return suffix;
}

// ".{name}.tmp-{pid}-{random}": the writer's process id lets a later run
// tell a file a killed writer left from one being written right now. A
// name near the longest a folder holds (255 bytes) is cut, between two
// characters, to leave room for the rest: the temporary of any file that
// can exist can exist too.
std::string temporary_name(const std::string& base) {
  constexpr std::size_t longest_name = 255;
  std::string rest = std::string(temporary_marker) + std::to_string(::getpid()) + "-" + random_suffix();
  std::size_t kept = std::min(base.size(), longest_name - 1 - rest.size());
  while (kept > 1 && kept < base.size() && (static_cast<unsigned char>(base[kept]) & 0xC0) == 0x80) --kept;
  return "." + base.substr(0, kept) + rest;
}

// The writer's process id when name is one of our temporary names.
std::optional<pid_t> temporary_writer(std::string_view name) {
  auto marker = name.rfind(temporary_marker);
  if (!name.starts_with('.') || marker == std::string_view::npos || marker < 2) return std::nullopt;
  std::string_view rest = name.substr(marker + temporary_marker.size());
  auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 9 || rest.size() - dash - 1 != random_suffix_length)
    return std::nullopt;
  pid_t pid = 0;
  for (char c : rest.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  for (char c : rest.substr(dash + 1))
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return std::nullopt;
  return pid;
}

// A process id names a process of this machine only: on a folder shared
// between machines a fresh temporary may be another computer's write in
// progress. Only one nobody has touched for this long is a leftover.
constexpr std::chrono::minutes leftover_quiet_time{5};

bool quiet_long_enough(const struct stat& status) {
  auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(status.st_mtim.tv_sec));
  return std::chrono::system_clock::now() - modified >= leftover_quiet_time;
}

// Folders this process has already cleared of leftovers.
std::mutex swept_mutex;
std::unordered_set<std::string> swept_folders;

// Follows a chain of links to the path that really receives the contents;
// a dangling link yields the path it names.
std::filesystem::path write_destination(const std::filesystem::path& target) {
  std::filesystem::path current = target;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, error))) return current;
    std::filesystem::path next = std::filesystem::read_symlink(current, error);
    if (error) return current;
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return current;
}

std::error_code write_all(int descriptor, std::string_view contents) {
  while (!contents.empty()) {
    ssize_t written = ::write(descriptor, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

std::error_code rename_no_replace(const std::filesystem::path& source, const std::filesystem::path& target) {
  if (::syscall(SYS_renameat2, AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
  int error = errno;
  if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
    // EINVAL also means "source is an ancestor of target"; the fallback's
    // rename reports that again.
    return rename_no_replace_without_flag(source, target);
  }
  return error_of(error);
}

void remove_leftover_temporaries(const std::filesystem::path& folder) {
  std::vector<std::string> leftovers;
  (void)list_folder(folder, [&](const FolderEntry& entry) {
    auto writer = temporary_writer(entry.name);
    if (writer && *writer != ::getpid() && ::kill(*writer, 0) != 0 && errno == ESRCH)
      leftovers.emplace_back(entry.name);
    return true;
  });
  if (leftovers.empty()) return;
  int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  for (const std::string& name : leftovers) {
    struct stat status;
    if (::fstatat(descriptor, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
        status.st_uid == ::geteuid() && quiet_long_enough(status))
      ::unlinkat(descriptor, name.c_str(), 0);
  }
  ::close(descriptor);
}

std::error_code replace_file_contents(const std::filesystem::path& target, std::string_view contents,
                                      unsigned new_file_mode) {
  std::filesystem::path destination = write_destination(target);
  {
    std::filesystem::path folder = destination.parent_path().empty() ? "." : destination.parent_path();
    std::unique_lock lock(swept_mutex);
    if (swept_folders.insert(folder.native()).second) {
      lock.unlock();
      remove_leftover_temporaries(folder);
    }
  }
  struct stat existing;
  bool exists = ::stat(destination.c_str(), &existing) == 0;
  if (exists) {
    if (S_ISDIR(existing.st_mode)) return error_of(EISDIR);
    if (::faccessat(AT_FDCWD, destination.c_str(), W_OK, AT_EACCESS) != 0) return last_os_error();
  }
  std::filesystem::path folder = destination.parent_path();
  std::string base = destination.filename().native();
  int descriptor = -1;
  std::filesystem::path temporary;
  for (int attempt = 0; attempt < 16 && descriptor < 0; ++attempt) {
    temporary = (folder.empty() ? std::filesystem::path(".") : folder) / temporary_name(base);
    // Never wider than the target from the start: a reader that opens the
    // file while it is written keeps reading whatever mode follows.
    descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : new_file_mode);
    if (descriptor < 0 && errno != EEXIST) return last_os_error();
  }
  if (descriptor < 0) return error_of(EEXIST);

  auto abandon = [&](std::error_code failure) {
    ::close(descriptor);
    ::unlink(temporary.c_str());
    return failure;
  };
  if (exists) {
    // Only possible for files we could have chowned ourselves; a failure
    // leaves our own ownership, as a new file would have.
    [[maybe_unused]] int ignored = ::fchown(descriptor, existing.st_uid, existing.st_gid);
  }
  if (auto failure = write_all(descriptor, contents)) return abandon(failure);
  // The target's own mode (or exactly the one asked for), widened only now
  // that the contents are whole.
  mode_t final_mode = exists ? existing.st_mode & 07777 : new_file_mode;
  if ((exists || new_file_mode != 0666) && ::fchmod(descriptor, final_mode) != 0) return abandon(last_os_error());
  if (::fsync(descriptor) != 0) return abandon(last_os_error());
  if (::close(descriptor) != 0) {
    std::error_code failure = last_os_error();
    ::unlink(temporary.c_str());
    return failure;
  }
  if (::rename(temporary.c_str(), destination.c_str()) != 0) {
    std::error_code failure = last_os_error();
    ::unlink(temporary.c_str());
    return failure;
  }
  return {};
}

std::error_code make_private_folder(const std::filesystem::path& folder) {
  // Missing parents are made private too (the umask may narrow them further).
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
    struct stat status;
    if (::stat(at.c_str(), &status) == 0) break;
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), private_folder_mode) != 0 && errno != EEXIST) return last_os_error();
  struct stat status;
  if (::lstat(folder.c_str(), &status) != 0) return last_os_error();
  if (!S_ISDIR(status.st_mode)) return error_of(ENOTDIR);
  // mkdir's mode went through the umask, and an older folder may be wider.
  if ((status.st_mode & 07777) != private_folder_mode && ::chmod(folder.c_str(), private_folder_mode) != 0)
    return last_os_error();
  return {};
}

std::error_code make_private_tree(const std::filesystem::path& folder) {
  if (std::error_code error = make_private_folder(folder)) return error;
  std::error_code first;
  std::error_code walking;
  for (std::filesystem::recursive_directory_iterator entry(folder, walking), end; !walking && entry != end;
       entry.increment(walking)) {
    struct stat status;
    if (::lstat(entry->path().c_str(), &status) != 0) {
      if (!first) first = last_os_error();
      continue;
    }
    if (S_ISLNK(status.st_mode)) continue;
    mode_t wanted = S_ISDIR(status.st_mode) ? private_folder_mode : (status.st_mode & 0700);
    if ((status.st_mode & 07777) != wanted && ::chmod(entry->path().c_str(), wanted) != 0 && !first)
      first = last_os_error();
  }
  return first ? first : walking;
}

bool is_inside_folder(const std::filesystem::path& path, const std::filesystem::path& folder) {
  if (folder.empty()) return false;
  std::error_code error;
  auto normal = [&error](const std::filesystem::path& p) {
    return (p.is_absolute() ? p : std::filesystem::absolute(p, error)).lexically_normal();
  };
  const auto inner = normal(path);
  const auto outer = normal(folder);
  if (error) return false;
  auto a = inner.begin(), b = outer.begin();
  for (; b != outer.end(); ++a, ++b) {
    if (b->empty() && std::next(b) == outer.end()) break;  // a trailing separator
    if (a == inner.end() || *a != *b) return false;
  }
  return true;
}

std::error_code open_with_default_application(const std::filesystem::path& path) {
  std::error_code absolute_error;
  std::filesystem::path target = path.is_absolute() ? path : std::filesystem::absolute(path, absolute_error);
  if (absolute_error) return absolute_error;
  std::string text = target.native();

  std::vector<std::vector<std::string>> openers = {{"xdg-open", text}, {"gio", "open", text}};
  int last_error = ENOENT;
  for (auto& opener : openers) {
    std::vector<char*> arguments;
    for (auto& argument : opener) arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    pid_t child = 0;
    // The opener keeps none of our descriptors beyond the standard three.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    int error = ::posix_spawnp(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error == 0) {
      // Nothing waits for the opener's outcome; this only keeps it from
      // lingering as a zombie.
      std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
      return {};
    }
    last_error = error;
    if (error != ENOENT) break;
  }
  return error_of(last_error);
}

}  // namespace tovrane::platform
