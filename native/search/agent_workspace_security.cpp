// The agent workspace guard; see agent_workspace_security.hpp for the rules.
#include "search/agent_workspace_security.hpp"
#include "text/utf8.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/path_text.hpp"
#include "search/path_bounds.hpp"

namespace tovrane::search {

namespace {

// Decides which paths the agent may use, by rules on names and by resolving links on disk.
// is_credential_path judges the text of a path, asking is_credential_name about each readable name
// together with its two enclosing folders. resolve_agent_workspace_path applies it before and
// after links are followed, and also checks the resolved path against the canonical root. That
// root must be resolved beforehand, which resolve_current_workspace_root does.
// reaches_process_entry follows links one at a time, because a finished resolution no longer shows
// that the path went through /proc.
constexpr std::array<std::string_view, 4> template_suffixes = {".example", ".sample", ".template", ".dist"};
constexpr std::array<std::string_view, 6> data_file_extensions = {".json", ".yaml", ".yml", ".toml", ".txt", ".ini"};
// Login and token files, secret stores, and the folders of cloud
// command-line tools and SSH that hold nothing but sign-ins and keys.
constexpr std::array<std::string_view, 20> login_and_secret_names = {
    ".envrc", ".npmrc", ".pypirc", ".netrc",   "_netrc", ".git-credentials", ".pgpass",    ".vault-token",
    ".boto",  ".s3cfg", ".secret", ".secrets", "secret", "secrets",          "credential", "credentials",
    ".aws",   ".azure", ".oci",    ".ssh"};
// Names that hold tokens only inside a given folder (a project's own
// "config.json" is no secret; ~/.docker/config.json holds registry logins).
struct NameInFolder {
  std::string_view folder;
  std::string_view name;
};
// Both fields are compared with lower-cased names, so an entry has to be written in lower case:
// "Roaming" here would never match.
constexpr std::array<NameInFolder, 8> credential_names_in_folders = {{{".docker", "config.json"},
                                                                      {".kube", "config"},
                                                                      {".config", "gcloud"},
                                                                      {"roaming", "gcloud"},
                                                                      {".config", "gh"},
                                                                      {"github cli", "hosts.yml"},
                                                                      {".m2", "settings.xml"},
                                                                      {".gradle", "gradle.properties"}}};
// The desktop's login keyrings, in the user's data folder (.local/share); the
// system's keyrings (/usr/share/keyrings) hold public keys.
constexpr std::array<std::string_view, 2> data_folder_stores = {"keyrings", "kwalletd"};
constexpr std::array<std::string_view, 6> private_key_names = {"id_rsa",      "id_dsa",     "id_ecdsa",
                                                               "id_ecdsa_sk", "id_ed25519", "id_ed25519_sk"};
constexpr std::array<std::string_view, 5> key_file_endings = {".pem", ".key", ".p12", ".pfx", ".kdbx"};

// Changes only A to Z, so the bytes of multi-byte UTF-8 characters stay as they are and the locale
// plays no part.
std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

// Takes off at most one data-file extension: ".env.sample.json" leaves ".env.sample" and matches,
// while "x.sample.json.txt" leaves "x.sample.json" and does not.
bool has_template_suffix(std::string_view name) {
  for (std::string_view suffix : template_suffixes) {
    if (name.ends_with(suffix)) return true;
    for (std::string_view extension : data_file_extensions) {
      if (name.size() < extension.size() || !name.ends_with(extension)) continue;
      if (name.substr(0, name.size() - extension.size()).ends_with(suffix)) return true;
    }
  }
  return false;
}

// The character after the entry must be a dot: "secret.txt" matches "secret", but "secretary.ts"
// has 'a' there. The size test comes first so that the index stays within the name.
bool equals_or_dotted(std::string_view name, std::string_view entry) {
  return name == entry || (name.size() > entry.size() && name.starts_with(entry) && name[entry.size()] == '.');
}

// `folder` is the lower-cased name of the folder holding the name, if any, and
// `outer` that of the folder holding it.
bool is_credential_name(std::string_view raw_name, std::string_view folder, std::string_view outer) {
  std::string name = ascii_lower(raw_name);
  // The exemption has to come before the other rules, since ".env.example" would otherwise match
  // ".env." below.
  if (has_template_suffix(name)) return false;
  if (name == ".env" || name.starts_with(".env.")) return true;
  for (std::string_view entry : login_and_secret_names)
    if (equals_or_dotted(name, entry)) return true;
  for (std::string_view entry : private_key_names)
    if (name == entry) return true;
  for (std::string_view ending : key_file_endings)
    if (name.ends_with(ending)) return true;
  for (const NameInFolder& entry : credential_names_in_folders)
    if (folder == entry.folder && name == entry.name) return true;
  if (outer == ".local" && folder == "share")
    for (std::string_view entry : data_folder_stores)
      if (name == entry) return true;
  return false;
}

// A process's environment, memory, root or working folder in /proc, or below them
// (`names` are an absolute path's names, without the root).
template <class Names>
bool is_process_entry(const Names& names) {
  if (names.size() < 3 || names[0] != "proc") return false;
  // With "proc", "self", "environ" the deciding name is at index 2; with "proc", "self", "task",
  // "1234", "environ" it is at index 4. Names after it are not looked at, so everything below the
  // entry matches too.
  const std::size_t at = names.size() >= 5 && names[2] == "task" ? 4 : 2;
  return names[at] == "environ" || names[at] == "mem" || names[at] == "root" || names[at] == "cwd";
}

std::string normalized(std::string_view path) { return platform::joined_components(platform::path_components(path)); }

}  // namespace

bool is_credential_path(std::string_view path) {
  const std::vector<std::string_view> components = platform::path_components(path);
  std::vector<std::string_view> names;
  // The folders the path is in so far, lower-cased; ".." steps out of one.
  std::vector<std::string> folders;
  // back 0 is the innermost folder and 1 the one around it. When the path is not that deep the
  // answer is an empty view, which equals none of the folder names in the rules.
  auto folder_at = [&folders](std::size_t back) {
    return folders.size() > back ? std::string_view(folders[folders.size() - 1 - back]) : std::string_view();
  };
  for (std::string_view name : components) {
    if (name == "/" || name == ".") continue;
    names.push_back(name);
    if (name == "..") {
      // For ".local/share/../share/keyrings" this leaves ".local", so "keyrings" is still judged
      // inside "share" inside ".local". A name stepped out of has already been judged itself.
      if (!folders.empty()) folders.pop_back();
      continue;
    }
    // A name that is not valid UTF-8 is not judged, but an empty string still takes its place so
    // that folder_at counts levels correctly for the names after it.
    const bool readable = text::is_valid_utf8(name);
    if (readable && is_credential_name(name, folder_at(0), folder_at(1))) return true;
    folders.push_back(readable ? ascii_lower(name) : std::string());
  }
  // Only an absolute path can name the system's /proc, so "proc/self/environ" inside a project
  // does not match.
  return !components.empty() && components.front() == "/" && is_process_entry(names);
}

bool reaches_process_entry(std::string_view path) {
  std::vector<std::string> pending;  // names still to walk, the next one last
  auto push_names = [&pending](std::string_view text) {
    auto components = platform::path_components(text);
    // Pushed in reverse so that the first name ends up at the back, where the walk takes it: "a/b"
    // is stored as "b", "a".
    for (auto name = components.rbegin(); name != components.rend(); ++name)
      if (*name != "/") pending.emplace_back(*name);
  };
  push_names(path);
  // The working folder is pushed after the relative path, so its names are taken first and the
  // path continues from there.
  if (!path.starts_with('/')) {
    std::error_code error;
    push_names(std::filesystem::current_path(error).string());
    if (error) return false;
  }
  std::vector<std::string> walked;  // the names resolved so far
  for (int links = 0; !pending.empty();) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      // Links before this point are already replaced in walked, so ".." leads to the parent of the
      // link's target; at the root it changes nothing.
      if (!walked.empty()) walked.pop_back();
      continue;
    }
    walked.push_back(std::move(name));
    // This has to come before the link is followed: "/proc/self/root" is itself a link, and its
    // name would be gone from walked afterwards.
    if (is_process_entry(walked)) return true;
    std::string text;
    for (const std::string& each : walked) text += "/" + each;
    struct stat status {};
    if (::lstat(text.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) continue;
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(text, error);
    // Up to 40 links are followed; the count ends the walk when links lead back to each other.
    if (error || ++links > 40) return false;
    // The link's own name gives way to its target. With walked at "/a/link" and target "../b",
    // "link" is dropped, ".." then removes "a", and the walk goes on at "/b"; an absolute target
    // starts from the root instead.
    walked.pop_back();
    if (target.is_absolute()) walked.clear();
    push_names(target.string());
  }
  return false;
}

