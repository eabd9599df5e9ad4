// The window's problem list: per open file, the problems of all its editor
// markers (every check's and every language server's), and the language
// servers' states, read by the Problems tab (its model: problemsModel.ts).

import type * as Monaco from "monaco-editor";
import { useSyncExternalStore } from "react";
import { createStore } from "../base/store";
import { pathKey } from "../base/paths";
import { extensionOf, MAX_MARKERS } from "./realtimeChecks";

export type ProblemSeverity = "error" | "warning" | "info";

export interface ProblemEntry {
  message: string;
  severity: ProblemSeverity;
  line: number;
  column: number;
  code?: string | number;
  source: string;
  file: string;
}

/** Files whose problem list follows the editor's markers. */
export const PROBLEM_EXTENSIONS = new Set([
  "ts",
  "tsx",
  "js",
  "jsx",
  "py",
  "json",
  "yaml",
  "yml",
  "toml",
  "rs",
  "go",
  "dart",
  "html",
  "css",
  "scss",
  // C and C++ (their server's diagnostics).
  "c",
  "h",
  "cc",
  "cpp",
  "cxx",
  "hh",
  "hpp",
  "hxx",
]);

/** Notices about a missing server or checker are not problems of the file. */
export function isProblem(message: string, source: string | undefined): boolean {
  const text = message.toLowerCase();
  if (text.trim() === "") return false;
  if (text.includes("language server") && (text.includes("not available") || text.includes("no "))) return false;
  if (text.includes("diagnostics will use editor fallback") || text.includes("syntax checking is unavailable"))
    return false;
  return !(source ?? "").toLowerCase().includes("fallback");
}

/** A marker as the editor keeps it (Monaco's severities: 8 error, 4 warning). */
export interface EditorMarker {
  message: string;
  severity: number;
  startLineNumber: number;
  startColumn: number;
  code?: string | { value: string };
  source?: string;
  owner?: string;
}

const RANK: Record<ProblemSeverity, number> = { error: 2, warning: 1, info: 0 };

/**
 * The file's problems from its markers, each listed once: the editor's script
 * worker, the realtime check and the project's language server often report
 * the same problem at the same place, and the user has one thing to fix.
 * `offsetOf` tells where a line and column lie in the text: a server may name
 * the end of the text as the column past the last line's end, where the
 * editor names the start of the line after it.
 */
export function problemsOf(
  file: string,
  markers: readonly EditorMarker[],
  offsetOf: (line: number, column: number) => number | string = (line, column) => `${line}:${column}`,
): ProblemEntry[] {
  const problems: ProblemEntry[] = [];
  const places = new Map<string, number>();
  for (const entry of markers) {
    if (!isProblem(entry.message, entry.source ?? entry.owner)) continue;
    const problem: ProblemEntry = {
      message: entry.message,
      severity: entry.severity === 8 ? "error" : entry.severity === 4 ? "warning" : "info",
      line: entry.startLineNumber,
      column: entry.startColumn,
      source: entry.source || "monaco",
      file,
    };
    const code = typeof entry.code === "object" ? entry.code.value : entry.code;
    if (code !== undefined && code !== "") problem.code = code;
    const place = `${offsetOf(problem.line, problem.column)}:${problem.message.replace(/\s+/g, " ").trim()}`;
    const earlier = places.get(place);
    if (earlier === undefined) {
      places.set(place, problems.length);
      problems.push(problem);
    } else if (RANK[problem.severity] > RANK[problems[earlier]!.severity]) problems[earlier] = problem;
  }
  // The first 300 and, where the checks cut their list, the note about the rest.
  return problems.slice(0, MAX_MARKERS + 1);
}

/** The problems of all of a model's markers, whoever set them, each listed once. */
export function problemsOfModel(monaco: typeof Monaco, model: Monaco.editor.ITextModel): ProblemEntry[] {
  // Not the model's own offset, which would move a column past a line's end back onto the line.
  const offsetOf = (line: number, column: number) => model.getOffsetAt({ lineNumber: line, column: 1 }) + column - 1;
  return problemsOf(model.uri.fsPath, monaco.editor.getModelMarkers({ resource: model.uri }), offsetOf);
}

const FIELDS = ["message", "severity", "line", "column", "code", "source", "file"] as const;

export function sameProblems(a: readonly ProblemEntry[], b: readonly ProblemEntry[]): boolean {
  return a.length === b.length && a.every((entry, index) => FIELDS.every((key) => entry[key] === b[index]![key]));
}

export interface LanguageServerStatus {
  language: string;
  root: string;
  status: "active" | "missing";
  server: string;
  detail: string;
}

export interface ProblemsState {
  /** File path to its problems; a file without problems has no entry. */
  byFile: Record<string, ProblemEntry[]>;
  statuses: LanguageServerStatus[];
}

const store = createStore<ProblemsState>({ byFile: {}, statuses: [] });

const keyOf = (byFile: Record<string, ProblemEntry[]>, path: string) =>
  Object.keys(byFile).find((file) => pathKey(file) === pathKey(path)) ?? path;

export const problemsStore = {
  getState: store.getSnapshot,
  subscribe: store.subscribe,
  /** Replaces a file's list; an empty list removes the file, an equal one changes nothing. */
  setFile(path: string, problems: ProblemEntry[]) {
    const state = store.getSnapshot();
    const key = keyOf(state.byFile, path);
    const stored = state.byFile[key];
    if (problems.length === 0) {
      if (!stored) return;
      const { [key]: _removed, ...rest } = state.byFile;
      store.set({ ...state, byFile: rest });
      return;
    }
    if (stored && sameProblems(stored, problems)) return;
    store.set({ ...state, byFile: { ...state.byFile, [key]: problems } });
  },
  removeFile(path: string) {
    problemsStore.setFile(path, []);
  },
  /** Replaces the status list only when an entry differs, so an equal list draws nothing. */
  setStatuses(statuses: LanguageServerStatus[]) {
    const state = store.getSnapshot();
    const same =
      statuses.length === state.statuses.length &&
      statuses.every((entry, index) => {
        const other = state.statuses[index]!;
        return (Object.keys(entry) as (keyof LanguageServerStatus)[]).every((key) => entry[key] === other[key]);
      });
    if (!same) store.set({ ...state, statuses });
  },
  clear() {
    store.set({ byFile: {}, statuses: [] });
  },
};

export function useProblems(): ProblemsState {
  return useSyncExternalStore(store.subscribe, store.getSnapshot);
}

/**
 * Keeps each open file's problem list equal to all of its model's markers, whoever set them.
 * Only the editor's own buffers (`isBuffer`) count: other models (a trial text scored in the
 * background) name no file of the project. `forget` drops a file whose model went away.
 */
export function followMarkers(monaco: typeof Monaco, isBuffer: (uri: Monaco.Uri) => boolean) {
  const sync = (uri: Monaco.Uri) => {
    const model = monaco.editor.getModel(uri);
    if (!model || model.isDisposed() || !isBuffer(uri)) return;
    const path = uri.fsPath;
    if (!PROBLEM_EXTENSIONS.has(extensionOf(path))) {
      problemsStore.removeFile(path);
      return;
    }
    problemsStore.setFile(path, problemsOfModel(monaco, model));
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
    sync,
    forget(path: string) {
      problemsStore.removeFile(path);
    },
    dispose() {
      subscription.dispose();
      if (frame !== null) cancelAnimationFrame(frame);
    },
  };
}
