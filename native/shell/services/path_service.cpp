// The path service ("path"): the application's folders and the home folder,
// and path text operations (join, dirname, basename, extname, normalize,
// resolve, is_absolute, sep). Folders the start-up could not resolve answer
// an error instead of an empty path.
#include <cstdlib>
#include <filesystem>

#include "shell/scope.hpp"
#include "shell/services/service_support.hpp"
#include "shell/services/services.hpp"

namespace tovrane::shell::services {

namespace {

namespace fs = std::filesystem;

Result<std::string> folder(const fs::path& path, std::string_view what) {
  if (path.empty()) return make_error("The " + std::string(what) + " folder is unknown.");
  return path.string();
}

Result<std::string> home() {
  const char* value = std::getenv("HOME");
  if (!value || !*value) return make_error("The home folder is unknown.");
  return std::string(value);
}

Result<records::Value> run(ServiceCall& call) {
  const auto& folders = call.shell->app().folders();
  const std::string& command = call.command;
  if (command == "app_data_dir") return records::Value(TRY(folder(folders.data, "application data")));
  if (command == "app_log_dir") return records::Value(TRY(folder(folders.logs, "application log")));
  if (command == "app_local_data_dir") return records::Value(TRY(folder(folders.local_data, "local data")));
  if (command == "resource_dir") return records::Value(TRY(folder(folders.resources, "resource")));
  if (command == "home_dir") return records::Value(TRY(home()));
  if (command == "sep") return records::Value("/");
  if (command == "join") {
    auto parts = TRY(argument<std::vector<std::string>>(call, "paths"));
    fs::path joined;
    for (const auto& part : parts) joined /= part;
    return records::Value(joined.lexically_normal().string());
  }
  if (command == "resolve") {
    auto parts = TRY(argument<std::vector<std::string>>(call, "paths"));
    fs::path joined;
    for (const auto& part : parts) joined /= part;
    return records::Value(normalise_path(joined).string());
  }
  auto path = TRY(argument<std::string>(call, "path"));
  fs::path value(path);
  if (command == "dirname") {
    std::string text = path;
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    auto parent = fs::path(text).parent_path();
    if (parent.empty()) return make_error("path `" + path + "` has no parent folder");
    return records::Value(parent.string());
  }
  if (command == "basename") {
    std::string text = path;
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    std::string name = fs::path(text).filename().string();
    auto extension = TRY(argument<std::optional<std::string>>(call, "ext"));
    if (extension && name.size() > extension->size() && name.ends_with(*extension))
      name.resize(name.size() - extension->size());
    return records::Value(name);
  }
  if (command == "extname") {
    std::string extension = value.extension().string();
    if (extension.empty()) return make_error("path `" + path + "` has no extension");
    return records::Value(extension.substr(1));
  }
  if (command == "normalize") return records::Value(value.lexically_normal().string());
  if (command == "is_absolute") return records::Value(value.is_absolute());
  return make_error(not_allowed(call.module, call.command));
}

}  // namespace

void add_path_service(ShellCore& shell) {
  shell.add_service("path", [](ServiceCall&& call) { answer_now(call, run); });
}

}  // namespace tovrane::shell::services