bool is_inside_project(std::string_view resolved, std::string_view canonical_root) {
  return is_at_or_under(resolved, canonical_root);
}

Result<std::string> resolve_canonical_root(const std::string& root) {
  auto resolved = resolved_path(root);
  if (!resolved) return make_error("Could not resolve the current workspace: " + platform::os_error_text(errno));
  return std::move(*resolved);
}

Result<std::string> resolve_agent_workspace_path(const std::string& canonical_root, std::string_view requested,
                                                 bool allow_credential_files) {
  const std::string display = platform::strip_verbatim_prefix(requested);
  // Tested on the request's own text, so "src/../x.ts" is refused even though it would stay inside
  // the project.
  for (std::string_view name : platform::path_components(display))
    if (name == "..") return make_error(std::string(parent_component_text));
  std::string candidate =
      normalized(display.starts_with('/') ? display : platform::join_path_text(canonical_root, display));
  // Judging the requested names before the disk is touched also refuses a link that has a
  // credential name but an ordinary target.
  if (!allow_credential_files && is_credential_path(candidate)) return make_error(std::string(credential_blocked_text));

  // Names that do not exist yet are kept, so a path to a new file keeps its depth.
  std::vector<std::string> missing;
  std::string level = candidate;
  struct stat status {};
  // lstat finds a dangling link as an existing entry, so the climb stops there and resolved_path
  // reports the failure, instead of the link passing for a new file name. For "src/new/file.ts"
  // with only "src" present, missing becomes "file.ts", "new" and level ends at "src".
  while (::lstat(level.c_str(), &status) != 0) {
    // Only a missing name lets the climb go on; other errors, such as a regular file used as a
    // folder, end the check.
    if (errno != ENOENT)
      return make_error("Could not inspect the requested workspace path: " + platform::os_error_text(errno));
    std::string name = platform::final_name(level);
    auto parent = platform::parent_path_text(level);
    if (name.empty() || !parent) return make_error("Could not resolve the requested workspace path.");
    missing.push_back(std::move(name));
    level = std::move(*parent);
  }
  auto resolved = resolved_path(level);
  if (!resolved) return make_error("Could not resolve the requested workspace path: " + platform::os_error_text(errno));
  std::string result = std::move(*resolved);
  // The names were gathered from the last to the first, so they are put back in reverse.
  for (auto name = missing.rbegin(); name != missing.rend(); ++name) result = platform::join_path_text(result, *name);

  if (!is_inside_project(result, canonical_root)) return make_error(std::string(outside_project_text));
  // The second look catches a harmless-looking link whose target has a credential name.
  if (!allow_credential_files && is_credential_path(result)) return make_error(std::string(credential_blocked_text));
  return platform::strip_verbatim_prefix(text::lossy_utf8(result));
}

Result<std::string> resolve_current_workspace_root(const std::string& root, std::string_view requested,
                                                   bool allow_credential_files) {
  std::string canonical_root = TRY(resolve_canonical_root(root));
  return resolve_agent_workspace_path(canonical_root, requested, allow_credential_files);
}

}  // namespace tovrane::search
