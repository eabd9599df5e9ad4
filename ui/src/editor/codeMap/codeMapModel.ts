// The code map pane's state and actions: the map of the open file (asked at
// once for a new file, 350 ms after the last change otherwise), the hidden
// groups, selection, search, trace, problems mode and the view transform.

import { errorText } from "../../base/errorText";
import { createStore } from "../../base/store";
import { neighbourhood, traceLevels } from "./graphOps";
import { BOX_HEIGHT, BOX_WIDTH, type Layout } from "./layout";
import type { CodeMapIssue, CodeMapNode, CodeMapNodeKind, CodeMapResult, IssueSeverity } from "./types";

export const REMAP_DELAY_MS = 350;
export const MIN_SCALE = 0.2;
export const MAX_SCALE = 2;

export type GroupId = "props" | "state" | "effects" | "imports" | "api";

export const GROUPS: { id: GroupId; label: string; kinds: CodeMapNodeKind[] }[] = [
  { id: "props", label: "Props", kinds: ["prop"] },
  { id: "state", label: "State", kinds: ["state", "memo"] },
  { id: "effects", label: "Effects", kinds: ["effect"] },
  { id: "imports", label: "Imports", kinds: ["external"] },
  { id: "api", label: "API", kinds: ["api"] },
];

export interface View {
  x: number;
  y: number;
  k: number;
}

export interface CodeMapPaneState {
  path: string | null;
  map: CodeMapResult | null;
  /** Mapping the file for the first time. */
  pending: boolean;
  error: string | null;
  hidden: GroupId[];
  selected: string | null;
  trace: { levels: string[][]; step: number } | null;
  search: string;
  problemsMode: boolean;
  selectedIssue: string | null;
  severities: IssueSeverity[];
  view: View;
  /** The view was fitted for this file. */
  fitted: boolean;
}

export interface CodeMapDoors {
  map(path: string, source: string): Promise<CodeMapResult>;
  /** Moves the editor to a line of a file. */
  reveal(path: string, line: number): void;
}

const ALL_SEVERITIES: IssueSeverity[] = ["error", "warning", "info"];
const START_VIEW: View = { x: 24, y: 24, k: 1 };

const initial = (): CodeMapPaneState => ({
  path: null,
  map: null,
  pending: false,
  error: null,
  hidden: [],
  selected: null,
  trace: null,
  search: "",
  problemsMode: false,
  selectedIssue: null,
  severities: ALL_SEVERITIES,
  view: START_VIEW,
  fitted: false,
});

/** The nodes shown: those of groups that are not hidden. */
export function shownNodes(map: CodeMapResult | null, hidden: readonly GroupId[]): CodeMapNode[] {
  if (!map) return [];
  const hiddenKinds = new Set(GROUPS.filter((group) => hidden.includes(group.id)).flatMap((group) => group.kinds));
  return map.nodes.filter((node) => !hiddenKinds.has(node.kind));
}

/** What is drawn at full strength, or null when nothing is highlighted. */
export function highlighted(state: CodeMapPaneState): Set<string> | null {
  const map = state.map;
  if (!map) return null;
  if (state.problemsMode && state.selectedIssue) {
    const issue = map.issues.find((entry) => entry.id === state.selectedIssue);
    if (issue?.nodeId) {
      const set = new Set([issue.nodeId]);
      const node = map.nodes.find((entry) => entry.id === issue.nodeId);
      const container = node && (node.kind === "component" || node.kind === "hook") ? node.name : node?.parent;
      for (const other of map.nodes)
        if (issue.related?.includes(other.name) && other.parent === container && other.file === node?.file)
          set.add(other.id);
      return set;
    }
  }
  if (state.problemsMode && !state.selected && !state.trace && !state.search)
    return new Set(map.issues.flatMap((issue) => (issue.nodeId ? [issue.nodeId] : [])));
  if (state.trace) return new Set(state.trace.levels.slice(0, state.trace.step + 1).flat());
  if (state.selected) return neighbourhood(map.nodes, map.edges, state.selected);
  const search = state.search.trim().toLowerCase();
  if (search) return new Set(searchMatches(map.nodes, search).map((node) => node.id));
  return null;
}

export function searchMatches(nodes: readonly CodeMapNode[], search: string): CodeMapNode[] {
  const text = search.trim().toLowerCase();
  return nodes.filter((node) =>
    [node.name, node.parent ?? "", node.detail ?? ""].join(" ").toLowerCase().includes(text),
  );
}

/** The findings to list: shown severities, and only the selected node's when one is selected. */
export function listedIssues(state: CodeMapPaneState): CodeMapIssue[] {
  const issues = state.map?.issues ?? [];
  return issues.filter(
    (issue) => state.severities.includes(issue.severity) && (!state.selected || issue.nodeId === state.selected),
  );
}

export const clampScale = (k: number) => Math.min(MAX_SCALE, Math.max(MIN_SCALE, k));

/** The view that shows the whole layout in a pane of this size. */
export function fitView(layout: Pick<Layout, "width" | "height">, paneWidth: number, paneHeight: number): View {
  const k = Math.min(
    1,
    Math.max(0.25, Math.min((paneWidth - 48) / Math.max(1, layout.width), (paneHeight - 48) / (layout.height + 40))),
  );
  return {
    k,
    x: Math.max(24, (paneWidth - layout.width * k) / 2),
    y: Math.max(24, (paneHeight - layout.height * k) / 2),
  };
}

