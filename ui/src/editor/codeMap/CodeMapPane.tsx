// The code map pane: the open file as boxes and edges beside the code (or
// instead of it), with search, groups, selection, trace, problems and jumps
// to the code. Its state lives in the model; this keeps only the page's part
// (the pane's size, the pointer, the hovered box).

import { Crosshair, Minus, Plus, X } from "lucide-react";
import { nameOf } from "../../base/paths";
import { memo, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import {
  findingQuestion,
  GROUPS,
  highlighted,
  nodeQuestion,
  listedIssues,
  shownNodes,
  type CodeMapModel,
  type CodeMapPaneState,
} from "./codeMapModel";
import { flowKey } from "./codeMapAI";
import { useBoxesInFrames } from "./drawInFrames";
import { BOX_HEIGHT, BOX_WIDTH, edgePath, layoutMap, type Layout } from "./layout";
import {
  CATEGORY_LABELS,
  CHECKS_SUMMARY,
  DASHED_EDGES,
  EDGE_LABELS,
  EMPTY_NOTE,
  KIND_LABELS,
  kindLabel,
  MAPPING_NOTE,
  SEVERITY_LABELS,
  tooltipOf,
  TRUNCATED_NOTE,
} from "./look";
import type { CodeMapEdge, CodeMapIssue, CodeMapNode, IssueSeverity } from "./types";
import "./codeMap.css";

const TILE = 640;
const MARGIN = 120;
const SEVERITIES: IssueSeverity[] = ["error", "warning", "info"];

function worstSeverity(issues: readonly CodeMapIssue[]): IssueSeverity | null {
  return SEVERITIES.find((severity) => issues.some((issue) => issue.severity === severity)) ?? null;
}

/** The pane's size, followed as it changes. */
function useSize(element: React.RefObject<HTMLDivElement | null>) {
  const [size, setSize] = useState({ width: 0, height: 0 });
  useEffect(() => {
    const target = element.current;
    if (!target) return undefined;
    const measure = () => setSize({ width: target.clientWidth, height: target.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(target);
    return () => observer.disconnect();
  }, [element]);
  return size;
}

interface Props {
  model: CodeMapModel;
  /** Opens a project file in the editor. */
  openFile: (path: string) => void;
  /** Problems panel on (`codeMapProblems`). */
  problems: boolean;
  /** AI explanations on (`codeMapAI`). */
  ai?: boolean;
  /** The view-mode controls, at the toolbar's left. */
  viewControls?: ReactNode;
}

export function CodeMapPane({ model, problems, ai = false, viewControls, openFile }: Props) {
  const state = useSyncExternalStore(model.subscribe, model.getState);
  const canvas = useRef<HTMLDivElement>(null);
  const size = useSize(canvas);
  const nodes = useMemo(() => shownNodes(state.map, state.hidden), [state.map, state.hidden]);
  const layout = useMemo(() => layoutMap(nodes, state.map?.edges ?? []), [nodes, state.map]);
  const problemsOn = problems && state.problemsMode;
  const shownState = useMemo<CodeMapPaneState>(
    () => (problems ? state : { ...state, problemsMode: false }),
    [problems, state],
  );
  const lit = useMemo(() => highlighted(shownState), [shownState]);
  const [hovered, setHovered] = useState<string | null>(null);
  // The side panel opens on the side away from the box just clicked, so a double click still lands on it.
  const [panelLeft, setPanelLeft] = useState(false);
  const pickAt = useCallback((clientX: number) => {
    const rect = canvas.current?.getBoundingClientRect();
    if (rect) setPanelLeft(clientX - rect.left > rect.width - 300);
  }, []);

  // Fit once for each new file, when the pane has a size.
  useEffect(() => {
    if (!state.fitted && state.map && size.width > 0 && nodes.length > 0) model.fit(layout, size.width, size.height);
  }, [state.fitted, state.map, size, layout, nodes.length, model]);

  // Centring waits for the pane's size after the side panel opens or closes; a pan or zoom ends it.
  const [centreTarget, setCentreTarget] = useState<{ id: string } | null>(null);
  useEffect(() => {
    if (!centreTarget || size.width <= 0) return;
    // A box is centred as it is picked, with the side panel floating over the map: centre in what it leaves in view.
    const panel = Math.min(270, size.width * 0.6);
    model.centre(layout, centreTarget.id, size.width - panel, size.height, panelLeft ? panel : 0);
    // Only a new target or a new size moves the view, not the panel's side changing under it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [centreTarget, size, layout, model]);
  useEffect(() => {
    if (!centreTarget) return undefined;
    const stop = () => setCentreTarget(null);
    const timer = setTimeout(stop, 500);
    return () => clearTimeout(timer);
  }, [centreTarget]);
  const centre = (id: string) => setCentreTarget({ id });
  const issues = state.map?.issues ?? [];
  const worst = worstSeverity(issues);

  return (
    <section className="code-map" aria-label="Code map" data-testid="code-map">
      <div className="code-map-toolbar" role="toolbar" aria-label="Code map tools">
        {viewControls}
        <input
          type="search"
          className="code-map-search"
          placeholder="Find a function, state…"
          aria-label="Find on the map"
          value={state.search}
          onChange={(event) => model.setSearch(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") {
              const id = model.firstMatch();
              if (id) centre(id);
            } else if (event.key === "Escape") model.clearSelection();
          }}
        />
        {problems && (
          <button
            type="button"
            className={`code-map-problems-button severity-${worst ?? "none"}`}
            aria-pressed={state.problemsMode}
            onClick={() => model.toggleProblems()}
            data-testid="code-map-problems-button"
          >
            Problems {issues.length}
          </button>
        )}
        {model.canExpand() && (
          <button type="button" disabled={state.expanding} onClick={() => void model.expand()}>
            {state.expanding ? "Expanding…" : "Expand imports"}
          </button>
        )}
        <span className="code-map-zoom">
          <button type="button" onClick={() => model.fit(layout, size.width, size.height)}>
            Fit
          </button>
          <button
            type="button"
            aria-label="Zoom out"
            onClick={() => model.zoom(1 / 1.2, size.width / 2, size.height / 2)}
          >
            <Minus size={12} aria-hidden />
          </button>
          <span aria-label="Scale">{Math.round(state.view.k * 100)}%</span>
          <button type="button" aria-label="Zoom in" onClick={() => model.zoom(1.2, size.width / 2, size.height / 2)}>
            <Plus size={12} aria-hidden />
          </button>
        </span>
        <div className="code-map-groups" role="group" aria-label="Shown groups">
          {GROUPS.map((group) => (
            <button
              key={group.id}
              type="button"
              aria-pressed={!state.hidden.includes(group.id)}
              onClick={() => model.toggleGroup(group.id)}
            >
              {group.label}
            </button>
          ))}
        </div>
      </div>
      {(state.expanded.length > 0 || state.status) && (
        <div className="code-map-files" role="status">
          {state.expanded.length > 0 && (
            <>
              <span>On this map:</span>
              <span className="code-map-chip">{state.path ? nameOf(state.path) : ""}</span>
              {state.expanded.map((file) => (
                <span key={file.path} className="code-map-chip" title={file.path}>
                  {nameOf(file.path)}
                  <button
                    type="button"
                    aria-label={`Remove ${nameOf(file.path)} from the map`}
                    onClick={() => model.removeFile(file.path)}
                  >
                    <X size={11} aria-hidden />
                  </button>
                </span>
              ))}
            </>
          )}
          {state.status && <span className="code-map-status">{state.status}</span>}
        </div>
      )}
      <div className="code-map-body">
        <div
          className="code-map-canvas"
          ref={canvas}
          tabIndex={0}
          aria-label="Map"
          onKeyDown={(event) => event.key === "Escape" && model.clearSelection()}
        >
          {state.error ? (
            <p className="code-map-note" role="alert" data-testid="code-map-error">
              {state.error}
            </p>
          ) : state.pending || !state.map ? (
            <p className="code-map-note" role="status">
              {MAPPING_NOTE}
            </p>
          ) : nodes.length === 0 ? (
            <p className="code-map-note" role="status">
              {EMPTY_NOTE}
            </p>
          ) : (
            <MapCanvas
              model={model}
              state={shownState}
              layout={layout}
              size={size}
              lit={lit}
              hovered={hovered}
              onPick={pickAt}
              onHover={setHovered}
              problems={problemsOn}
            />
          )}
          {state.map && (
            <div className="code-map-legend" aria-label="Edge kinds">
              {state.map.truncated && <strong>{TRUNCATED_NOTE}</strong>}
              {(Object.keys(EDGE_LABELS) as (keyof typeof EDGE_LABELS)[]).map((kind) => (
                <span key={kind} className={`legend-edge edge-${kind}`}>
                  <i aria-hidden />
                  {EDGE_LABELS[kind]}
                </span>
              ))}
            </div>
          )}
        </div>
        {problemsOn ? (
          <ProblemsPanel model={model} state={state} centre={centre} left={panelLeft} ai={ai} />
        ) : state.selected && state.map ? (
          <NodePanel
            model={model}
            state={state}
            problems={problems}
            ai={ai}
            centre={centre}
            left={panelLeft}
            openFile={openFile}
          />
        ) : null}
      </div>
    </section>
  );
}

interface CanvasProps {
  model: CodeMapModel;
  state: CodeMapPaneState;
  layout: Layout;
  size: { width: number; height: number };
  lit: Set<string> | null;
  hovered: string | null;
  onHover: (id: string | null) => void;
  /** A box was clicked at this pointer position. */
  onPick: (clientX: number) => void;
  problems: boolean;
}

function MapCanvas({ model, state, layout, size, lit, hovered, onHover, onPick, problems }: CanvasProps) {
  const { view } = state;
  const pendingView = useRef<typeof view | null>(null);
  const frame = useRef<number | null>(null);
  const drag = useRef<{ x: number; y: number; startX: number; startY: number; moved: boolean } | null>(null);
  const svg = useRef<SVGSVGElement>(null);

  // Pan and zoom land at most once per animation frame.
  const applyView = (next: typeof view) => {
    pendingView.current = next;
    if (frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      if (pendingView.current) model.setView(pendingView.current);
      pendingView.current = null;
    });
  };
  useEffect(() => () => void (frame.current !== null && cancelAnimationFrame(frame.current)), []);

  useEffect(() => {
    const target = svg.current;
    if (!target) return undefined;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      const current = pendingView.current ?? model.getState().view;
      if (event.ctrlKey || event.metaKey) {
        const rect = target.getBoundingClientRect();
        const px = event.clientX - rect.left;
        const py = event.clientY - rect.top;
        const k = Math.min(2, Math.max(0.2, current.k * Math.exp(-0.0025 * event.deltaY)));
        applyView({ k, x: px - ((px - current.x) * k) / current.k, y: py - ((py - current.y) * k) / current.k });
      } else applyView({ ...current, x: current.x - event.deltaX, y: current.y - event.deltaY });
    };
    target.addEventListener("wheel", onWheel, { passive: false });
    return () => target.removeEventListener("wheel", onWheel);
    // applyView only reads refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [model]);

  // Only what lies in the visible tiles (with a margin) is drawn; the selection always is.
  const left = Math.floor((-view.x / view.k - MARGIN) / TILE) * TILE;
  const top = Math.floor((-view.y / view.k - MARGIN) / TILE) * TILE;
  const right = Math.ceil(((size.width - view.x) / view.k + MARGIN) / TILE) * TILE;
  const bottom = Math.ceil(((size.height - view.y) / view.k + MARGIN) / TILE) * TILE;
  const visible = [...layout.boxes.values()].filter(
    (box) =>
      box.node.id === state.selected ||
      (box.x + BOX_WIDTH >= left && box.x <= right && box.y + BOX_HEIGHT >= top && box.y <= bottom),
  );
  const { shown, busy } = useBoxesInFrames(visible, state.selected);
  const visibleIds = new Set(visible.map((box) => box.node.id));
  const shownIds = new Set(shown.map((box) => box.node.id));
  // An edge is drawn once its ends in view are: none points at a box still waiting for its frame.
  const ready = (id: string) => shownIds.has(id) || !visibleIds.has(id);
  const edges = (state.map?.edges ?? []).filter(
    (edge) =>
      layout.boxes.has(edge.from) &&
      layout.boxes.has(edge.to) &&
      (shownIds.has(edge.from) || shownIds.has(edge.to)) &&
      ready(edge.from) &&
      ready(edge.to),
  );
  const traceReached = state.trace ? new Set(state.trace.levels.slice(0, state.trace.step + 1).flat()) : null;
  const issue = state.selectedIssue ? state.map?.issues.find((entry) => entry.id === state.selectedIssue) : undefined;
  const emphasised = (edge: CodeMapEdge) =>
    (traceReached !== null && traceReached.has(edge.from) && traceReached.has(edge.to)) ||
    (issue?.nodeId !== undefined &&
      (edge.from === issue.nodeId || edge.to === issue.nodeId) &&
      lit?.has(edge.from) &&
      lit?.has(edge.to)) ||
    (state.selected !== null && (edge.from === state.selected || edge.to === state.selected)) ||
    (hovered !== null && (edge.from === hovered || edge.to === hovered));
  const findings = new Map<string, CodeMapIssue[]>();
  if (problems)
    for (const entry of state.map?.issues ?? [])
      if (entry.nodeId) {
        const list = findings.get(entry.nodeId);
        if (list) list.push(entry);
        else findings.set(entry.nodeId, [entry]);
      }

  return (
    <svg
      ref={svg}
      className="code-map-svg"
      width="100%"
      height="100%"
      data-testid="code-map-svg"
      aria-busy={busy || undefined}
      onPointerDown={(event) => {
        if (event.target !== event.currentTarget) return;
        drag.current = { x: view.x, y: view.y, startX: event.clientX, startY: event.clientY, moved: false };
        event.currentTarget.setPointerCapture?.(event.pointerId);
      }}
      onPointerMove={(event) => {
        const start = drag.current;
        if (!start) return;
        const dx = event.clientX - start.startX;
        const dy = event.clientY - start.startY;
        if (Math.abs(dx) > 2 || Math.abs(dy) > 2) start.moved = true;
        if (start.moved) applyView({ k: view.k, x: start.x + dx, y: start.y + dy });
      }}
      onPointerUp={() => {
        const start = drag.current;
        drag.current = null;
        if (start && !start.moved) model.select(null);
      }}
    >
      <defs>
        {(Object.keys(EDGE_LABELS) as (keyof typeof EDGE_LABELS)[]).map((kind) => (
          <marker
            key={kind}
            id={`code-map-arrow-${kind}`}
            viewBox="0 0 10 10"
            refX="9"
            refY="5"
            markerWidth="7"
            markerHeight="7"
            orient="auto-start-reverse"
          >
            <path d="M0,0 L10,5 L0,10 z" className={`edge-fill-${kind}`} />
          </marker>
        ))}
      </defs>
      <g transform={`translate(${view.x},${view.y}) scale(${view.k})`}>
        {edges.map((edge) => {
          const strong = emphasised(edge);
          const dim = lit !== null && !(lit.has(edge.from) && lit.has(edge.to));
          return (
            <path
              key={`${edge.from}|${edge.to}|${edge.kind}|${edge.label ?? ""}`}
              d={edgePath(layout.boxes.get(edge.from)!, layout.boxes.get(edge.to)!)}
              className={`code-map-edge edge-${edge.kind}`}
              strokeDasharray={DASHED_EDGES.has(edge.kind) ? "5 4" : undefined}
              strokeWidth={strong ? 2 : 1.2}
              opacity={dim ? 0.08 : strong ? 0.95 : 0.4}
              markerEnd={`url(#code-map-arrow-${edge.kind})`}
            />
          );
        })}
        {shown.map(({ node, x, y }) => {
          const found = findings.get(node.id);
          return (
            <MapBox
              key={node.id}
              node={node}
              x={x}
              y={y}
              selected={state.selected === node.id}
              dim={lit !== null && !lit.has(node.id)}
              worst={found ? worstSeverity(found) : null}
              findings={found?.length ?? 0}
              model={model}
              onHover={onHover}
              onPick={onPick}
            />
          );
        })}
      </g>
    </svg>
  );
}

interface BoxProps {
  node: CodeMapNode;
  x: number;
  y: number;
  selected: boolean;
  dim: boolean;
  worst: IssueSeverity | null;
  findings: number;
  model: CodeMapModel;
  onHover: (id: string | null) => void;
  onPick: (clientX: number) => void;
}

/** One box; kept as it is while the map around it changes (a hover, the next boxes of a large map). */
const MapBox = memo(function MapBox({ node, x, y, selected, dim, worst, findings, model, onHover, onPick }: BoxProps) {
  return (
    <g
      transform={`translate(${x},${y})`}
      className={`code-map-box kind-${node.kind}${selected ? " selected" : ""}${node.file ? " foreign" : ""}`}
      opacity={dim ? 0.22 : 1}
      data-node-id={node.id}
      role="button"
      aria-label={`${KIND_LABELS[node.kind]} ${node.name}`}
      onPointerEnter={() => onHover(node.id)}
      onPointerLeave={() => onHover(null)}
      onClick={(event) => {
        // The second click of a double click keeps the selection.
        if (event.detail > 1) return;
        onPick(event.clientX);
        model.select(node.id);
      }}
      onDoubleClick={() => {
        // Its first click toggled the selection off again: a double click keeps the box selected.
        model.select(node.id, false);
        if (node.kind === "external") void model.expand(node.id);
        else model.reveal(node.line, node.file);
      }}
    >
      <title>{tooltipOf(node)}</title>
      <rect width={BOX_WIDTH} height={BOX_HEIGHT} rx={7} />
      <rect width={4} height={BOX_HEIGHT} rx={2} className="code-map-box-mark" />
      <text x={12} y={16} className="code-map-box-kind">
        {kindLabel(node)}
        {node.parent ? ` · in ${node.parent}` : ""}
        {node.fileLabel ? ` · ${node.fileLabel}` : ""}
      </text>
      <text x={12} y={33} className="code-map-box-name">
        {clip(node.name, 24)}
        {node.detail ? (
          <tspan className="code-map-box-detail">{`  ${clip(node.detail, Math.max(0, 26 - node.name.length))}`}</tspan>
        ) : null}
      </text>
      {worst && findings > 0 && (
        <g transform={`translate(${BOX_WIDTH - 12},0)`} className={`code-map-badge severity-${worst}`}>
          <circle r={9} />
          <text textAnchor="middle" y={4}>
            {findings}
          </text>
        </g>
      )}
    </g>
  );
});

const clip = (text: string, limit: number) =>
  limit <= 1 ? "" : text.length > limit ? `${text.slice(0, limit - 1)}…` : text;

function NodeLink({ node, onPick }: { node: CodeMapNode | undefined; onPick: () => void }) {
  if (!node) return null;
  return (
    <button type="button" className="code-map-link" onClick={onPick}>
      {node.name}
    </button>
  );
}

/** A model answer (or its failure) as plain text. */
function AIAnswer({ text, heading }: { text: string | undefined; heading?: string }) {
  const element = useRef<HTMLDivElement>(null);
  // An answer that lands below a short panel's fold is brought into view.
  useEffect(() => {
    const answer = element.current;
    const panel = answer?.closest("aside");
    if (!answer || !panel) return;
    const below = answer.getBoundingClientRect().bottom - panel.getBoundingClientRect().bottom;
    if (below > 0) panel.scrollTop += below;
  }, [text]);
  if (text === undefined) return null;
  return (
    <div className="code-map-ai" data-testid="code-map-ai-answer" ref={element}>
      {heading && <h4>{heading}</h4>}
      <p className={text.startsWith("Could not explain:") ? "code-map-ai-failure" : undefined}>{text}</p>
    </div>
  );
}

function NodePanel({
  model,
  state,
  problems,
  ai,
  centre,
  left,
  openFile,
}: {
  model: CodeMapModel;
  state: CodeMapPaneState;
  problems: boolean;
  ai: boolean;
  centre: (id: string) => void;
  left: boolean;
  openFile: (path: string) => void;
}) {
  const map = state.map!;
  const node = map.nodes.find((entry) => entry.id === state.selected);
  const nodeKey = useMemo(
    () => (ai && node ? nodeQuestion(state, node.id)?.key : undefined),
    // The key follows the map and the texts, not the view or the hovered box.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [ai, node, state.map, state.text, state.expanded],
  );
  if (!node) return null;
  const byId = new Map(map.nodes.map((entry) => [entry.id, entry]));
  const pick = (id: string) => {
    model.select(id, false);
    centre(id);
  };
  const outgoing = map.edges.filter((edge) => edge.from === node.id);
  const incoming = map.edges.filter((edge) => edge.to === node.id);
  const found = problems ? map.issues.filter((issue) => issue.nodeId === node.id) : [];
  const trace = state.trace;
  return (
    <aside className={`code-map-side${left ? " left" : ""}`} aria-label="Selected item" data-testid="code-map-side">
      <p className="code-map-side-kind">
        {kindLabel(node)}
        {node.parent ? ` · in ${node.parent}` : ""}
      </p>
      <h3>{node.name}</h3>
      {node.detail && <p className="code-map-side-detail">{node.detail}</p>}
      {node.line > 0 && (
        <p className="code-map-side-detail">
          {node.fileLabel ? `${node.fileLabel}:` : "Line "}
          {node.line}
        </p>
      )}
      <div className="code-map-side-actions">
        {node.kind === "external" ? (
          <>
            <button type="button" disabled={state.expanding} onClick={() => void model.expand(node.id)}>
              {state.expanding ? "Expanding…" : "Expand here"}
            </button>
            <button type="button" onClick={() => void model.openImport(node.id, openFile)}>
              Open file
            </button>
          </>
        ) : (
          node.line > 0 && (
            <button type="button" onClick={() => model.reveal(node.line, node.file)}>
              {node.fileLabel ? `Open ${node.fileLabel}:${node.line}` : `Go to line ${node.line}`}
            </button>
          )
        )}
        {node.kind !== "external" &&
          (trace ? (
            <button type="button" onClick={() => model.stopTrace()}>
              Stop trace
            </button>
          ) : (
            <button type="button" onClick={() => model.startTrace(node.id)}>
              Trace flow
            </button>
          ))}
        <button type="button" aria-label="Centre on the map" onClick={() => centre(node.id)}>
          <Crosshair size={13} aria-hidden />
        </button>
      </div>
      {found.length > 0 && (
        <button type="button" className="code-map-side-findings" onClick={() => model.openProblems()}>
          {found.length} {found.length === 1 ? "problem" : "problems"} here: {found[0]!.title}
        </button>
      )}
      {ai && nodeKey && (
        <div className="code-map-side-actions">
          <button type="button" disabled={state.answering !== null} onClick={() => void model.explainNode(node.id)}>
            {state.answering === nodeKey ? "Explaining…" : "Explain in plain English"}
          </button>
        </div>
      )}
      {ai && nodeKey && <AIAnswer text={state.answers[nodeKey]} />}
      {trace && (
        <div className="code-map-trace" aria-label="Trace">
          <p>
            Step {trace.step + 1} of {trace.levels.length}
          </p>
          {trace.step === 0 ? (
            <p>Starting here. Next follows what this calls, sets and triggers.</p>
          ) : (
            <p>
              Then reaches{" "}
              {trace.levels[trace.step]!.map((id) => (
                <NodeLink key={id} node={byId.get(id)} onPick={() => centre(id)} />
              ))}
            </p>
          )}
          <div className="code-map-side-actions">
            <button type="button" disabled={trace.step === 0} onClick={() => model.stepTrace(-1)}>
              Back
            </button>
            <button type="button" disabled={trace.step >= trace.levels.length - 1} onClick={() => model.stepTrace(1)}>
              Next
            </button>
            {ai && (
              <button type="button" disabled={state.answering !== null} onClick={() => void model.explainFlow()}>
                {state.answering === flowKey(trace.levels[0]?.[0] ?? "") ? "Explaining…" : "Explain this flow"}
              </button>
            )}
          </div>
          {ai && <AIAnswer text={state.answers[flowKey(trace.levels[0]?.[0] ?? "")]} />}
        </div>
      )}
      {outgoing.length > 0 && (
        <>
          <h4>Leads to</h4>
          <ul className="code-map-edges">
            {outgoing.map((edge) => (
              <li key={`${edge.to}|${edge.kind}|${edge.label ?? ""}`}>
                <span className={`code-map-edge-kind edge-${edge.kind}`}>{EDGE_LABELS[edge.kind]}</span>{" "}
                <NodeLink node={byId.get(edge.to)} onPick={() => pick(edge.to)} />
                {edge.label && <span className="code-map-edge-label"> {edge.label}</span>}
              </li>
            ))}
          </ul>
        </>
      )}
      {incoming.length > 0 && (
        <>
          <h4>Comes from</h4>
          <ul className="code-map-edges">
            {incoming.map((edge) => (
              <li key={`${edge.from}|${edge.kind}|${edge.label ?? ""}`}>
                <span className={`code-map-edge-kind edge-${edge.kind}`}>
                  {edge.kind === "reads" ? "reads" : EDGE_LABELS[edge.kind]}
                </span>{" "}
                <NodeLink node={byId.get(edge.from)} onPick={() => pick(edge.from)} />
                {edge.label && <span className="code-map-edge-label"> {edge.label}</span>}
              </li>
            ))}
          </ul>
        </>
      )}
    </aside>
  );
}

function ProblemsPanel({
  model,
  state,
  centre,
  left,
  ai,
}: {
  model: CodeMapModel;
  state: CodeMapPaneState;
  centre: (id: string) => void;
  left: boolean;
  ai: boolean;
}) {
  const map = state.map;
  const all = map?.issues ?? [];
  const listed = listedIssues(state);
  const nodeName = (issue: CodeMapIssue) => map?.nodes.find((node) => node.id === issue.nodeId)?.name;
  const selected = state.selectedIssue ? all.find((issue) => issue.id === state.selectedIssue) : undefined;
  const reviewKey = useMemo(
    () => (ai && selected ? findingQuestion(state, selected.id)?.key : undefined),
    // The key follows the map and the texts, not the view.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [ai, selected, state.map, state.text, state.expanded],
  );
  if (selected) {
    const inNode = nodeName(selected);
    return (
      <aside className={`code-map-side${left ? " left" : ""}`} aria-label="Problem" data-testid="code-map-problem">
        <p className={`code-map-side-kind severity-text-${selected.severity}`}>
          {SEVERITY_LABELS[selected.severity].one} · {CATEGORY_LABELS[selected.category]}
        </p>
        <h3>{selected.title}</h3>
        <p className="code-map-side-detail">
          {selected.file ? `${nameOf(selected.file)}:${selected.line}` : `Line ${selected.line}`}
          {inNode ? ` · in ${inNode}` : ""}
        </p>
        <h4>What goes wrong</h4>
        <p>{selected.detail}</p>
        <h4>How to fix it</h4>
        <p>{selected.fix}</p>
        <div className="code-map-side-actions">
          <button type="button" onClick={() => model.reveal(selected.line, selected.file)}>
            Go to line {selected.line}
          </button>
          {selected.nodeId && (
            <button type="button" onClick={() => centre(selected.nodeId!)}>
              Show on map
            </button>
          )}
          <button type="button" onClick={() => model.selectIssue(null)}>
            All problems
          </button>
        </div>
        {ai && reviewKey && (
          <>
            <div className="code-map-side-actions">
              <button
                type="button"
                disabled={state.answering !== null}
                onClick={() => void model.reviewIssue(selected.id)}
              >
                {state.answering === reviewKey ? "Checking…" : "Ask AI: is it real, and what is the fix?"}
              </button>
            </div>
            <AIAnswer text={state.answers[reviewKey]} heading="AI review" />
          </>
        )}
      </aside>
    );
  }
  const selectedNode = state.selected ? map?.nodes.find((node) => node.id === state.selected) : undefined;
  const heading =
    listed.length > 0
      ? null
      : all.length === 0
        ? "No problems found"
        : state.severities.length === 0
          ? "All shown types are hidden"
          : "Nothing flagged here";
  return (
    <aside className={`code-map-side${left ? " left" : ""}`} aria-label="Problems" data-testid="code-map-problems">
      <div className="code-map-severities" role="group" aria-label="Shown severities">
        {SEVERITIES.map((severity) => (
          <button
            key={severity}
            type="button"
            className={`severity-text-${severity}`}
            aria-pressed={state.severities.includes(severity)}
            onClick={() => model.toggleSeverity(severity)}
          >
            {SEVERITY_LABELS[severity].many} {all.filter((issue) => issue.severity === severity).length}
          </button>
        ))}
      </div>
      <p className="code-map-side-detail">
        Bugs are almost certainly wrong. Risks break depending on timing or input. Tips are wasted work.
      </p>
      {selectedNode && (
        <p className="code-map-side-detail">
          In {selectedNode.name}{" "}
          <button type="button" className="code-map-link" onClick={() => model.select(null)}>
            Show all
          </button>
        </p>
      )}
      {heading ? (
        <>
          <h3>{heading}</h3>
          <p className="code-map-side-detail">{CHECKS_SUMMARY}</p>
        </>
      ) : (
        <ul className="code-map-issues">
          {listed.map((issue) => (
            <li key={issue.id}>
              <button type="button" onClick={() => model.selectIssue(issue.id)}>
                <span className={`code-map-dot severity-${issue.severity}`} aria-hidden />
                <span className="code-map-issue-title">{issue.title}</span>
                <span className="code-map-issue-where">
                  {CATEGORY_LABELS[issue.category]} · {nodeName(issue) ?? "file"} · line {issue.line}
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </aside>
  );
}
