// The realtime syntax markers on the editor's models: a check per file after
// 420 ms of typing quiet (the newest schedule wins), Python through the
// interpreter check of the back end, JSON/YAML/TOML here; and the problem
// list of each open file kept in step with all of its markers.

import type * as Monaco from "monaco-editor";
import { validatePythonSyntax } from "../invoke";
import { pathKey } from "../base/paths";
import {
  REALTIME_DEBOUNCE_MS,
  REALTIME_EXTENSIONS,
  REALTIME_OWNER,
  capMarkers,
  extensionOf,
  jsonMarkers,
  problemsOf,
  pythonMarkers,
  tomlMarkers,
  yamlMarkers,
  type CheckMarker,
  type SyntaxDiagnostic,
} from "./realtimeChecks";
import { problemsStore } from "./problemsStore";

type MonacoApi = typeof Monaco;

export function createRealtimeMarkers(monaco: MonacoApi) {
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
    if (extension === "py") {
      let diagnostics: SyntaxDiagnostic[];
      try {
        diagnostics = await validatePythonSyntax(text, path);
      } catch (failure) {
        console.warn("[Diagnostics] Python syntax checking is unavailable:", failure);
        if (isCurrent()) setMarkers(path, []);
        return;
      }
      if (isCurrent()) setMarkers(path, pythonMarkers(diagnostics));
      return;
    }
    if (extension === "json") setMarkers(path, jsonMarkers(text));
    else if (extension === "yaml" || extension === "yml") setMarkers(path, yamlMarkers(text));
    else if (extension === "toml") setMarkers(path, tomlMarkers(text));
  };

  /** Keeps the file's problem list equal to all of its model's markers. */
  const sync = (uri: Monaco.Uri) => {
    const model = monaco.editor.getModel(uri);
    if (!model || model.isDisposed()) return;
    const path = uri.fsPath;
    if (!REALTIME_EXTENSIONS.has(extensionOf(path))) {
      problemsStore.removeFile(path);
      return;
    }
    problemsStore.setFile(path, problemsOf(path, monaco.editor.getModelMarkers({ resource: uri })));
  };

  // Marker changes arrive in bursts (every owner, every keystroke): one sync per frame.
  const changed = new Map<string, Monaco.Uri>();
  let frame: number | null = null;
  const subscription = monaco.editor.onDidChangeMarkers((uris) => {
    for (const uri of uris) if (uri.scheme === "file") changed.set(uri.toString(), uri);
    frame ??= requestAnimationFrame(() => {
      frame = null;
      const batch = [...changed.values()];
      changed.clear();
      for (const uri of batch) sync(uri);
    });
  });

  return {
    /** Checks the file after the debounce; a later schedule of the same file voids this one. */
    schedule(path: string, text: string) {
      const key = pathKey(path);
      const generation = (generations.get(key) ?? 0) + 1;
      generations.set(key, generation);
      clearTimeout(timers.get(key));
      timers.set(
        key,
        setTimeout(() => {
          timers.delete(key);
          const isCurrent = () => generations.get(key) === generation;
          if (isCurrent()) void check(path, text, isCurrent);
        }, REALTIME_DEBOUNCE_MS),
      );
    },
    sync,
    /** The file's model went away: drop its pending check and its problems. */
    forget(path: string) {
      const key = pathKey(path);
      clearTimeout(timers.get(key));
      timers.delete(key);
      generations.set(key, (generations.get(key) ?? 0) + 1);
      problemsStore.removeFile(path);
    },
    dispose() {
      subscription.dispose();
      if (frame !== null) cancelAnimationFrame(frame);
      for (const timer of timers.values()) clearTimeout(timer);
      timers.clear();
    },
  };
}
