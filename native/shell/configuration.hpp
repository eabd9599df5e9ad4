// The generated application configuration: fixed data built into the
// program, assembled once at start and handed to the shell. Identity, the
// window the shell creates at start, the pages' content-security policy, the
// scopes that bound the script services, and the updater. The update
// endpoint and its public key are settings, empty by default; with none set
// the updater says so. Which service operations a page may use is not listed
// here: it is the service table's declarations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrane::shell {

struct WindowDescription {
  std::string label;
  std::string url;  // an application page, relative to the embedded files
  std::string title;
  double width = 1440;
  double height = 960;
  double min_width = 560;
  double min_height = 420;
  bool visible = false;
  bool decorations = true;
  // With an alpha channel, so what the page leaves clear shows the desktop.
  bool transparent = false;
  bool resizable = true;
  bool file_drop = true;
};

struct ProgramScopeEntry {
  std::string name;      // as the page names it
  bool sidecar = false;  // kept beside the executable instead of on the search path
};

struct UpdaterSettings {
  bool active = true;
  // Holds "%7B%7Btarget%7D%7D", "%7B%7Barch%7D%7D" and
  // "%7B%7Bcurrent_version%7D%7D" (or their decoded forms) to fill in.
  std::string endpoint;
  // Base64 text of a minisign public-key file.
  std::string public_key;
  // The file an update replaces; empty means the running executable.
  std::string install_path;
  // A package announced or found larger is refused while it downloads.
  std::uint64_t max_package_bytes = 512ull << 20;
};

// Where the Git hosting sign-in goes, and its OAuth client id (empty: only the token path).
struct GitHostingPlaces {
  std::string web_host;
  std::string api_host;
  std::string oauth_client_id;
};

struct ShellConfiguration {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::string description;
  std::string authors;
  WindowDescription main_window;

  // Directives in their order: name and sources.
  std::vector<std::pair<std::string, std::string>> security_policy;
  std::vector<std::string> file_system_scope;
  std::vector<std::string> asset_scope;
  std::vector<std::string> http_scope;
  std::string open_pattern;
  std::vector<ProgramScopeEntry> programs;
  UpdaterSettings updater;
  // The cloud service's base address the pages use: the build's, unless the
  // start gave another; empty: none.
  std::string cloud_base_url;
  // The build's, each unless the start gave another.
  GitHostingPlaces git_hosting;
};

// The configuration of this build, with the updater settings given and, when
// given, another cloud service address.
ShellConfiguration generated_configuration(UpdaterSettings updater = {},
                                           std::optional<std::string> cloud_base_url = std::nullopt);

// The policy text with extra script sources (nonces, hashes) appended to
// script-src and extra connect sources appended to connect-src.
std::string content_security_policy(const ShellConfiguration& configuration, std::string_view extra_script_sources,
                                    std::string_view extra_connect_sources = {});

}  // namespace tovrane::shell
