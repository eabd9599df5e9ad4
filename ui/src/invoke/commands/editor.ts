// Editor services: bundled language-server paths, the preview runner, the
// Python syntax check.
// One wrapper per command: its JSON arguments in the command's order, one invoke.

import { invoke } from "../core";
import type { BundledLspPaths, SyntaxDiagnostic } from "./types";

export const bundledLspPaths = (lang: string) =>
  invoke<BundledLspPaths>("bundled_lsp_paths", { lang });

export const componentPreviewRunnerPath = () =>
  invoke<string | null>("component_preview_runner_path");

export const validatePythonSyntax = (source: string, path: string) =>
  invoke<SyntaxDiagnostic[]>("validate_python_syntax", { source, path });
