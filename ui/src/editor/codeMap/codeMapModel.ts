// The code map pane's state and actions: the map of the open file (asked at
// once for a new file, 350 ms after the last change otherwise), the hidden
// groups, selection, search, trace, problems mode and the view transform.

import { errorText } from "../../base/errorText";
import { createStore } from "../../base/store";
import {
  findingCode,
  findingKey,
  findingPrompt,
  flowKey,
  flowPrompt,
  nodeCode,
  nodeKey,
  nodePrompt,
  readAnswer,
} from "./codeMapAI";
import { isExpandable, mergeMaps, resolveSpecifier, type ExpandedFile } from "./expand";
import { neighbourhood, traceLevels } from "./graphOps";
import { BOX_HEIGHT, BOX_WIDTH, type Layout } from "./layout";
import type { CodeMapIssue, CodeMapNode, CodeMapNodeKind, CodeMapResult, IssueSeverity } from "./types";

export const REMAP_DELAY_MS = 350;
export const MIN_SCALE = 0.2;
export const MAX_SCALE = 2;
/** A model answer that has not come by then is given up, so the pane never waits for ever. */
export const AI_TIME_LIMIT_MS = 180_000;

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
  /** The current file's own map, and the text it was made from. */
  base: CodeMapResult | null;
  text: string | null;
  /** The map shown: the current file's with the expanded files joined. */
  map: CodeMapResult | null;
  expanded: ExpandedFile[];
  /** "<file>|<specifier>" to the project file it resolves to. */
  links: Record<string, string>;
  expanding: boolean;
  status: string | null;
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
  /** AI answers by key, and the key of the one being made. */
  answers: Record<string, string>;
  answering: string | null;
}

export interface CodeMapDoors {
  map(path: string, source: string): Promise<CodeMapResult>;
  readFile(path: string): Promise<string>;
  fileExists(path: string): Promise<boolean>;
  projectPath(): string | null;
  /** Moves the editor to a line of a file. */
  reveal(path: string, line: number): void;
  /** Asks the chat model once about code of these files. */
  ask?(prompt: string, paths: readonly string[], signal: AbortSignal): Promise<string>;
}

const ALL_SEVERITIES: IssueSeverity[] = ["error", "warning", "info"];
const START_VIEW: View = { x: 24, y: 24, k: 1 };

/** Counting each added file twice against this budget lets one expansion add at most 6 files. */
const EXPANSION_BUDGET = 12;

const initial = (): CodeMapPaneState => ({
  path: null,
  base: null,
  text: null,
  map: null,
  expanded: [],
  links: {},
  expanding: false,
  status: null,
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
  answers: {},
  answering: null,
});

/** The texts of the files on the map, by path. */
function textsOf(state: CodeMapPaneState): Map<string, string> {
  const texts = new Map(state.expanded.map((file) => [file.path, file.text]));
  if (state.path && state.text !== null) texts.set(state.path, state.text);
  return texts;
}

/** The question about a node, and the key its answer is kept under. */
export function nodeQuestion(state: CodeMapPaneState, id: string) {
  const node = state.map?.nodes.find((entry) => entry.id === id);
  if (!node || !state.map || !state.path) return null;
  const code = nodeCode(node, textsOf(state), state.path);
  return {
    key: nodeKey(node, code),
    prompt: nodePrompt(node, state.map.nodes, state.map.edges, code, state.path),
    paths: [node.file ?? state.path],
  };
}

/** The question about the traced flow. */
export function flowQuestion(state: CodeMapPaneState) {
  const first = state.trace?.levels[0]?.[0];
  if (!first || !state.map || !state.path) return null;
  const levels = state.trace!.levels;
  const files = new Set(
    levels.flat().map((id) => state.map!.nodes.find((node) => node.id === id)?.file ?? state.path!),
  );
  return {
    key: flowKey(first),
    prompt: flowPrompt(levels, state.map.nodes, textsOf(state), state.path),
    paths: [...files],
  };
}