export function createCodeMapModel(doors: CodeMapDoors) {
  const store = createStore<CodeMapPaneState>(initial());
  const set = (change: Partial<CodeMapPaneState>) => store.set({ ...store.getSnapshot(), ...change });
  let timer: ReturnType<typeof setTimeout> | null = null;
  let requestSeq = 0;

  const request = (path: string, text: string) => {
    requestSeq += 1;
    const seq = requestSeq;
    doors.map(path, text).then(
      (map) => {
        if (seq !== requestSeq) return;
        const state = store.getSnapshot();
        const first = state.map === null;
        // A rebuilt map keeps the selection on the same kind, name and parent.
        let selected = state.selected;
        if (selected && !map.nodes.some((node) => node.id === selected)) {
          const old = state.map?.nodes.find((node) => node.id === selected);
          selected =
            (old &&
              map.nodes.find((node) => node.kind === old.kind && node.name === old.name && node.parent === old.parent)
                ?.id) ??
            null;
        }
        set({
          map,
          pending: false,
          error: null,
          selected,
          hidden:
            first && map.nodes.length > 60 && !state.hidden.includes("imports")
              ? [...state.hidden, "imports"]
              : state.hidden,
        });
      },
      (failure: unknown) => {
        if (seq !== requestSeq) return;
        set({ pending: false, error: errorText(failure), map: null });
      },
    );
  };

  const model = {
    getState: store.getSnapshot,
    subscribe: store.subscribe,

    /** Shows a file: a new path resets the pane and maps at once; the same path re-maps after a pause. */
    show(path: string, text: string) {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      if (store.getSnapshot().path !== path) {
        store.set({ ...initial(), path, pending: true });
        request(path, text);
        return;
      }
      timer = setTimeout(() => {
        timer = null;
        request(path, text);
      }, REMAP_DELAY_MS);
    },

    /** Selects a box; selecting the selected one again clears it, unless `toggle` is false. */
    select(id: string | null, toggle = true) {
      const state = store.getSnapshot();
      set({ selected: toggle && id !== null && state.selected === id ? null : id, selectedIssue: null });
    },
    clearSelection() {
      set({ selected: null, trace: null });
    },
    toggleGroup(group: GroupId) {
      const hidden = store.getSnapshot().hidden;
      set({ hidden: hidden.includes(group) ? hidden.filter((entry) => entry !== group) : [...hidden, group] });
    },
    setSearch(search: string) {
      set({ search, selected: null });
    },
    /** Enter in the search box: selects the first match; the pane centres it. */
    firstMatch(): string | null {
      const state = store.getSnapshot();
      const match = searchMatches(shownNodes(state.map, state.hidden), state.search)[0];
      if (!match || !state.search.trim()) return null;
      set({ selected: match.id });
      return match.id;
    },
    startTrace(id: string) {
      const map = store.getSnapshot().map;
      if (!map) return;
      set({ selected: id, trace: { levels: traceLevels(map.nodes, map.edges, id), step: 0 } });
    },
    stepTrace(delta: number) {
      const trace = store.getSnapshot().trace;
      if (!trace) return;
      set({ trace: { ...trace, step: Math.min(trace.levels.length - 1, Math.max(0, trace.step + delta)) } });
    },
    stopTrace() {
      set({ trace: null });
    },
    toggleProblems() {
      set({ problemsMode: !store.getSnapshot().problemsMode, selectedIssue: null });
    },
    openProblems() {
      set({ problemsMode: true, selectedIssue: null });
    },
    selectIssue(id: string | null) {
      set({ selectedIssue: id, problemsMode: true });
    },
    toggleSeverity(severity: IssueSeverity) {
      const severities = store.getSnapshot().severities;
      set({
        severities: severities.includes(severity)
          ? severities.filter((entry) => entry !== severity)
          : ALL_SEVERITIES.filter((entry) => entry === severity || severities.includes(entry)),
      });
    },
    setView(view: View) {
      set({ view: { ...view, k: clampScale(view.k) } });
    },
    fit(layout: Pick<Layout, "width" | "height">, width: number, height: number) {
      set({ view: fitView(layout, width, height), fitted: true });
    },
    /** Zooms by a factor around a point of the pane. */
    zoom(factor: number, aroundX: number, aroundY: number) {
      const view = store.getSnapshot().view;
      const k = clampScale(view.k * factor);
      set({
        view: { k, x: aroundX - ((aroundX - view.x) * k) / view.k, y: aroundY - ((aroundY - view.y) * k) / view.k },
      });
    },
    centre(layout: Layout, id: string, width: number, height: number) {
      const box = layout.boxes.get(id);
      if (!box) return;
      const k = store.getSnapshot().view.k;
      set({ view: { k, x: width / 2 - (box.x + BOX_WIDTH / 2) * k, y: height / 2 - (box.y + BOX_HEIGHT / 2) * k } });
    },
    reveal(line: number) {
      const path = store.getSnapshot().path;
      if (path && line > 0) doors.reveal(path, line);
    },
    /** Stops a waiting re-map and drops answers still on their way. */
    dispose() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      requestSeq += 1;
    },
  };
  return model;
}

export type CodeMapModel = ReturnType<typeof createCodeMapModel>;
