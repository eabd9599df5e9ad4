// The updater service ("updater"): check, download, install, and both in
// one. The update service's endpoint and the minisign public key are
// settings, empty by default; without an endpoint every request answers
// "No update service is configured.".
//
// check fills the endpoint's placeholders (target "linux", the machine's
// architecture, the running version), reads the manifest (204 means no
// update) and answers {version, currentVersion, date, body} when a package
// for this platform ("linux-" + architecture) is strictly newer, else null.
// download streams that package into a private temporary file (refused once
// it is announced or found larger than the settings' cap), reporting
// "tovrane://update-download-progress" ({chunkLength, contentLength},
// contentLength 0 when unknown) to every window, and keeps it only when its
// minisign signature verifies against the configured key and the signature's
// trusted comment names the manifest's version ("version:X.Y.Z" among its
// fields): the manifest itself is unsigned, so the version that is compared
// with the running one is the signed one. install replaces the executable
// (or the configured install path) with the verified package through a
// temporary file and a rename.
// Status changes go to every window as "tovrane://update-status"
// ({status: "UPTODATE" | "DOWNLOADED" | "DONE" | "ERROR", error}).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/file_descriptor.hpp"
#include "platform/file_operations.hpp"
#include "shell/http_client.hpp"
#include "shell/minisign.hpp"
#include "shell/scope.hpp"
#include "shell/secrets.hpp"
#include "shell/semantic_version.hpp"
#include "shell/services/services.hpp"

