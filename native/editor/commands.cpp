// The editor services' commands. The two path lookups only ask the file
// system whether a resource file exists and never fail; the Python check
// runs on the blocking pool.
//
// Resource layout (beside the executable):
//   resources/lsp-stdio-bridge.cjs
//   resources/component-preview-server.mjs
//   resources/_up_/runtime/lsp/node_modules/<package>/...   ("../runtime/lsp/node_modules")
#include "editor/commands.hpp"

#include <array>
#include <utility>

#include "commands/application.hpp"
#include "commands/runtime.hpp"
#include "platform/path_text.hpp"
#include "platform/resource_path.hpp"

namespace tovrane::editor {

namespace {

using commands::app_handle;
using commands::Application;
using commands::arg;
using commands::Task;

constexpr std::string_view package_folder = "../runtime/lsp/node_modules";
constexpr std::string_view bridge_script = "lsp-stdio-bridge.cjs";
constexpr std::string_view preview_runner_script = "component-preview-server.mjs";

// Exact, case-sensitive keys.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> server_scripts{{
    {"typescript", "typescript-language-server/lib/cli.mjs"},
    {"python", "pyright/langserver.index.js"},
    {"html", "vscode-langservers-extracted/bin/vscode-html-language-server"},
    {"css", "vscode-langservers-extracted/bin/vscode-css-language-server"},
    {"scss", "vscode-langservers-extracted/bin/vscode-css-language-server"},
    {"json", "vscode-langservers-extracted/bin/vscode-json-language-server"},
    {"yaml", "yaml-language-server/bin/yaml-language-server"},
    {"shell", "bash-language-server/out/cli.js"},
}};

// The display path of an existing regular file among the resources; bytes
// that are not UTF-8 become U+FFFD.
std::optional<std::string> resolve_resource_file(const Application& app, std::string_view relative) {
  auto file = platform::resolve_resource_file(app.folders().resources, relative);
  if (!file) return std::nullopt;
  return platform::strip_verbatim_prefix(platform::path_text(*file));
}

// An unknown language answers null for both paths, even when the bridge script exists. A known one
// looks up its two files independently, so a missing server still leaves the bridge path filled
// in. For "css" the lookup is
// "../runtime/lsp/node_modules/vscode-langservers-extracted/bin/vscode-css-language-server"; "CSS"
// matches no key and gets two nulls.
Result<BundledLspPaths> bundled_lsp_paths(std::string lang, Application& app) {
  for (const auto& [key, script] : server_scripts) {
    if (key != lang) continue;
    return BundledLspPaths{resolve_resource_file(app, std::string(package_folder) + "/" + std::string(script)),
                           resolve_resource_file(app, bridge_script)};
  }
  return BundledLspPaths{};
}

Result<std::optional<std::string>> component_preview_runner_path(Application& app) {
  return resolve_resource_file(app, preview_runner_script);
}

// The arguments are taken by value so that they live in the coroutine's frame across the
// suspension; references to the caller's strings could dangle once the caller has returned.
Task<Result<std::vector<SyntaxDiagnostic>>> validate_python_syntax(PythonCheckOptions options, std::string source,
                                                                   std::string path) {
  auto outcome = co_await commands::run_blocking([&] { return check_python_syntax(source, path, options); });
  // An exception thrown inside a blocking job comes back as a failed outcome instead of being
  // rethrown, so it is answered here as an ordinary error with this prefix.
  if (!outcome.ok()) co_return make_error("Python validation failed: " + outcome.error());
  co_return std::move(outcome).value();
}

}  // namespace

// The command and argument names are what the page sends, so renaming one breaks its callers.
// Argument descriptors follow the order of the handler's parameters, with app_handle standing
// where the Application reference goes.
void register_editor_commands(commands::CommandTable& table, PythonCheckOptions python) {
  table.add_sync("bundled_lsp_paths", bundled_lsp_paths, arg<std::string>("lang"), app_handle);
  table.add_sync("component_preview_runner_path", component_preview_runner_path, app_handle);
  table.add_async(
      "validate_python_syntax",
      [python](std::string source, std::string path) {
        // The lambda is a plain function that calls the coroutine. The options are copied into
        // that coroutine's frame, so a running check does not depend on the lambda object or its
        // capture.
        return validate_python_syntax(python, std::move(source), std::move(path));
      },
      arg<std::string>("source"), arg<records::PathText>("path"));
}

}  // namespace tovrane::editor
