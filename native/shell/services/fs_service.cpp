// The file service ("fs"): exists, read and write text and bytes, list a
// folder, create a folder, remove, rename, copy and stat, every path within
// the configuration's file-system scope (checked on the normalised absolute
// path, both paths for rename and copy). Work runs on the blocking pool.
// Texts must be UTF-8; bytes travel as arrays of 0..255.
#include <sys/stat.h>

#include <fstream>
#include <system_error>

#include "platform/file_operations.hpp"
#include "platform/file_reading.hpp"
#include "shell/scope.hpp"
#include "shell/services/service_support.hpp"
#include "shell/services/services.hpp"
#include "text/utf8.hpp"

namespace tovrane::shell::services {

namespace {

namespace fs = std::filesystem;

std::string failure(std::string_view action, const fs::path& path, const std::error_code& error) {
  return "Failed to " + std::string(action) + " `" + path.string() + "`: " + error.message();
}

std::string failure(std::string_view action, const fs::path& path, int error_number) {
  return failure(action, path, std::error_code(error_number, std::generic_category()));
}

Result<fs::path> scoped(ServiceCall& call, std::string_view key) {
  auto path = TRY(argument<std::string>(call, key));
  return check_file_scope(call.shell->configuration(), path);
}

Result<std::string> read_all(const fs::path& path) {
  std::error_code error;
  if (fs::is_directory(path, error)) return make_error(failure("read", path, EISDIR));
  platform::FileRead read = platform::read_file(path);
  if (!read.ok()) return make_error(failure("read", path, read.error));
  return std::move(read.bytes);
}

// A whole-file write replaces the file at once, so a failure part-way never
// leaves it truncated; an append writes in place.
Result<void> write_all(const fs::path& path, std::string_view bytes, bool append) {
  if (!append) {
    if (auto error = platform::replace_file_contents(path, bytes)) return make_error(failure("write", path, error));
    return {};
  }
  std::ofstream file(path, std::ios::binary | std::ios::app);
  if (!file) return make_error(failure("write", path, errno));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.flush();
  if (!file) return make_error(failure("write", path, errno));
  return {};
}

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

Result<records::Value> run(ServiceCall& call) {
  const std::string& command = call.command;
  std::error_code error;
  if (command == "exists") {
    auto path = TRY(scoped(call, "path"));
    bool exists = fs::exists(fs::symlink_status(path, error));
    return records::Value(exists);
  }
  if (command == "read_text_file") {
    auto path = TRY(scoped(call, "path"));
    auto bytes = TRY(read_all(path));
    if (!text::is_valid_utf8(bytes))
      return make_error("Failed to read `" + path.string() + "`: the file is not valid UTF-8");
    return records::Value(std::move(bytes));
  }
  if (command == "write_text_file") {
    auto path = TRY(scoped(call, "path"));
    auto contents = TRY(argument<std::string>(call, "contents"));
    auto append = TRY(argument<std::optional<bool>>(call, "append"));
    TRY_VOID(write_all(path, contents, append.value_or(false)));
    return records::Value();
  }
  if (command == "write_file") {
    auto path = TRY(scoped(call, "path"));
    auto contents = TRY(argument<std::vector<std::uint8_t>>(call, "contents"));
    auto append = TRY(argument<std::optional<bool>>(call, "append"));
    std::string_view bytes(reinterpret_cast<const char*>(contents.data()), contents.size());
    TRY_VOID(write_all(path, bytes, append.value_or(false)));
    return records::Value();
  }
  if (command == "read_dir") {
    auto path = TRY(scoped(call, "path"));
    std::vector<DirectoryEntry> entries;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
      DirectoryEntry entry;
      entry.name = it->path().filename().string();
      entry.path = it->path().string();
      std::error_code ignored;
      entry.is_symlink = it->is_symlink(ignored);
      entry.is_directory = it->is_directory(ignored);
      entry.is_file = it->is_regular_file(ignored);
      entries.push_back(std::move(entry));
    }
    if (error) return make_error(failure("read the folder", path, error));
    return TRY(records::to_value(entries));
  }
  if (command == "mkdir") {
    auto path = TRY(scoped(call, "path"));
    auto recursive = TRY(argument<std::optional<bool>>(call, "recursive"));
    if (recursive.value_or(false)) {
      fs::create_directories(path, error);
    } else if (!fs::create_directory(path, error) && !error) {
      error = std::make_error_code(std::errc::file_exists);
    }
    if (error) return make_error(failure("create the folder", path, error));
    return records::Value();
  }
  if (command == "remove") {
    auto path = TRY(scoped(call, "path"));
    auto recursive = TRY(argument<std::optional<bool>>(call, "recursive"));
    if (recursive.value_or(false)) {
      if (fs::remove_all(path, error) == 0 && !error)
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    } else if (!fs::remove(path, error) && !error) {
      error = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (error) return make_error(failure("remove", path, error));
    return records::Value();
  }
  if (command == "rename") {
    auto from = TRY(scoped(call, "oldPath"));
    auto to = TRY(scoped(call, "newPath"));
    fs::rename(from, to, error);
    if (error) return make_error(failure("rename", from, error));
    return records::Value();
  }
  if (command == "copy_file") {
    auto from = TRY(scoped(call, "fromPath"));
    auto to = TRY(scoped(call, "toPath"));
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) return make_error(failure("copy", from, error));
    return records::Value();
  }
  if (command == "stat") {
    auto path = TRY(scoped(call, "path"));
    auto link = fs::symlink_status(path, error);
    if (error) return make_error(failure("read the metadata of", path, error));
    auto target = fs::status(path, error);
    FileInfo info;
    info.is_symlink = fs::is_symlink(link);
    info.is_directory = fs::is_directory(target);
    info.is_file = fs::is_regular_file(target);
    if (info.is_file) info.size = fs::file_size(path, error);
    struct stat attributes {};
    if (::stat(path.c_str(), &attributes) == 0 && attributes.st_mtim.tv_sec >= 0)
      info.mtime = static_cast<records::u64>(attributes.st_mtim.tv_sec) * 1000 +
                   static_cast<records::u64>(attributes.st_mtim.tv_nsec / 1000000);
    return TRY(records::to_value(info));
  }
  return make_error(not_allowed(call.module, call.command));
}

// Answered as an array of numbers written straight to JSON text: a large
// file does not become a value per byte first.
Result<std::vector<std::uint8_t>> read_bytes(ServiceCall& call) {
  auto path = TRY(scoped(call, "path"));
  auto bytes = TRY(read_all(path));
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

void add_fs_service(ShellCore& shell) {
  shell.add_service("fs", [](ServiceCall&& call) {
    if (call.command == "read_file") return answer_in_background(std::move(call), read_bytes);
    answer_in_background(std::move(call), run);
  });
}

}  // namespace tovrane::shell::services
