// The realtime syntax markers on the editor's models: a check per file after
// 420 ms of typing quiet (the newest schedule wins), script files through the
// source-analysis worker's parse, Python through the interpreter check of the
// back end, JSON/YAML/TOML here. The problem list follows these markers as it
// follows every other, listing a problem other owners report too once
// (problemsStore.ts).

import type * as Monaco from "monaco-editor";
import { validatePythonSyntax } from "../invoke";
import { pathKey } from "../base/paths";
import type { SourceAnalysisClient } from "./codeMap/clients";
import {
  REALTIME_DEBOUNCE_MS,
  REALTIME_OWNER,
  capMarkers,
  extensionOf,
  jsonMarkers,
  pythonMarkers,
  tomlMarkers,
  yamlMarkers,
  type CheckMarker,
  type SyntaxDiagnostic,
} from "./realtimeChecks";

type MonacoApi = typeof Monaco;

const SCRIPT_EXTENSIONS = new Set(["ts", "tsx", "js", "jsx"]);
/** The files `check` reads; the others' markers come from their language services. */
const CHECKED_EXTENSIONS = new Set([...SCRIPT_EXTENSIONS, "py", "json", "yaml", "yml", "toml"]);

export function createRealtimeMarkers(monaco: MonacoApi, sourceAnalysis: Pick<SourceAnalysisClient, "analyse">) {
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  const generations = new Map<string, number>();
  const level = {
    error: monaco.MarkerSeverity.Error,
    warning: monaco.MarkerSeverity.Warning,
    info: monaco.MarkerSeverity.Info,
  } as const;

  const modelOf = (path: string) => {
    const model = monaco.editor.getModel(monaco.Uri.file(path));
    return model && !model.isDisposed() ? model : null;
  };

  const setMarkers = (path: string, markers: CheckMarker[]) => {
    const model = modelOf(path);
    if (!model) return;
    monaco.editor.setModelMarkers(
      model,
      REALTIME_OWNER,
      capMarkers(markers).map(({ level: kind, ...rest }) => ({ ...rest, severity: level[kind] })),
    );
  };

  const check = async (path: string, text: string, isCurrent: () => boolean) => {
    const extension = extensionOf(path);
    if (SCRIPT_EXTENSIONS.has(extension)) {
      const language = extension.startsWith("js") ? "javascript" : "typescript";
      const analysis = await sourceAnalysis.analyse("syntax", path, text, language);
      // No answer (the parse threw, the worker failed, a newer ask) leaves the markers as they are.
      if (analysis && isCurrent())
        setMarkers(
          path,
          analysis.markers.map(({ severity: _error, ...rest }) => ({ ...rest, level: "error" as const })),
        );
      return;
    }
    if (extension === "py") {
      let diagnostics: SyntaxDiagnostic[];
      try {
        diagnostics = await validatePythonSyntax(text, path);
      } catch (failure) {
        console.warn("[Diagnostics] Python syntax checking is unavailable:", failure);
        if (isCurrent()) setMarkers(path, []);
        return;
      }
      if (isCurrent()) setMarkers(path, pythonMarkers(diagnostics, text));
      return;
    }
    if (extension === "json") setMarkers(path, jsonMarkers(text));
    else if (extension === "yaml" || extension === "yml") setMarkers(path, yamlMarkers(text));
    else if (extension === "toml") setMarkers(path, tomlMarkers(text));
  };

  return {
    /**
     * Checks the file after the debounce; a later schedule of the same file voids this one. The text
     * is read when the check runs: reading it on every key costs the whole file each time.
     */
    schedule(path: string, textOf: () => string) {
      if (!CHECKED_EXTENSIONS.has(extensionOf(path))) return;
      const key = pathKey(path);
      const generation = (generations.get(key) ?? 0) + 1;
      generations.set(key, generation);
      clearTimeout(timers.get(key));
      timers.set(
        key,
        setTimeout(() => {
          timers.delete(key);
          const isCurrent = () => generations.get(key) === generation;
          if (isCurrent()) void check(path, textOf(), isCurrent);
        }, REALTIME_DEBOUNCE_MS),
      );
    },
    /** The file's model went away: drop its pending check. */
    forget(path: string) {
      const key = pathKey(path);
      clearTimeout(timers.get(key));
      timers.delete(key);
      generations.set(key, (generations.get(key) ?? 0) + 1);
    },
    dispose() {
      for (const timer of timers.values()) clearTimeout(timer);
      timers.clear();
    },
  };
}
