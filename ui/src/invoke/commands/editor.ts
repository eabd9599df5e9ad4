// Editor services: bundled language-server paths, the preview runner, the
// Python syntax check.
// One wrapper per command: its JSON arguments in the command's order, one invoke.

import { command } from "./command";

export const bundledLspPaths = (lang: string) => command("bundled_lsp_paths", { lang });

export const componentPreviewRunnerPath = () => command("component_preview_runner_path");

export const validatePythonSyntax = (source: string, path: string) =>
  command("validate_python_syntax", { source, path });
