#include "shell/configuration.hpp"

#include "platform/application_identity.hpp"

namespace tovrane::shell {

bool ShellConfiguration::allows(std::string_view module, std::string_view operation) const {
  auto found = allowed.find(module);
  return found != allowed.end() && found->second.contains(operation);
}

ShellConfiguration generated_configuration(UpdaterSettings updater) {
  ShellConfiguration c;
  c.identifier = std::string(platform::application_identifier);
  c.product_name = "Tovrane";
  c.version = std::string(platform::application_version);
  c.description = "Agentic Coding IDE";
  c.authors = "you";

  c.main_window.label = "main";
  c.main_window.url = "index.html";
  c.main_window.title = "Welcome";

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
  c.asset_scope = {"**", "/**", "/**/*", "$HOME/**", "$HOME/**/*"};
  c.http_scope = {"http://**/", "https://**/"};
  c.open_pattern = "^https?://.+";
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
  c.programs.push_back({"binaries/node", true});

  c.allowed = {
      {"app", {"version", "name", "shell_version"}},
      {"process", {"exit", "relaunch"}},
      {"fs",
       {"exists", "read_text_file", "read_file", "write_text_file", "write_file", "read_dir", "mkdir", "remove",
        "rename", "copy_file", "stat"}},
      {"path",
       {"app_data_dir", "app_log_dir", "app_local_data_dir", "resource_dir", "home_dir", "join", "dirname", "basename",
        "extname", "normalize", "resolve", "is_absolute", "sep"}},
      {"window",
       {"scale_factor",
        "inner_position",
        "outer_position",
        "inner_size",
        "outer_size",
        "is_fullscreen",
        "is_minimized",
        "is_maximized",
        "is_focused",
        "is_decorated",
        "is_resizable",
        "is_maximizable",
        "is_minimizable",
        "is_closable",
        "is_visible",
        "title",
        "current_monitor",
        "primary_monitor",
        "available_monitors",
        "theme",
        "maximize",
        "unmaximize",
        "toggle_maximize",
        "minimize",
        "close",
        "start_dragging",
        "internal_toggle_maximize"}},
      {"shell", {"open", "spawn", "execute", "write", "kill"}},
      {"event", {"listen", "unlisten", "emit"}},
      {"dialog", {"open", "message", "ask", "confirm"}},
      {"notification", {"is_permission_granted", "request_permission", "notify"}},
      {"http", {"fetch", "cancel"}},
      {"updater", {"check", "download", "install", "download_and_install"}},
  };
  c.updater = std::move(updater);
  return c;
}

std::string content_security_policy(const ShellConfiguration& configuration, std::string_view extra_script_sources,
                                    std::string_view extra_connect_sources) {
  std::string policy;
  for (const auto& [directive, sources] : configuration.security_policy) {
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