namespace tovrane::shell::services {

namespace {

namespace fs = std::filesystem;

struct Manifest {
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  std::string url;
  std::string signature;
};

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  static constexpr std::string_view record_name = "UpdateManifest";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(UpdateInfo, (), (version, current_version, date, body))

struct DownloadProgress {
  records::u64 chunk_length = 0;
  records::u64 content_length = 0;
  static constexpr std::string_view record_name = "DownloadProgress";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(DownloadProgress, (), (chunk_length, content_length))

struct UpdateStatus {
  std::string status;
  std::optional<std::string> error;
  static constexpr std::string_view record_name = "UpdateStatus";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(UpdateStatus, (), (status, error))

// A downloaded package on disk, removed when dropped.
class PackageFile {
 public:
  explicit PackageFile(fs::path path) : path_(std::move(path)) {}
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Updater {
  std::mutex mutex;
  std::optional<Manifest> manifest;
  std::shared_ptr<PackageFile> verified_package;
  bool busy = false;
};

std::string architecture() {
  struct utsname name {};
  if (uname(&name) != 0) return "x86_64";
  return name.machine;
}

std::string platform_key() { return "linux-" + architecture(); }

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string endpoint_address(const std::string& endpoint, const std::string& version) {
  std::string address = endpoint;
  for (auto [name, value] : {std::pair<std::string, std::string>{"target", "linux"},
                             {"arch", architecture()},
                             {"current_version", version}}) {
    replace_all(address, "%7B%7B" + name + "%7D%7D", value);
    replace_all(address, "{{" + name + "}}", value);
  }
  return address;
}

void report_status(ShellCore& shell, std::string status, std::optional<std::string> error = std::nullopt) {
  (void)shell.app().emit_all("tovrane://update-status", UpdateStatus{std::move(status), std::move(error)});
}

Result<std::optional<std::string>> optional_text(const records::Value& manifest, std::string_view key) {
  const records::Value* value = manifest.find(key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return make_error("The update manifest's `" + std::string(key) + "` is not text.");
  return std::optional<std::string>(value->as_string());
}

Result<std::optional<Manifest>> read_manifest(const std::string& text) {
  auto parsed = records::parse(text);
  if (!parsed.ok() || !parsed->is_object()) return make_error("The update manifest is not a JSON object.");
  Manifest manifest;
  auto version = TRY(optional_text(*parsed, "version"));
  if (!version) return make_error("The update manifest names no version.");
  manifest.version = *version;
  manifest.date = TRY(optional_text(*parsed, "pub_date"));
  manifest.body = TRY(optional_text(*parsed, "notes"));
  const records::Value* package = &*parsed;
  if (const records::Value* platforms = parsed->find("platforms")) {
    package = platforms->find(platform_key());
    // Only a package for the platform that is really running is ever used.
    if (package == nullptr) return std::optional<Manifest>();
  }
  auto url = TRY(optional_text(*package, "url"));
  auto signature = TRY(optional_text(*package, "signature"));
  if (!url || !signature) return std::optional<Manifest>();
  manifest.url = *url;
  manifest.signature = *signature;
  return std::optional<Manifest>(std::move(manifest));
}

Result<std::optional<UpdateInfo>> check(ShellCore& shell, Updater& updater) {
  const auto& configuration = shell.configuration();
  if (configuration.updater.endpoint.empty()) return make_error("No update service is configured.");
  HttpRequest request;
  request.url = endpoint_address(configuration.updater.endpoint, configuration.version);
  request.connect_timeout = std::chrono::seconds(10);
  request.timeout = std::chrono::seconds(30);
  request.headers = {{"Accept", "application/json"}};
  auto response = TRY(send_http_request(request));
  std::optional<Manifest> manifest;
  if (response.status != 204) {
    if (response.status < 200 || response.status >= 300)
      return make_error("Update check failed (" + std::to_string(response.status) + ")");
    manifest = TRY(read_manifest(response.body));
  }
  std::lock_guard lock(updater.mutex);
  if (!manifest || !is_newer_version(manifest->version, configuration.version)) {
    updater.manifest.reset();
    updater.verified_package.reset();
    report_status(shell, "UPTODATE");
    return std::optional<UpdateInfo>();
  }
  if (!updater.manifest || updater.manifest->version != manifest->version || updater.manifest->url != manifest->url ||
      updater.manifest->signature != manifest->signature)
    updater.verified_package.reset();
  updater.manifest = manifest;
  return std::optional<UpdateInfo>(
      UpdateInfo{manifest->version, configuration.version, manifest->date, manifest->body});
}

// The folder downloads go to: the application's private data folder, or
// the system's temporary folder when there is none.
Result<fs::path> download_folder(ShellCore& shell) {
  const fs::path& data = shell.app().folders().data;
  if (data.empty()) return fs::temp_directory_path();
  fs::path folder = data / "updates";
  if (auto error = platform::make_private_folder(folder))
    return make_error("Failed to download the update: " + error.message());
  return folder;
}

// Creates a new file only its user can read, named with a random suffix.
Result<std::pair<fs::path, int>> create_private_file(const fs::path& folder, const std::string& prefix) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path path = folder / (prefix + random_hex(8));
    int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor >= 0) return std::pair<fs::path, int>(std::move(path), descriptor);
    if (errno != EEXIST) return make_error(std::string(std::strerror(errno)));
  }
  return make_error(std::string(std::strerror(EEXIST)));
}

bool write_all(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(descriptor, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

// The value of "version:" among the trusted comment's fields (separated by
// tabs or spaces, as minisign writes "timestamp:..\tfile:..").
std::optional<std::string> signed_version(std::string_view comment) {
  while (!comment.empty()) {
    const auto end = comment.find_first_of(" \t");
    std::string_view field = comment.substr(0, end);
    if (field.rfind("version:", 0) == 0) return std::string(field.substr(8));
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// The signature over the file's bytes, read through a mapping so a large
// package is never copied into memory; the trusted comment it carries.
Result<std::string> verify_package_file(const MinisignPublicKey& key, const std::string& signature, int descriptor,
                                        std::uint64_t size) {
  if (size == 0) return verify_minisign(key, signature, std::string_view());
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
  if (mapped == MAP_FAILED)
    return make_error("Failed to read the downloaded update: " + std::string(std::strerror(errno)));
  auto verified = verify_minisign(key, signature, std::string_view(static_cast<const char*>(mapped), size));
  ::munmap(mapped, size);
  return verified;
}

Result<void> download(ShellCore& shell, Updater& updater) {
  const auto& configuration = shell.configuration();
  if (configuration.updater.endpoint.empty()) return make_error("No update service is configured.");
  if (configuration.updater.public_key.empty()) return make_error("No update signing key is configured.");
  auto key = TRY(parse_minisign_public_key(configuration.updater.public_key));
  Manifest manifest;
  {
    std::lock_guard lock(updater.mutex);
    if (!updater.manifest) return make_error("No update is available; check for updates first.");
    manifest = *updater.manifest;
  }
  TRY_VOID(check_http_scope(configuration, manifest.url));
  auto [path, descriptor] = TRY(create_private_file(TRY(download_folder(shell)), ".tovrane-update-"));
  auto package = std::make_shared<PackageFile>(std::move(path));
  platform::FileDescriptor file(descriptor);

  const std::uint64_t cap = configuration.updater.max_package_bytes;
  const std::string too_large = "The update package is larger than the " + std::to_string(cap) + "-byte limit.";
  auto& app = shell.app();
  std::atomic<bool> stop{false};
  std::uint64_t received = 0;
  bool over_cap = false;
  bool write_failed = false;
  HttpRequest request;
  request.url = manifest.url;
  request.connect_timeout = std::chrono::seconds(10);
  request.cancelled = &stop;
  request.on_chunk = [&](std::string_view chunk, std::optional<std::uint64_t> total) {
    if (stop.load()) return;
    if ((total && *total > cap) || chunk.size() > cap - received) {
      over_cap = true;
      stop.store(true);
      return;
    }
    received += chunk.size();
    if (!write_all(file.get(), chunk)) {
      write_failed = true;
      stop.store(true);
      return;
    }
    (void)app.emit_all("tovrane://update-download-progress", DownloadProgress{chunk.size(), total.value_or(0)});
  };
  auto response = send_http_request(request);
  if (over_cap) return make_error(too_large);
  if (write_failed) return make_error("Failed to download the update: " + std::string(std::strerror(errno)));
  if (!response.ok()) return make_error(response.error());
  if (response->status < 200 || response->status >= 300)
    return make_error("Update download failed (" + std::to_string(response->status) + ")");

  const std::string comment = TRY(verify_package_file(key, manifest.signature, file.get(), received));
  // The manifest is unsigned: only the version the signature names counts.
  auto version = signed_version(comment);
  if (!version) return make_error("The update's signature does not name the version it was made for.");
  if (!parse_semantic_version(*version) || *version != manifest.version)
    return make_error("The update's signature is for version " + *version + ", not " + manifest.version + ".");
  if (!is_newer_version(*version, configuration.version))
    return make_error("The signed update (" + *version + ") is not newer than the running version " +
                      configuration.version + ".");
  std::lock_guard lock(updater.mutex);
  updater.verified_package = std::move(package);
  report_status(shell, "DOWNLOADED");
  return {};
}

Result<void> install(ShellCore& shell, Updater& updater) {
  std::shared_ptr<PackageFile> package;
  {
    std::lock_guard lock(updater.mutex);
    if (!updater.verified_package) return make_error("No verified update has been downloaded.");
    package = updater.verified_package;
  }
  std::string target_text = shell.configuration().updater.install_path;
  std::error_code error;
  fs::path target = target_text.empty() ? fs::read_symlink("/proc/self/exe", error) : fs::path(target_text);
  if (error) return make_error("Failed to install the update: " + error.message());
  fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".update-" + random_hex(6));
  if (!fs::copy_file(package->path(), temporary, error)) {
    fs::remove(temporary, error);
    return make_error("Failed to install the update: cannot write " + temporary.string());
  }
  if (::chmod(temporary.c_str(), 0755) != 0 || ::rename(temporary.c_str(), target.c_str()) != 0) {
    std::string text = std::strerror(errno);
    fs::remove(temporary, error);
    return make_error("Failed to install the update: " + text);
  }
  std::lock_guard lock(updater.mutex);
  updater.verified_package.reset();
  updater.manifest.reset();
  report_status(shell, "DONE");
  return {};
}

Result<void> download_and_install(ShellCore& shell, Updater& updater) {
  TRY_VOID(download(shell, updater));
  return install(shell, updater);
}

// One download or install at a time; the outcome is reported as a status.
auto reporting(Result<void> (*step)(ShellCore&, Updater&), std::shared_ptr<Updater> updater) {
  return [step, updater](ShellCore& shell) -> Result<void> {
    {
      std::lock_guard lock(updater->mutex);
      if (updater->busy) return make_error("An update is already being downloaded or installed.");
      updater->busy = true;
    }
    auto outcome = step(shell, *updater);
    {
      std::lock_guard lock(updater->mutex);
      updater->busy = false;
    }
    if (!outcome.ok()) {
      report_status(shell, "ERROR", outcome.error());
      return make_error(outcome.error());
    }
    return {};
  };
}

}  // namespace

void add_updater_service(ServiceTable& table) {
  auto updater = std::make_shared<Updater>();
  table.add_blocking(
      "updater", "check", [updater](ShellCore& shell) { return check(shell, *updater); }, shell_handle);
  table.add_blocking("updater", "download", reporting(download, updater), shell_handle);
  table.add_blocking("updater", "install", reporting(install, updater), shell_handle);
  table.add_blocking("updater", "download_and_install", reporting(download_and_install, updater), shell_handle);
}

}  // namespace tovrane::shell::services
