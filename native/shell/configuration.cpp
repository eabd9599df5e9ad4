/*
 * Fills a ShellConfiguration with the values fixed for this build and turns its security policy
 * into header text. generated_configuration combines platform constants and literals with the two
 * parts a caller may supply, the updater settings and the cloud address. content_security_policy
 * reads the directive list from the finished object and adds sources passed for that one text,
 * leaving the configuration unchanged.
 */
#include "shell/configuration.hpp"

#include "platform/application_identity.hpp"

namespace tovrane::shell {

ShellConfiguration generated_configuration(UpdaterSettings updater, std::optional<std::string> cloud_base_url) {
  ShellConfiguration c;
  c.identifier = std::string(platform::application_identifier);
  c.product_name = "Tovrane";
  c.version = std::string(platform::application_version);
  c.description = "Agentic Coding IDE";
  c.authors = "you";

  c.main_window.label = "main";
  c.main_window.url = "index.html";
  c.main_window.title = "Welcome";
  c.main_window.transparent = true;
  // Only an absent value falls back to the build's address. An empty string from the caller is
  // kept, which means no cloud service.
  c.cloud_base_url = cloud_base_url.value_or(std::string(platform::cloud_base_url));
  c.git_hosting = {std::string(platform::github_web_host), std::string(platform::github_api_host),
                   std::string(platform::github_oauth_client_id)};

  // The order here is the order in the policy text. content_security_policy finds script-src and
  // connect-src by these exact names, so renaming or removing one would silently drop the extra
  // sources meant for it, such as the nonce that page scripts need.
  c.security_policy = {
      {"default-src", "'self' asset:"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline' https://fonts.googleapis.com"},
      {"font-src", "'self' data: https://fonts.gstatic.com"},
      {"img-src", "'self' asset: data: blob: https:"},
      {"connect-src", "ipc: http://ipc.localhost http://localhost:* http://127.0.0.1:* http://*.local:* https:"},
      {"worker-src", "'self' blob:"},
      {"frame-src", "http://127.0.0.1:*"},
      {"object-src", "'none'"},
      {"base-uri", "'none'"},
      {"frame-ancestors", "'none'"},
  };

  c.file_system_scope = {"**", "/**", "/**/*", "$HOME/**", "$HOME/**/*", "$HOME/**/.*", "$HOME/**/.*/**"};
  // resolve_asset tries these in order and expands the home folder in each pattern when it
  // matches, so the stored text does not depend on the user.
  c.asset_scope = {"**", "/**", "/**/*", "$HOME/**", "$HOME/**/*"};
  c.http_scope = {"http://**/", "https://**/"};
  c.open_pattern = "^https?://.+";
  // The false given to these entries means they come from the search path, not from beside the
  // executable.
  for (const char* name : {"npm",
                           "ls",
                           "cd",
                           "rm",
                           "mkdir",
                           "touch",
                           "cat",
                           "git",
                           "node",
                           "npx",
                           "cp",
                           "mv",
                           "find",
                           "grep",
                           "rg",
                           "pwd",
                           "head",
                           "tail",
                           "echo",
                           "which",
                           "tree",
                           "stat",
                           "fd",
                           "sed",
                           "awk",
                           "typescript-language-server",
                           "pyright-langserver",
                           "pylsp",
                           "rust-analyzer",
                           "dart",
                           "gopls",
                           "vscode-html-language-server",
                           "vscode-css-language-server",
                           "vscode-json-language-server",
                           "yaml-language-server",
                           "bash-language-server",
                           "intelephense",
                           "sql-language-server"})
    c.programs.push_back({name, false});
  // The folder prefix is part of the name, so this bundled program and the plain "node" above are
  // separate entries.
  c.programs.push_back({"binaries/node", true});

  c.updater = std::move(updater);
  return c;
}

// Writes each directive as its name, a space and its sources. With "'nonce-abc'" as the extra
// script source, the script part reads "script-src 'self' 'nonce-abc'". Extras only extend a
// directive that is already in the list; none is created for them.
std::string content_security_policy(const ShellConfiguration& configuration, std::string_view extra_script_sources,
                                    std::string_view extra_connect_sources) {
  std::string policy;
  for (const auto& [directive, sources] : configuration.security_policy) {
    // The separator goes before each directive except the first, so the text does not end in one.
    if (!policy.empty()) policy += "; ";
    policy += directive;
    policy += ' ';
    policy += sources;
    if (directive == "script-src" && !extra_script_sources.empty()) {
      policy += ' ';
      policy += extra_script_sources;
    }
    if (directive == "connect-src" && !extra_connect_sources.empty()) {
      policy += ' ';
      policy += extra_connect_sources;
    }
  }
  return policy;
}

}  // namespace tovrane::shell
