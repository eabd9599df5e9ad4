// The window's problem list: per open file, the problems its editor markers
// show, and the language servers' states, read by the Problems tab.

import { useSyncExternalStore } from "react";
import { createStore } from "../base/store";
import { pathKey } from "../base/paths";
import { sameProblems, type ProblemEntry } from "./realtimeChecks";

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
