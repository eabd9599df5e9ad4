// The path service ("path"): the application's folders and the home folder,
// and path text operations (join, dirname, basename, extname, normalize,
// resolve, is_absolute, sep). Folders the start-up could not resolve answer
// an error instead of an empty path.
#include <cstdlib>
#include <filesystem>

#include "shell/scope.hpp"
#include "shell/services/services.hpp"

namespace tovrane::shell::services {

namespace {

namespace fs = std::filesystem;

// An empty path means the folder was not resolved; what only fills the error text, as in "The
// resource folder is unknown."
Result<std::string> folder(const fs::path& path, std::string_view what) {
  if (path.empty()) return make_error("The " + std::string(what) + " folder is unknown.");
  return path.string();
}

// HOME is read on each call, and an unset and an empty variable give the same error.
Result<std::string> home() {
  const char* value = std::getenv("HOME");
  if (!value || !*value) return make_error("The home folder is unknown.");
  return std::string(value);
}

// The handler keeps the member pointer, not a path, so the folder is read from the shell when a
// call arrives. what is captured as a view, so its text must live as long as the handler; string
// literals do.
auto folder_of(fs::path commands::AppFolders::*member, std::string_view what) {
  return [member, what](ShellCore& shell) { return folder(shell.app().folders().*member, what); };
}

// An absolute part discards what came before it: "/a", "b", "/c" gives "/c". An empty list gives
// an empty text.
std::string joined(const std::vector<records::PathText>& parts) {
  fs::path path;
  for (const std::string& part : parts) path /= part;
  return path.string();
}

// Trailing separators do not count, except a lone "/".
std::string without_trailing_separators(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Separators are stripped first because parent_path of "/a/b/" would be "/a/b" rather than "/a". A
// bare name such as "a" has no parent and is an error, while "/" is its own parent.
Result<std::string> dirname(std::string path) {
  auto parent = fs::path(without_trailing_separators(path)).parent_path();
  if (parent.empty()) return make_error("path `" + path + "` has no parent folder");
  return parent.string();
}

Result<std::string> basename(std::string path, std::optional<std::string> extension) {
  std::string name = fs::path(without_trailing_separators(path)).filename().string();
  // The name must be longer than the extension, so "b.txt" without ".txt" is "b", but a file named
  // just ".txt" keeps its name.
  if (extension && name.size() > extension->size() && name.ends_with(*extension))
    name.resize(name.size() - extension->size());
  return name;
}

// Only the last extension counts, without its dot: "a.tar.gz" gives "gz". A leading dot starts no
// extension, so ".profile" is an error, while "a." gives an empty text.
Result<std::string> extname(std::string path) {
  std::string extension = fs::path(path).extension().string();
  if (extension.empty()) return make_error("path `" + path + "` has no extension");
  return extension.substr(1);
}

}  // namespace

void add_path_service(ServiceTable& table) {
  using commands::AppFolders;
  using commands::arg;
  table.add_now("path", "app_data_dir", folder_of(&AppFolders::data, "application data"), shell_handle);
  table.add_now("path", "app_log_dir", folder_of(&AppFolders::logs, "application log"), shell_handle);
  table.add_now("path", "app_local_data_dir", folder_of(&AppFolders::local_data, "local data"), shell_handle);
  table.add_now("path", "resource_dir", folder_of(&AppFolders::resources, "resource"), shell_handle);
  table.add_now("path", "home_dir", home);
  table.add_now("path", "sep", [] { return Result<std::string>("/"); });
  const auto paths = arg<std::vector<records::PathText>>("paths");
  table.add_now(
      "path", "join",
      [](std::vector<records::PathText> parts) -> Result<std::string> {
        // Works on the text alone: "a/b/../c" becomes "a/c" without asking the disk whether b is a
        // symbolic link.
        return fs::path(joined(parts)).lexically_normal().string();
      },
      paths);
  table.add_now(
      "path", "resolve",
      [](std::vector<records::PathText> parts) -> Result<std::string> {
        return normalise_path(joined(parts)).string();
      },
      paths);
  const auto path = arg<records::PathText>("path");
  table.add_now("path", "dirname", dirname, path);
  table.add_now("path", "basename", basename, path, arg<std::optional<std::string>>("ext"));
  table.add_now("path", "extname", extname, path);
  table.add_now(
      "path", "normalize",
      [](std::string text) -> Result<std::string> { return fs::path(text).lexically_normal().string(); }, path);
  table.add_now(
      "path", "is_absolute", [](std::string text) -> Result<bool> { return fs::path(text).is_absolute(); }, path);
}

}  // namespace tovrane::shell::services