/** The question about a finding. */
export function findingQuestion(state: CodeMapPaneState, id: string) {
  const issue = state.map?.issues.find((entry) => entry.id === id);
  if (!issue || !state.map || !state.path) return null;
  const node = state.map.nodes.find((entry) => entry.id === issue.nodeId);
  const { code, startLine } = findingCode(issue, node, textsOf(state), state.path);
  return {
    key: findingKey(issue, code),
    prompt: findingPrompt(issue, code, startLine, state.path),
    paths: [issue.file ?? state.path],
  };
}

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

/** What an expansion that added nothing says about the packages it met; null when it met none. */
function packagesStatus(packages: readonly string[]): string | null {
  if (packages.length === 0) return null;
  return packages.length === 1
    ? `"${packages[0]}" is a package, not a file in this project.`
    : "Those imports are packages, not files in this project.";
}

/** Resolves each import of the files not resolved yet into `links` ("<file>|<specifier>" to the file it names). */
async function linkImports(
  base: { path: string; map: CodeMapResult },
  expanded: readonly { path: string; map: CodeMapResult }[],
  links: Record<string, string>,
  resolve: (from: string, specifier: string) => Promise<string | null>,
) {
  for (const file of [base, ...expanded])
    for (const node of file.map.nodes) {
      const key = `${file.path}|${node.source}`;
      if (node.kind !== "external" || !node.source || key in links) continue;
      const target = await resolve(file.path, node.source);
      if (target) links[key] = target;
    }
}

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
  let asking: AbortController | null = null;

  const stopAsking = () => {
    asking?.abort();
    asking = null;
  };

  /** Makes one answer at a time; a failure is kept as the answer and shown in the status line. */
  const ask = async (question: { key: string; prompt: string; paths: string[] } | null) => {
    const state = store.getSnapshot();
    if (!question || state.answering !== null) return;
    const path = state.path;
    const controller = new AbortController();
    asking = controller;
    set({ answering: question.key, status: null });
    const limit = setTimeout(() => controller.abort(), AI_TIME_LIMIT_MS);
    let answer: string;
    let failed = false;
    try {
      if (!doors.ask) throw new Error("The assistant is not available here.");
      // A client that does not heed the signal is not waited for either.
      const stopped = new Promise<never>((_, reject) =>
        controller.signal.addEventListener("abort", () => reject(new Error("The request was cancelled.")), {
          once: true,
        }),
      );
      answer = readAnswer(await Promise.race([doors.ask(question.prompt, question.paths, controller.signal), stopped]));
      if (!answer) throw new Error("The model gave an empty answer.");
    } catch (failure) {
      failed = true;
      const timedOut = controller.signal.aborted && asking === controller;
      answer = `Could not explain: ${timedOut ? "The model did not answer within 3 minutes." : errorText(failure)}`;
    } finally {
      clearTimeout(limit);
    }
    // A new file, or the pane closing, dropped this answer.
    if (asking !== controller || store.getSnapshot().path !== path) return;
    asking = null;
    const now = store.getSnapshot();
    set({
      answers: { ...now.answers, [question.key]: answer },
      answering: null,
      ...(failed ? { status: answer } : {}),
    });
  };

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
          base: map,
          text,
          map: mergeMaps(map, path, state.expanded, state.links),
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
        set({ pending: false, error: errorText(failure), map: null, base: null });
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
        stopAsking();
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
    /** Puts a box in the middle of the part of the pane that is in view, `left` px from its left edge. */
    centre(layout: Layout, id: string, width: number, height: number, left = 0) {
      const box = layout.boxes.get(id);
      if (!box) return;
      const k = store.getSnapshot().view.k;
      set({
        view: { k, x: left + width / 2 - (box.x + BOX_WIDTH / 2) * k, y: height / 2 - (box.y + BOX_HEIGHT / 2) * k },
      });
    },
    /** Whether any import of the map can be expanded. */
    canExpand(): boolean {
      const state = store.getSnapshot();
      return (state.map?.nodes ?? []).some(
        (node) => node.kind === "external" && node.source && isExpandable(node.source),
      );
    },
    /** Expands one import node, or every expandable import when none is given. */
    async expand(nodeId?: string) {
      const state = store.getSnapshot();
      const path = state.path;
      if (!path || !state.base || state.expanding) return;
      const imports = (state.map?.nodes ?? []).filter(
        (node) => node.kind === "external" && node.source && (nodeId ? node.id === nodeId : isExpandable(node.source)),
      );
      set({ expanding: true, status: null });
      try {
        const links = { ...state.links };
        const onMap = new Set([path, ...state.expanded.map((file) => file.path)]);
        const added: ExpandedFile[] = [];
        const packages: string[] = [];
        let budget = EXPANSION_BUDGET;
        for (const node of imports) {
          const from = node.file ?? path;
          const key = `${from}|${node.source}`;
          const target =
            links[key] ?? (await resolveSpecifier(from, node.source!, doors.projectPath(), doors.fileExists));
          if (!target) {
            if (!packages.includes(node.source!)) packages.push(node.source!);
            continue;
          }
          links[key] = target;
          if (onMap.has(target) || budget < 2) continue;
          budget -= 2;
          onMap.add(target);
          const text = await doors.readFile(target);
          added.push({ path: target, text, map: await doors.map(target, text) });
        }
        // Every import of every file on the map that resolves to a file on the map is linked, not only those expanded.
        await linkImports({ path, map: state.base }, [...state.expanded, ...added], links, (from, specifier) =>
          resolveSpecifier(from, specifier, doors.projectPath(), doors.fileExists),
        );
        const now = store.getSnapshot();
        if (now.path !== path || !now.base) return;
        const expanded = [...now.expanded, ...added];
        set({
          expanded,
          links,
          map: mergeMaps(now.base, path, expanded, links),
          status: added.length === 0 ? packagesStatus(packages) : null,
          selected: nodeId ? null : now.selected,
        });
      } catch (failure) {
        set({ status: `Could not expand: ${errorText(failure)}` });
      } finally {
        set({ expanding: false });
      }
    },
    /** Drops an expanded file from the map. */
    removeFile(file: string) {
      const state = store.getSnapshot();
      if (!state.base || !state.path) return;
      const expanded = state.expanded.filter((entry) => entry.path !== file);
      set({ expanded, map: mergeMaps(state.base, state.path, expanded, state.links), selected: null });
    },
    /** Opens the file an import names, or says it is a package. */
    async openImport(nodeId: string, open: (path: string) => void) {
      const state = store.getSnapshot();
      const node = state.map?.nodes.find((entry) => entry.id === nodeId);
      if (!node?.source || !state.path) return;
      const from = node.file ?? state.path;
      const target =
        state.links[`${from}|${node.source}`] ??
        (await resolveSpecifier(from, node.source, doors.projectPath(), doors.fileExists));
      if (target) open(target);
      else set({ status: `"${node.source}" is a package, not a file in this project.` });
    },
    /** Moves the editor to a line of the current file, or of an expanded one. */
    reveal(line: number, file?: string) {
      const path = file ?? store.getSnapshot().path;
      if (path && line > 0) doors.reveal(path, line);
    },
    /** Asks the chat model what a node does. */
    explainNode(id: string) {
      return ask(nodeQuestion(store.getSnapshot(), id));
    },
    /** Asks the chat model to tell the traced flow step by step. */
    explainFlow() {
      return ask(flowQuestion(store.getSnapshot()));
    },
    /** Asks the chat model whether a finding is real, and for its fix. */
    reviewIssue(id: string) {
      return ask(findingQuestion(store.getSnapshot(), id));
    },
    /** Stops a waiting re-map and drops answers still on their way. */
    dispose() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      requestSeq += 1;
      stopAsking();
    },
  };
  return model;
}

export type CodeMapModel = ReturnType<typeof createCodeMapModel>;
