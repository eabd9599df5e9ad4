// The file service ("fs"): exists, read and write text and bytes, list a
// folder, create a folder, remove, rename, copy and stat, every path within
// the configuration's file-system scope (checked on the normalised absolute
// path, both paths for rename and copy). Work runs on the blocking pool.
// Texts must be UTF-8; bytes travel as arrays of 0..255.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include "platform/file_descriptor.hpp"
#include "platform/file_operations.hpp"
#include "platform/file_reading.hpp"
#include "shell/scope.hpp"
#include "shell/services/services.hpp"
#include "text/utf8.hpp"

namespace tovrane::shell::services {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view only_regular = "Only regular files can be read.";

// Whole-file reads answer the page in one message; a file past this could
// not be held there, and one of the system's that never ends stops here.
constexpr std::size_t whole_read_limit = 256 << 20;

// The path in the text is the one the caller was working on, so a page sees which file failed:
// "Failed to read `/a/b`: Is a directory".
std::string failure(std::string_view action, const fs::path& path, const std::error_code& error) {
  return "Failed to " + std::string(action) + " `" + path.string() + "`: " + error.message();
}

// Takes a raw errno value. The generic category maps those numbers to their texts, and the
// overload above then builds the sentence.
std::string failure(std::string_view action, const fs::path& path, int error_number) {
  return failure(action, path, std::error_code(error_number, std::generic_category()));
}

// Both page reads go through here. An error from the folder check is dropped on purpose: a missing
// path counts as no folder, and the read that follows reports the real reason.
Result<std::string> read_all(const fs::path& path) {
  std::error_code error;
  if (fs::is_directory(path, error)) return make_error(failure("read", path, EISDIR));
  platform::FileRead read = platform::read_file(path, whole_read_limit);
  if (read.not_regular_file) return make_error("Failed to read `" + path.string() + "`: " + std::string(only_regular));
  if (!read.ok()) return make_error(failure("read", path, read.error));
  // The explicit move matters because a member of a local is not moved implicitly on return;
  // without it the whole file would be copied.
  return std::move(read.bytes);
}

// Inside the application's own data folder, new files and folders are its
// user's only.
bool is_private(ShellCore& shell, const fs::path& path) {
  return platform::is_inside_folder(path, shell.app().folders().data);
}

// A whole-file write replaces the file at once, so a failure part-way never
// leaves it truncated; an append writes in place.
Result<void> write_all(ShellCore& shell, const fs::path& path, std::string_view bytes, bool append) {
  // In the append branch the mode counts only when open creates the file, and the umask still
  // narrows it: 0666 under umask 022 gives 0644. An existing file keeps its mode.
  const unsigned new_file_mode = is_private(shell, path) ? platform::private_file_mode : 0666;
  if (!append) {
    if (auto error = platform::replace_file_contents(path, bytes, new_file_mode))
      return make_error(failure("write", path, error));
    return {};
  }
  // O_APPEND places each write at the current end of the file, even when another process has
  // extended it meanwhile.
  platform::FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, new_file_mode));
  if (file.get() < 0) return make_error(failure("write", path, errno));
  // A write may take fewer bytes than offered. With 10 bytes, if the first call takes 4, the next
  // starts at offset 4 with 6 left. Empty input skips the loop, yet the file has been created.
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t count = ::write(file.get(), bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    // Bytes appended by earlier rounds stay in the file; only the error is reported.
    if (count < 0) return make_error(failure("write", path, errno));
    written += static_cast<std::size_t>(count);
  }
  return {};
}

// One row of read_dir's answer. The flags can overlap, since is_directory and is_file follow a
// link: a link to a folder sets is_symlink and is_directory, a dangling link only is_symlink.
struct DirectoryEntry {
  std::string name;
  std::string path;
  bool is_directory = false;
  bool is_file = false;
  bool is_symlink = false;
  static constexpr std::string_view record_name = "DirEntry";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(DirectoryEntry, (), (name, path, is_directory, is_file, is_symlink))

struct FileInfo {
  bool is_file = false;
  bool is_directory = false;
  bool is_symlink = false;
  records::u64 size = 0;
  std::optional<records::u64> mtime;  // Unix milliseconds
  static constexpr std::string_view record_name = "FileInfo";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(FileInfo, (), (is_file, is_directory, is_symlink, size, mtime))

Result<bool> exists(fs::path path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// The check needs the complete contents, so it runs after the read; one invalid sequence refuses
// the whole file, and read_file remains for such data.
Result<std::string> read_text_file(fs::path path) {
  auto bytes = TRY(read_all(path));
  if (!text::is_valid_utf8(bytes))
    return make_error("Failed to read `" + path.string() + "`: the file is not valid UTF-8");
  return bytes;
}

// Answered as an array of numbers written straight to JSON text: a large
// file does not become a value per byte first.
Result<std::vector<std::uint8_t>> read_file(fs::path path) {
  auto bytes = TRY(read_all(path));
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

Result<void> write_text_file(ShellCore& shell, fs::path path, std::string contents, std::optional<bool> append) {
  return write_all(shell, path, contents, append.value_or(false));
}

Result<void> write_file(ShellCore& shell, fs::path path, std::vector<std::uint8_t> contents,
                        std::optional<bool> append) {
  // The view borrows the parameter's memory, which lives until write_all returns, so the bytes are
  // not copied again.
  std::string_view bytes(reinterpret_cast<const char*>(contents.data()), contents.size());
  return write_all(shell, path, bytes, append.value_or(false));
}

Result<std::vector<DirectoryEntry>> read_dir(fs::path path) {
  std::error_code error;
  std::vector<DirectoryEntry> entries;
  // Lists one level, without "." and "..", in whatever order the system gives. A failed step may
  // also turn the iterator into the end, so the error is tested again after the loop, and a
  // part-way failure discards the rows gathered.
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    DirectoryEntry entry;
    entry.name = it->path().filename().string();
    entry.path = it->path().string();
    // An entry deleted between listing and query keeps its row with the flags false, instead of
    // failing the whole listing.
    std::error_code ignored;
    entry.is_symlink = it->is_symlink(ignored);
    entry.is_directory = it->is_directory(ignored);
    entry.is_file = it->is_regular_file(ignored);
    entries.push_back(std::move(entry));
  }
  if (error) return make_error(failure("read the folder", path, error));
  return entries;
}

// In the private case the two checks before make_private_folder give a non-recursive call the same
// answers as the plain branch: an existing name or a missing parent is an error.
Result<void> make_folder(ShellCore& shell, fs::path path, std::optional<bool> recursive) {
  std::error_code error;
  if (is_private(shell, path)) {
    std::error_code ignored;
    if (!recursive.value_or(false) && fs::exists(fs::symlink_status(path, ignored)))
      error = std::make_error_code(std::errc::file_exists);
    else if (!recursive.value_or(false) && !fs::is_directory(path.parent_path(), ignored))
      error = std::make_error_code(std::errc::no_such_file_or_directory);
    else
      error = platform::make_private_folder(path);
  } else if (recursive.value_or(false)) {
    // An existing folder is no error here, so a recursive call can be repeated.
    fs::create_directories(path, error);
  } else if (!fs::create_directory(path, error) && !error) {
    // create_directory returns false without an error when the folder already exists; this turns
    // that into a failure the page can see.
    error = std::make_error_code(std::errc::file_exists);
  }
  if (error) return make_error(failure("create the folder", path, error));
  return {};
}

Result<void> remove_path(fs::path path, std::optional<bool> recursive) {
  std::error_code error;
  if (recursive.value_or(false)) {
    // remove_all returns how many items it deleted, and 0 without an error means nothing was
    // there. A link is removed itself, and its target stays.
    if (fs::remove_all(path, error) == 0 && !error) error = std::make_error_code(std::errc::no_such_file_or_directory);
  } else if (!fs::remove(path, error) && !error) {
    // As above, false without an error means a missing path. A folder that still has entries sets
    // the error itself.
    error = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (error) return make_error(failure("remove", path, error));
  return {};
}

Result<void> rename_path(fs::path from, fs::path to) {
  std::error_code error;
  // An existing target file is replaced. A rename cannot cross file systems; that comes back as an
  // error, with no fallback to copying.
  fs::rename(from, to, error);
  if (error) return make_error(failure("rename", from, error));
  return {};
}

Result<void> copy_file(fs::path from, fs::path to) {
  // A pipe would stall the copy and a kernel file never ends: only regular
  // files of a real file system are copied.
  {
    // O_NONBLOCK lets the open of a pipe without a writer return at once; otherwise it would wait
    // here before the type could be checked.
    platform::FileDescriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (source.get() < 0) return make_error(failure("copy", from, errno));
    struct stat status;
    if (::fstat(source.get(), &status) != 0) return make_error(failure("copy", from, errno));
    // Kernel files can report themselves as regular, so the mode test alone would let them
    // through.
    if (!S_ISREG(status.st_mode) || platform::is_kernel_file(source.get()))
      return make_error("Failed to copy `" + from.string() + "`: Only regular files can be copied.");
  }
  std::error_code error;
  // Without overwrite_existing, a target that already exists would be an error.
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  if (error) return make_error(failure("copy", from, error));
  return {};
}

Result<FileInfo> file_info(fs::path path) {
  std::error_code error;
  // Looks at the link itself, so a missing path fails here while a dangling link passes.
  auto link = fs::symlink_status(path, error);
  if (error) return make_error(failure("read the metadata of", path, error));
  // An error from following the link is not reported: a dangling link answers with is_symlink
  // true, the other flags false, size 0 and no mtime.
  auto target = fs::status(path, error);
  FileInfo info;
  info.is_symlink = fs::is_symlink(link);
  info.is_directory = fs::is_directory(target);
  info.is_file = fs::is_regular_file(target);
  if (info.is_file) info.size = fs::file_size(path, error);
  struct stat attributes {};
  // Times before 1970 leave mtime empty, since a negative value would wrap in the unsigned type. 5
  // s and 250000000 ns give 5 * 1000 + 250 = 5250.
  if (::stat(path.c_str(), &attributes) == 0 && attributes.st_mtim.tv_sec >= 0)
    info.mtime = static_cast<records::u64>(attributes.st_mtim.tv_sec) * 1000 +
                 static_cast<records::u64>(attributes.st_mtim.tv_nsec / 1000000);
  return info;
}

}  // namespace

// Each argument list must follow its function's parameter order, with shell_handle standing where
// the function takes the ShellCore.
void add_fs_service(ServiceTable& table) {
  using commands::arg;
  const auto path = file_path("path");
  const auto append = arg<std::optional<bool>>("append");
  const auto recursive = arg<std::optional<bool>>("recursive");
  table.add_blocking("fs", "exists", exists, path);
  table.add_blocking("fs", "read_text_file", read_text_file, path);
  table.add_blocking("fs", "read_file", read_file, path);
  table.add_blocking("fs", "write_text_file", write_text_file, shell_handle, path, arg<std::string>("contents"),
                     append);
  table.add_blocking("fs", "write_file", write_file, shell_handle, path, arg<std::vector<std::uint8_t>>("contents"),
                     append);
  table.add_blocking("fs", "read_dir", read_dir, path);
  table.add_blocking("fs", "mkdir", make_folder, shell_handle, path, recursive);
  table.add_blocking("fs", "remove", remove_path, path, recursive);
  table.add_blocking("fs", "rename", rename_path, file_path("oldPath"), file_path("newPath"));
  table.add_blocking("fs", "copy_file", copy_file, file_path("fromPath"), file_path("toPath"));
  table.add_blocking("fs", "stat", file_info, path);
}

}  // namespace tovrane::shell::services
