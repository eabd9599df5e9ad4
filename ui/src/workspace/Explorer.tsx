// The file explorer of the open project: a virtual list of 30-pixel rows with
// the filter box, inline create and rename, the context menus, delete with
// undo, cut, copy and paste, and dragging rows onto folders.

import * as ContextMenu from "@radix-ui/react-context-menu";
import { fileIcon } from "./fileIcons";
import { ContextMenuContent } from "../components/ContextMenuContent";
import {
  DndContext,
  DragOverlay,
  PointerSensor,
  useDraggable,
  useSensor,
  useSensors,
  type DragEndEvent,
  type DragMoveEvent,
  type DragStartEvent,
} from "@dnd-kit/core";
import {
  ChevronDown,
  ChevronRight,
  Copy,
  FilePlus,
  Folder,
  FolderInput,
  FolderOpen,
  FolderPlus,
  History,
  Pencil,
  Redo2,
  RefreshCw,
  Trash2,
  Undo2,
  X,
} from "lucide-react";
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type KeyboardEvent,
  type RefObject,
} from "react";
import { createPortal } from "react-dom";
import { ChoiceDialog } from "../components/ConfirmDialog";
import { useZoom } from "../frame/zoom";
import { displayKeys, isMacPlatform } from "../frame/shortcuts";
import { activityAge, type Activity } from "./holding";
import { depthBelow, isInside, joinPath, nameOf, parentOf, samePath } from "../base/paths";
import { editorStore, holdKeysFor, releaseHeldKeys } from "../editor";
import { projectDisplayName, type TreeNode } from "./paths";
import type { ExplorerModel, Held, InlineInput } from "./explorerModel";
import { FolderPicker } from "./FolderPicker";
import { blockedReason, itemsSummary, type ClashChoice, type ClashQuestion } from "./transfer";
import "./explorer.css";
import { dispatchWindowEvent } from "../base/windowEvents";
import { dropLandsOn, onFileDrop, statPath } from "../invoke";

export interface ExplorerDragOut {
  items: { path: string; name: string; isDir: boolean }[];
  x: number;
  y: number;
}

declare module "../base/windowEvents" {
  interface WindowEvents {
    /** Rows dragged out of the explorer, where the pointer is; null once it is back inside. */
    "tovrane-explorer-drag-move": ExplorerDragOut | null;
    /** Rows dropped outside the explorer; a listener that takes them cancels the event. */
    "tovrane-explorer-drop": ExplorerDragOut;
  }
}

export const ROW_HEIGHT = 30;
const OVERSCAN = 10;
const EMPTY_AREA = 96;
const HOVER_EXPAND_MS = 600;
/** How often the shown activity ages ("just now", "5m ago") are read again. */
export const ACTIVITY_AGE_REFRESH_MS = 10_000;
/** Held items named in the held panel; the rest are counted. */
const HELD_CHIPS = 4;
let lastDragEnd = 0;

/**
 * The folder a drop at this point of the page goes to: the row drawn there (a file's own folder),
 * else the project. Asked of the page at the moment: boxes the drag layer measured earlier go
 * stale when the zoomed tree scrolls under a held drag, and then named the row beside this one.
 */
function dropFolderAt(tree: HTMLElement | null, point: { x: number; y: number }, project: string): string {
  for (const element of document.elementsFromPoint(point.x, point.y)) {
    const row = tree?.contains(element) ? element.closest<HTMLElement>(".explorer-row[data-drop-folder]") : null;
    if (row) return row.dataset.dropFolder!;
  }
  return project;
}

/** The pointer as the page reports it, while `active`. */
function usePagePointer(active: boolean) {
  const pointer = useRef<{ x: number; y: number } | null>(null);
  useEffect(() => {
    pointer.current = null;
    if (!active) return undefined;
    // Before the drag layer's own listener, which moves the drag on the same event.
    const onPointer = (event: PointerEvent) => (pointer.current = { x: event.clientX, y: event.clientY });
    window.addEventListener("pointermove", onPointer, { capture: true, passive: true });
    return () => window.removeEventListener("pointermove", onPointer, true);
  }, [active]);
  return pointer;
}

/**
 * What is dragged, beside the pointer. Drawn over the page rather than in the zoomed workspace,
 * which would place and scale the fixed label away from the pointer; the wheel and the drop go
 * through it to what lies under the pointer.
 */
function DragLabel({ items }: { items: TreeNode[] | null }) {
  const zoom = useZoom();
  return createPortal(
    <DragOverlay dropAnimation={null} style={{ pointerEvents: "none" }}>
      {items && (
        <div
          className="explorer-drag-label"
          style={{ transform: `translate(14px, 10px) scale(${zoom})`, transformOrigin: "0 0" }}
        >
          {itemsSummary(items)}
        </div>
      )}
    </DragOverlay>,
    document.body,
  );
}

// Made once: the same icon element lets React skip the icon's SVG.
const OPEN_CHEVRON = <ChevronDown size={14} aria-hidden />;
const CLOSED_CHEVRON = <ChevronRight size={14} aria-hidden />;
const CHEVRON_SPACE = <span className="explorer-chevron-space" />;
const OPEN_FOLDER = <FolderOpen size={14} aria-hidden />;
const CLOSED_FOLDER = <Folder size={14} aria-hidden />;

function useModel(model: ExplorerModel) {
  return useSyncExternalStore(model.subscribe, model.getState);
}

function useActivity(model: ExplorerModel) {
  const list = useSyncExternalStore(model.log.subscribe, model.log.getList);
  const busy = useSyncExternalStore(model.log.subscribe, model.log.isBusy);
  return { list, busy };
}

const mod = (event: { ctrlKey: boolean; metaKey: boolean }) => (isMacPlatform() ? event.metaKey : event.ctrlKey);

function InlineRow({ model, inline, depth }: { model: ExplorerModel; inline: InlineInput; depth: number }) {
  const input = useRef<HTMLInputElement>(null);
  const committed = useRef(false);
  const blurTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    const element = input.current;
    if (!element) return;
    element.focus();
    if (inline.type === "rename" && inline.node) {
      const dot = inline.node.is_dir ? -1 : inline.node.name.lastIndexOf(".");
      element.setSelectionRange(0, dot > 0 ? dot : inline.node.name.length);
    }
    committed.current = false;
    return () => {
      if (blurTimer.current) clearTimeout(blurTimer.current);
    };
  }, [inline.type, inline.node, inline.parent]);
  const commit = async () => {
    if (committed.current) return;
    committed.current = true;
    const value = input.current?.value ?? "";
    // The keys typed on at once belong to the new file, which takes the focus once it opens.
    const file = inline.type === "file" && value.trim() !== "" ? joinPath(inline.parent, value.trim()) : null;
    if (file) holdKeysFor(file);
    const closed = await model.commitInline(value);
    if (!closed) {
      committed.current = false;
      input.current?.focus();
    }
    const shown = editorStore.getState().selected;
    if (file && (!closed || shown === null || !samePath(shown, file))) releaseHeldKeys();
  };
  const icon = inline.type === "folder" || inline.node?.is_dir ? CLOSED_FOLDER : fileIcon(inline.node?.name ?? "");
  return (
    <div className="explorer-row inline" style={{ paddingLeft: (depth + 1) * 12 + 8, height: ROW_HEIGHT }}>
      {icon}
      <div className="explorer-inline">
        <input
          ref={input}
          aria-label={inline.type === "folder" ? "Folder name" : inline.type === "file" ? "File name" : "New name"}
          placeholder={inline.type === "folder" ? "Folder name" : "File name"}
          defaultValue={inline.node?.name ?? ""}
          aria-invalid={inline.error !== null}
          onKeyDown={(event) => {
            event.stopPropagation();
            if (event.key === "Enter") void commit();
            else if (event.key === "Escape") {
              committed.current = true;
              model.cancelInline();
            }
          }}
          onBlur={() => {
            blurTimer.current = setTimeout(() => void commit(), 120);
          }}
          onFocus={() => {
            if (blurTimer.current) clearTimeout(blurTimer.current);
          }}
        />
        {inline.error && (
          <div className="explorer-inline-error" role="alert">
            {inline.error}
          </div>
        )}
      </div>
    </div>
  );
}

interface RowProps {
  model: ExplorerModel;
  node: TreeNode;
  depth: number;
  expanded: boolean;
  selected: boolean;
  focused: boolean;
  active: boolean;
  cut: boolean;
  dropHighlight: string | null;
  /** Held items may be pasted into this folder: the row offers "Paste here". */
  canPaste: boolean;
  onMenu: (node: TreeNode) => void;
}

/** The row button that pastes the held items into its folder; its press starts no drag and opens nothing. */
function PasteHereButton({ onPaste }: { onPaste: () => void }) {
  return (
    <button
      type="button"
      className="explorer-paste-here"
      onPointerDown={(event) => event.stopPropagation()}
      onClick={(event) => {
        event.stopPropagation();
        onPaste();
      }}
    >
      Paste here
    </button>
  );
}

// Memoised: scrolling re-renders the list, and only the rows that come into view need to render.
const Row = memo(function Row({
  model,
  node,
  depth,
  expanded,
  selected,
  focused,
  active,
  cut,
  dropHighlight,
  canPaste,
  onMenu,
}: RowProps) {
  const { setNodeRef: setDragNode, listeners, attributes } = useDraggable({ id: node.path, data: { node } });
  const classes = [
    "explorer-row",
    selected ? "selected" : "",
    focused ? "focused" : "",
    active ? "active" : "",
    cut ? "cut" : "",
    dropHighlight ? "drop-target" : "",
  ].join(" ");
  return (
    <div
      ref={setDragNode}
      {...listeners}
      {...attributes}
      role="treeitem"
      // Named by the item alone: the drop hint and the paste button inside are not its name.
      aria-label={node.name}
      aria-selected={selected}
      aria-expanded={node.is_dir ? expanded : undefined}
      aria-level={depth + 2}
      className={classes}
      style={{ paddingLeft: (depth + 1) * 12 + 8, height: ROW_HEIGHT }}
      data-path={node.path}
      data-drop-folder={node.is_dir ? node.path : parentOf(node.path)}
      title={node.path}
      tabIndex={-1}
      onClick={(event) => {
        // The release that ends a drag is not a click.
        if (Date.now() - lastDragEnd < 100) return;
        model.click(node, { mod: mod(event), shift: event.shiftKey });
      }}
      onContextMenu={() => onMenu(node)}
    >
      {node.is_dir ? (expanded ? OPEN_CHEVRON : CLOSED_CHEVRON) : CHEVRON_SPACE}
      {node.is_dir ? (expanded ? OPEN_FOLDER : CLOSED_FOLDER) : fileIcon(node.name)}
      <span className="explorer-name">{node.name}</span>
      {dropHighlight ? (
        <span className="explorer-drop-hint">{dropHighlight}</span>
      ) : (
        canPaste && <PasteHereButton onPaste={() => void model.paste(node.path)} />
      )}
    </div>
  );
});

/** A row of the list: an item of the tree, or the inline name input. */
type Item = { kind: "row"; node: TreeNode } | { kind: "inline"; inline: InlineInput };

interface TreeRowsProps {
  scroller: RefObject<HTMLDivElement | null>;
  items: readonly Item[];
  model: ExplorerModel;
  project: string;
  selection: ReadonlySet<string>;
  focused: string | null;
  selectedFile: string | null;
  heldPaths: ReadonlySet<string> | null;
  dropTarget: { folder: string; label: string } | null;
  canPasteInto: (folder: string) => boolean;
  onMenu: (node: TreeNode) => void;
}

/**
 * The rows in view. It follows the scroller's position itself, so a scroll
 * step renders this list alone, not the whole explorer with its menus and
 * dialogs.
 */
function TreeRows({
  scroller,
  items,
  model,
  project,
  selection,
  focused,
  selectedFile,
  heldPaths,
  dropTarget,
  canPasteInto,
  onMenu,
}: TreeRowsProps) {
  const [scroll, setScrollState] = useState({ top: 0, height: 600 });
  useEffect(() => {
    const element = scroller.current;
    if (!element) return undefined;
    // A scroll that keeps the same rows in view renders nothing.
    const rowsOf = (value: { top: number; height: number }) =>
      `${Math.floor(value.top / ROW_HEIGHT)}:${Math.ceil((value.top + value.height) / ROW_HEIGHT)}`;
    const update = () => {
      const next = { top: element.scrollTop, height: element.clientHeight };
      setScrollState((previous) => (rowsOf(previous) === rowsOf(next) ? previous : next));
    };
    update();
    element.addEventListener("scroll", update, { passive: true });
    const observer = new ResizeObserver(update);
    observer.observe(element);
    return () => {
      element.removeEventListener("scroll", update);
      observer.disconnect();
    };
  }, [scroller]);

  const first = Math.max(0, Math.floor(scroll.top / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(items.length, Math.ceil((scroll.top + scroll.height) / ROW_HEIGHT) + OVERSCAN);
  return (
    <div style={{ height: items.length * ROW_HEIGHT + EMPTY_AREA, position: "relative" }} role="group">
      <div style={{ position: "absolute", top: first * ROW_HEIGHT, left: 0, right: 0 }}>
        {items.slice(first, last).map((item) => {
          if (item.kind === "inline") {
            const depth =
              item.inline.type === "rename" && item.inline.node
                ? depthBelow(item.inline.node.path, project)
                : samePath(item.inline.parent, project)
                  ? 0
                  : depthBelow(item.inline.parent, project) + 1;
            return <InlineRow key="inline" model={model} inline={item.inline} depth={depth} />;
          }
          const node = item.node;
          const highlight =
            dropTarget && node.is_dir && samePath(dropTarget.folder, node.path) ? dropTarget.label : null;
          return (
            <Row
              key={node.path}
              model={model}
              node={node}
              depth={depthBelow(node.path, project)}
              expanded={node.is_dir && model.isExpanded(node.path)}
              selected={selection.has(node.path)}
              focused={focused !== null && samePath(focused, node.path)}
              active={selectedFile !== null && samePath(selectedFile, node.path)}
              cut={
                heldPaths !== null &&
                [...heldPaths].some((held) => samePath(held, node.path) || isInside(node.path, held))
              }
              dropHighlight={highlight}
              canPaste={node.is_dir && canPasteInto(node.path)}
              onMenu={onMenu}
            />
          );
        })}
      </div>
    </div>
  );
}

const ACTIVITY_ICONS = {
  create: FilePlus,
  rename: Pencil,
  delete: Trash2,
  move: FolderInput,
  copy: Copy,
} as const;

function ActivityIcon({ entry }: { entry: Activity }) {
  const Icon = entry.kind === "create" && entry.steps[0]?.isDir ? FolderPlus : ACTIVITY_ICONS[entry.kind];
  return <Icon size={13} aria-hidden className="activity-icon" />;
}

/** Draws again every `everyMs` while `on`, so texts read from the clock stay current. */
function useRedrawEvery(everyMs: number, on: boolean) {
  const [, setTicks] = useState(0);
  useEffect(() => {
    if (!on) return undefined;
    const timer = setInterval(() => setTicks((ticks) => ticks + 1), everyMs);
    return () => clearInterval(timer);
  }, [everyMs, on]);
}

export function ActivityPanel({ model, onClose }: { model: ExplorerModel; onClose: () => void }) {
  const { list, busy } = useActivity(model);
  useRedrawEvery(
    ACTIVITY_AGE_REFRESH_MS,
    list.some((entry) => !entry.undone),
  );
  const canUndo = !busy && list.some((entry) => !entry.undone);
  const canRedo = !busy && list.some((entry) => entry.undone);
  const newestActive = [...list].reverse().find((entry) => !entry.undone);
  const oldestUndone = list.find((entry) => entry.undone);
  const undoKeys = displayKeys("⌘Z");
  const redoKeys = isMacPlatform() ? "⇧⌘Z" : "Ctrl+Y";
  const row = (entry: Activity) => (
    <li key={entry.id} className={entry.undone ? "undone" : ""} data-kind={entry.kind}>
      <ActivityIcon entry={entry} />
      <span className="activity-summary">{entry.summary}</span>
      <span className="activity-time">{entry.undone ? "Undone" : activityAge(entry.at)}</span>
      <button
        type="button"
        className="activity-action"
        disabled={busy}
        onClick={() => void (entry.undone ? model.redo(entry.id) : model.undo(entry.id))}
      >
        {entry.undone
          ? entry === oldestUndone
            ? "Redo"
            : "Redo up to here"
          : entry === newestActive
            ? "Undo"
            : "Undo this and everything after it"}
      </button>
    </li>
  );
  return (
    <section className="explorer-activity" aria-label="Recent activity">
      <header>
        <span>Recent activity</span>
        <button
          type="button"
          className="tool-button"
          aria-label={`Undo (${undoKeys})`}
          title={`Undo (${undoKeys})`}
          disabled={!canUndo}
          onClick={() => void model.undo()}
        >
          <Undo2 size={14} aria-hidden />
        </button>
        <button
          type="button"
          className="tool-button"
          aria-label={`Redo (${redoKeys})`}
          title={`Redo (${redoKeys})`}
          disabled={!canRedo}
          onClick={() => void model.redo()}
        >
          <Redo2 size={14} aria-hidden />
        </button>
        <button type="button" className="tool-button" aria-label="Close" onClick={onClose}>
          <X size={14} aria-hidden />
        </button>
      </header>
      {list.length === 0 ? (
        <p className="activity-empty">
          Moves, renames, new files and deletes you make here will show up, so you can undo them.
        </p>
      ) : (
        <ul>{[...list].reverse().map(row)}</ul>
      )}
    </section>
  );
}

function ExplorerToast({ model }: { model: ExplorerModel }) {
  const { toast } = useModel(model);
  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(model.dismissToast, toast.tone === "error" ? 9000 : 6500);
    return () => clearTimeout(timer);
  }, [toast, model]);
  if (!toast) return null;
  return (
    <div className={`explorer-toast ${toast.tone}`} role={toast.tone === "error" ? "alert" : "status"}>
      <div className="explorer-toast-text">
        <div>{toast.message}</div>
        {toast.detail && <div className="explorer-toast-detail">{toast.detail}</div>}
      </div>
      {toast.undo && (
        <button type="button" onClick={() => void model.undo()}>
          Undo
        </button>
      )}
      <button type="button" onClick={model.dismissToast}>
        Dismiss
      </button>
    </div>
  );
}

function ClashDialog({
  question,
  onAnswer,
}: {
  question: ClashQuestion | null;
  onAnswer: (choice: ClashChoice, applyToRest: boolean) => void;
}) {
  // The tick belongs to one transfer: a later transfer's question starts unticked.
  const [tick, setTick] = useState<{ transfer: string; on: boolean } | null>(null);
  const applyToRest = question !== null && tick?.transfer === question.transfer && tick.on;
  const kind = question?.isDir ? "folder" : "file";
  return (
    <ChoiceDialog<ClashChoice>
      open={question !== null}
      title={`“${question?.name ?? ""}” is already there`}
      subtitle={`in ${question?.folder ?? ""}`}
      choices={[
        {
          label: "Keep both",
          value: "keep-both",
          note: `The new one is named “${question?.keepBothName ?? ""}”`,
          primary: true,
        },
        {
          label: "Replace",
          value: "replace",
          note: `The ${kind} already there is moved to Recent activity, where you can undo it.`,
        },
        { label: "Skip", value: "skip", note: "Leave both where they are" },
      ]}
      dismissValue="skip"
      onAnswer={(choice) => onAnswer(choice, applyToRest)}
      // Escape skips as the box says; a click outside skips this clash only.
      onDismiss={(how) => onAnswer("skip", how === "escape" && applyToRest)}
      footer={
        question && question.othersLeft > 0 ? (
          <label className="clash-rest">
            <input
              type="checkbox"
              checked={applyToRest}
              onChange={(event) => setTick({ transfer: question.transfer, on: event.target.checked })}
            />
            {`Do the same for the other ${question.othersLeft} ${question.othersLeft === 1 ? "clash" : "clashes"}`}
          </label>
        ) : (
          <p className="clash-rest">Esc skips this one</p>
        )
      }
    >
      <p>{`A ${kind} with the same name already exists in this folder. What would you like to do?`}</p>
      <ul className="clash-notes">
        <li>{`Keep both: the new one is named “${question?.keepBothName ?? ""}”`}</li>
        <li>{`Replace: the ${kind} already there is moved to Recent activity, where you can undo it.`}</li>
        <li>Skip: leave both where they are</li>
      </ul>
    </ChoiceDialog>
  );
}

/**
 * Files dropped from another program are copied into the folder under the
 * pointer (a file's own folder, else the project), as a copy of rows is:
 * the same clash question, the same undo.
 */
function useOutsideFileDrops(model: ExplorerModel, project: string, panel: RefObject<HTMLDivElement | null>) {
  useEffect(() => {
    let live = true;
    const stop = onFileDrop((drop) => {
      if (!live || !dropLandsOn(drop, panel.current)) return;
      const scale = window.devicePixelRatio || 1;
      const row = document
        .elementFromPoint(drop.position.x / scale, drop.position.y / scale)
        ?.closest<HTMLElement>("[data-path]");
      const under = row?.dataset.path;
      const destination = !under ? project : row.hasAttribute("aria-expanded") ? under : parentOf(under);
      void Promise.all(
        drop.paths.map((path) =>
          statPath(path).then(
            (info): TreeNode => ({ path, name: nameOf(path), is_dir: info.isDirectory }),
            () => null,
          ),
        ),
      ).then((found) => {
        const items = found.filter((item): item is TreeNode => item !== null);
        if (live && items.length > 0) void model.runTransfer(items, destination, "copy");
      });
    }).catch(() => null);
    return () => {
      live = false;
      void stop.then((unlisten) => unlisten?.());
    };
  }, [model, project, panel]);
}

/** The held items, where a paste puts them, and letting go. */
function HeldPanel({ model, held, project }: { model: ExplorerModel; held: Held; project: string }) {
  const keys = (glyphs: string) => displayKeys(glyphs);
  return (
    <div className="explorer-held" role="status">
      <div>
        {`${itemsSummary(held.items)} ready to ${held.mode === "cut" ? "move" : "copy"}`}
        <div className="explorer-held-hint">Click “Paste here” on any folder</div>
        <ul className="explorer-held-chips" aria-label="Held items">
          {held.items.slice(0, HELD_CHIPS).map((item) => (
            <li key={item.path} className="explorer-held-chip" title={item.path}>
              {item.is_dir ? CLOSED_FOLDER : fileIcon(item.name)}
              <span>{item.name}</span>
            </li>
          ))}
          {held.items.length > HELD_CHIPS && (
            <li className="explorer-held-more">{`+${held.items.length - HELD_CHIPS} more`}</li>
          )}
        </ul>
      </div>
      <button type="button" title={`Paste (${keys("⌘V")})`} onClick={() => void model.paste()}>
        {`Paste in ${model.targetFolder() === project ? projectDisplayName(project) : model.targetFolder().slice(project.length + 1)}`}
      </button>
      <button
        type="button"
        className="tool-button"
        aria-label="Let go (Esc)"
        title="Let go (Esc)"
        onClick={model.letGo}
      >
        <X size={14} aria-hidden />
      </button>
    </div>
  );
}

export interface ExplorerProps {
  model: ExplorerModel;
  selectedFile: string | null;
  onOpenInBrowser: (path: string) => void;
}

export function Explorer({ model, selectedFile, onOpenInBrowser }: ExplorerProps) {
  const state = useModel(model);
  const project = model.project;
  const [activityOpen, setActivityOpen] = useState(false);
  const [menuNode, setMenuNode] = useState<TreeNode | "root" | "empty" | null>(null);
  const [deleting, setDeleting] = useState<TreeNode | null>(null);
  const [clash, setClash] = useState<{
    question: ClashQuestion;
    answer: (value: { choice: ClashChoice; applyToRest: boolean }) => void;
  } | null>(null);
  const [dragging, setDragging] = useState<TreeNode[] | null>(null);
  const [dropTarget, setDropTarget] = useState<{ folder: string; label: string } | null>(null);
  const [altHeld, setAltHeld] = useState(false);
  const [picker, setPicker] = useState<{ mode: "move" | "copy"; items: TreeNode[] } | null>(null);
  const openPicker = (mode: "move" | "copy") => {
    const chosen = model.actionItems();
    if (chosen.length > 0) setPicker({ mode, items: chosen });
  };
  const scroller = useRef<HTMLDivElement | null>(null);
  const panel = useRef<HTMLDivElement>(null);
  const hoverTimer = useRef<{ folder: string; timer: ReturnType<typeof setTimeout> } | null>(null);
  const outside = useRef(false);
  // Set by Escape: the drag layer still follows the pointer until release, which then drops nothing.
  const cancelled = useRef(false);

  useEffect(() => {
    model.setClashAsker((question) => new Promise((resolve) => setClash({ question, answer: resolve })));
  }, [model]);

  useOutsideFileDrops(model, project, panel);

  const list = useMemo(
    () => state.results ?? (state.rootCollapsed ? [] : state.rows),
    [state.results, state.rootCollapsed, state.rows],
  );
  const filtering = state.filter.trim().length > 0;

  // The inline input sits after its parent's subtree, or in place of the renamed row.
  const items = useMemo<Item[]>(() => {
    const rows: Item[] = list.map((node) => ({ kind: "row", node }));
    const inline = state.inline;
    if (!inline || filtering) return rows;
    if (inline.type === "rename" && inline.node) {
      const at = rows.findIndex((item) => item.kind === "row" && samePath(item.node.path, inline.node!.path));
      if (at >= 0) rows[at] = { kind: "inline", inline };
      return rows;
    }
    const parentAt = rows.findIndex((item) => item.kind === "row" && samePath(item.node.path, inline.parent));
    rows.splice(parentAt + 1, 0, { kind: "inline", inline });
    return rows;
  }, [list, state.inline, filtering]);

  // Scroll the focused row into view when the model asks.
  useEffect(() => {
    const element = scroller.current;
    if (!element || !state.focused) return;
    const index = items.findIndex((item) => item.kind === "row" && samePath(item.node.path, state.focused!));
    if (index < 0) return;
    const top = index * ROW_HEIGHT;
    if (top < element.scrollTop || top + ROW_HEIGHT > element.scrollTop + element.clientHeight)
      element.scrollTop = Math.max(0, top - element.clientHeight / 2);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [state.scrollSeq]);

  // A closing name box takes the focus with it; the row it named (or the row it was opened from) gets
  // it back, unless the user had already moved it elsewhere.
  const hadInline = useRef(false);
  useLayoutEffect(() => {
    const open = state.inline !== null;
    if (hadInline.current && !open) {
      const active = document.activeElement;
      if (active === null || active === document.body) {
        const focused = state.focused;
        const row = focused
          ? scroller.current?.querySelector<HTMLElement>(`.explorer-row[data-path="${CSS.escape(focused)}"]`)
          : null;
        (row ?? scroller.current)?.focus();
      }
    }
    hadInline.current = open;
  }, [state.inline, state.focused]);

  // After an undo, a redo or a transfer the keys go on working in the tree, whatever button started it.
  useLayoutEffect(() => {
    if (state.focusSeq > 0) scroller.current?.focus({ preventScroll: true });
  }, [state.focusSeq]);

  const heldPaths = state.held?.mode === "cut" ? new Set(state.held.items.map((item) => item.path)) : null;
  const pasteAllowed = (folder: string) =>
    state.held !== null &&
    blockedReason(state.held.items, folder, state.held.mode === "cut" ? "move" : "copy") === null;

  const pointer = usePagePointer(dragging !== null);
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 5 } }));

  const dragLabel = (folder: string, copy: boolean) => {
    if (!dragging || blockedReason(dragging, folder, copy ? "copy" : "move")) return null;
    return copy ? "Copy here" : `Move here · ${isMacPlatform() ? "⌥" : "Alt"} copies`;
  };

  const onDragStart = (event: DragStartEvent) => {
    if (state.inline) return;
    cancelled.current = false;
    const node = (event.active.data.current as { node: TreeNode }).node;
    const selected = state.selection.has(node.path) && state.selection.size >= 2;
    if (!selected) model.selectOnly(node.path);
    setDragging(selected ? model.actionItems() : [node]);
  };

  // The pointer as the page reports it: the drag layer's own figure counts what the tree
  // scrolled in unzoomed pixels, so inside the zoomed workspace it drifts from the pointer.
  const pointerOf = (event: DragMoveEvent | DragEndEvent) => {
    if (pointer.current) return pointer.current;
    const start = event.activatorEvent as PointerEvent;
    return { x: start.clientX + event.delta.x, y: start.clientY + event.delta.y };
  };

  /** The allowed destination under the pointer, or null. */
  const targetAt = (folder: string) => {
    const label = dragLabel(folder, altHeld);
    return label ? { folder, label } : null;
  };

  // Also called when the tree scrolls under a still pointer.
  const onDragMove = (event: DragMoveEvent) => {
    if (cancelled.current) return;
    const point = pointerOf(event);
    const rect = panel.current?.getBoundingClientRect();
    const inside = rect
      ? point.x >= rect.left && point.x <= rect.right && point.y >= rect.top && point.y <= rect.bottom
      : true;
    const detailItems = (dragging ?? []).map((item) => ({ path: item.path, name: item.name, isDir: item.is_dir }));
    if (!inside) {
      outside.current = true;
      setDropTarget(null);
      dispatchWindowEvent("tovrane-explorer-drag-move", { items: detailItems, x: point.x, y: point.y });
      return;
    }
    if (outside.current) {
      outside.current = false;
      dispatchWindowEvent("tovrane-explorer-drag-move", null);
    }
    const folder = dropFolderAt(scroller.current, point, project);
    setDropTarget(targetAt(folder));
    if (hoverTimer.current?.folder !== folder) {
      if (hoverTimer.current) clearTimeout(hoverTimer.current.timer);
      hoverTimer.current = null;
      if (!samePath(folder, project) && !model.isExpanded(folder))
        hoverTimer.current = {
          folder,
          timer: setTimeout(() => void model.toggleFolder(folder), HOVER_EXPAND_MS),
        };
    }
  };

  const endDrag = () => {
    lastDragEnd = Date.now();
    // A panel lit up by the drag outside goes dark, however the drag ended.
    if (outside.current) dispatchWindowEvent("tovrane-explorer-drag-move", null);
    if (hoverTimer.current) clearTimeout(hoverTimer.current.timer);
    hoverTimer.current = null;
    setDragging(null);
    setDropTarget(null);
    outside.current = false;
  };

  const onDragEnd = (event: DragEndEvent) => {
    const items = cancelled.current ? [] : (dragging ?? []);
    const point = pointerOf(event);
    const wasOutside = outside.current;
    // Taken from the release itself: the highlight of the last move may not be drawn yet.
    const target = wasOutside || items.length === 0 ? null : targetAt(dropFolderAt(scroller.current, point, project));
    const copy = altHeld;
    endDrag();
    if (items.length === 0) return;
    if (wasOutside) {
      dispatchWindowEvent(
        "tovrane-explorer-drop",
        {
          items: items.map((item) => ({ path: item.path, name: item.name, isDir: item.is_dir })),
          x: point.x,
          y: point.y,
        },
        { cancelable: true },
      );
      return;
    }
    if (target) void model.runTransfer(items, target.folder, copy ? "copy" : "move");
  };

  useEffect(() => {
    if (!dragging) return;
    const onKey = (event: globalThis.KeyboardEvent) => {
      setAltHeld(event.altKey);
      // Taken before every other key handler: a row or the editor under the drag keeps its own Escape.
      if (event.type === "keydown" && event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        cancelled.current = true;
        endDrag();
      }
    };
    const onBlur = () => {
      cancelled.current = true;
      endDrag();
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("keyup", onKey, true);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("keyup", onKey, true);
      window.removeEventListener("blur", onBlur);
    };
  }, [dragging]);

  // Keyboard use of the rows: arrows move and open, Enter opens, F2 renames, Delete asks.
  const navigate = (key: string, shift: boolean): boolean => {
    const rows = list;
    if (rows.length === 0) return false;
    const at = state.focused ? rows.findIndex((row) => samePath(row.path, state.focused!)) : -1;
    const node = at >= 0 ? rows[at]! : undefined;
    const moveTo = (index: number) => {
      const target = rows[Math.max(0, Math.min(rows.length - 1, index))]!;
      if (shift) model.click(target, { mod: false, shift: true });
      else model.selectOnly(target.path);
      model.scrollToFocused();
    };
    if (key === "ArrowDown") moveTo(at + 1);
    else if (key === "ArrowUp") moveTo(at < 0 ? 0 : at - 1);
    else if (key === "Home") moveTo(0);
    else if (key === "End") moveTo(rows.length - 1);
    else if (!node) return false;
    else if (key === "Enter") model.click(node, { mod: false, shift: false });
    else if (key === "ArrowRight" && node.is_dir && !model.isExpanded(node.path)) void model.toggleFolder(node.path);
    else if (key === "ArrowLeft" && node.is_dir && model.isExpanded(node.path)) void model.toggleFolder(node.path);
    else if (key === "ArrowLeft") {
      const parent = rows.findIndex((row) => samePath(row.path, parentOf(node.path)));
      if (parent >= 0) moveTo(parent);
    } else if (key === "F2") model.startRename(node);
    else if (key === "Delete") setDeleting(node);
    else return key === "ArrowRight";
    return true;
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const target = event.target as HTMLElement;
    if (target.closest("input, textarea, [contenteditable=true]") || state.inline || clash || deleting || picker)
      return;
    // A row's own button takes its Enter and Space.
    if (target.closest("button") && (event.key === "Enter" || event.key === " ")) return;
    const key = event.key.toLowerCase();
    const primary = mod(event);
    let handled = true;
    if (primary && !event.shiftKey && key === "c") model.hold("copy");
    else if (primary && !event.shiftKey && key === "x") model.hold("cut");
    else if (primary && !event.shiftKey && key === "v") void model.paste();
    else if (primary && !event.shiftKey && key === "d") void model.duplicate();
    else if (primary && event.shiftKey && key === "m") openPicker("move");
    else if (primary && !event.shiftKey && key === "z") void model.undo();
    else if (primary && (key === "y" || (event.shiftKey && key === "z"))) void model.redo();
    else if (event.key === "Escape") model.reduceSelection();
    else if (!primary && !event.altKey && navigate(event.key, event.shiftKey)) handled = true;
    else handled = false;
    if (handled) {
      event.preventDefault();
      event.stopPropagation();
    }
  };

  const menuFolder = (node: TreeNode | "root" | "empty" | null) =>
    node === null || node === "root" || node === "empty" ? project : node.is_dir ? node.path : parentOf(node.path);
  const selectionCount = state.selection.size;
  const countSuffix = selectionCount > 1 ? ` ${selectionCount}` : "";
  const keys = (glyphs: string) => displayKeys(glyphs);

  const openMenuFor = useCallback(
    (node: TreeNode) => {
      if (!model.getState().selection.has(node.path)) model.selectOnly(node.path);
      setMenuNode(node);
    },
    [model],
  );

  return (
    <div className="explorer" ref={panel} onKeyDown={onKeyDown} data-testid="explorer">
      <header className="explorer-header">
        <span className="explorer-title">Files</span>
        <div className="explorer-header-buttons">
          <button
            type="button"
            className="tool-button"
            aria-label="New File"
            title="New File"
            onClick={() => void model.startCreate("file")}
          >
            <FilePlus size={14} aria-hidden />
          </button>
          <button
            type="button"
            className="tool-button"
            aria-label="New Folder"
            title="New Folder"
            onClick={() => void model.startCreate("folder")}
          >
            <FolderPlus size={14} aria-hidden />
          </button>
          <button
            type="button"
            className="tool-button"
            aria-label="Refresh"
            title="Refresh"
            onClick={() => void model.refresh()}
          >
            <RefreshCw size={14} aria-hidden />
          </button>
          <button
            type="button"
            className={`tool-button${activityOpen ? " active" : ""}`}
            aria-label="Recent activity"
            aria-pressed={activityOpen}
            title="Recent activity"
            onClick={() => setActivityOpen((open) => !open)}
          >
            <History size={14} aria-hidden />
          </button>
        </div>
      </header>
      {state.loading && <div className="explorer-progress" role="progressbar" aria-label="Loading files" />}
      {activityOpen && <ActivityPanel model={model} onClose={() => setActivityOpen(false)} />}
      <div className="explorer-filter">
        <input
          type="search"
          aria-label="Search files"
          placeholder="Search files…"
          value={state.filter}
          onChange={(event) => model.setFilter(event.target.value)}
        />
      </div>
      {state.held && <HeldPanel model={model} held={state.held} project={project} />}
      <DndContext
        sensors={sensors}
        onDragStart={onDragStart}
        onDragMove={onDragMove}
        onDragEnd={onDragEnd}
        onDragCancel={endDrag}
        autoScroll
      >
        <ContextMenu.Root onOpenChange={(open) => !open && setMenuNode(null)}>
          <ContextMenu.Trigger asChild>
            <div
              className="explorer-tree"
              role="tree"
              aria-label="Files"
              tabIndex={0}
              ref={(element) => {
                scroller.current = element;
              }}
              onContextMenu={(event) => {
                if ((event.target as HTMLElement).closest(".explorer-row") === null) setMenuNode("empty");
              }}
              onCopy={(event) => {
                if ((event.target as HTMLElement).closest("input")) return;
                event.preventDefault();
                model.hold("copy");
              }}
              onCut={(event) => {
                if ((event.target as HTMLElement).closest("input")) return;
                event.preventDefault();
                model.hold("cut");
              }}
              // The window's Edit menu and the system paste reach the tree as this event, not as keys.
              onPaste={(event) => {
                if ((event.target as HTMLElement).closest("input")) return;
                event.preventDefault();
                void model.paste();
              }}
            >
              <div
                className={`explorer-row root${dropTarget && samePath(dropTarget.folder, project) ? " drop-target" : ""}`}
                style={{ height: ROW_HEIGHT, paddingLeft: 8 }}
                role="treeitem"
                aria-label={projectDisplayName(project)}
                aria-expanded={!state.rootCollapsed}
                aria-level={1}
                aria-selected={false}
                title={`${projectDisplayName(project)}\n${project}`}
                onClick={model.toggleRoot}
                // The event goes on to the tree's menu trigger, which opens the menu this chose.
                onContextMenu={() => setMenuNode("root")}
              >
                {state.rootCollapsed ? CLOSED_CHEVRON : OPEN_CHEVRON}
                <span className="explorer-name root-name">{projectDisplayName(project)}</span>
                {dropTarget && samePath(dropTarget.folder, project) ? (
                  <span className="explorer-drop-hint">{dropTarget.label}</span>
                ) : (
                  pasteAllowed(project) && <PasteHereButton onPaste={() => void model.paste(project)} />
                )}
              </div>
              {items.length === 0 && !state.inline ? (
                !state.rootCollapsed && (
                  <p className="explorer-empty">{filtering ? "File not found" : "Folder is empty"}</p>
                )
              ) : (
                <TreeRows
                  scroller={scroller}
                  items={items}
                  model={model}
                  project={project}
                  selection={state.selection}
                  focused={state.focused}
                  selectedFile={selectedFile}
                  heldPaths={heldPaths}
                  dropTarget={dropTarget}
                  canPasteInto={pasteAllowed}
                  onMenu={openMenuFor}
                />
              )}
            </div>
          </ContextMenu.Trigger>
          <ContextMenu.Portal>
            <ContextMenuContent
              className="menu-list explorer-menu"
              collisionPadding={8}
              onCloseAutoFocus={(event) => {
                // A name box the menu opened keeps the focus the closing menu would hand back to the tree.
                if (!model.getState().inline) return;
                event.preventDefault();
                scroller.current?.querySelector<HTMLInputElement>(".explorer-inline input")?.focus();
              }}
            >
              {(menuNode === "root" || menuNode === "empty") && (
                <>
                  <ContextMenu.Item
                    className="menu-item"
                    onSelect={() => void model.startCreate(menuNode === "root" ? "folder" : "file", project)}
                  >
                    {menuNode === "root" ? "New Folder" : "New File"}
                  </ContextMenu.Item>
                  <ContextMenu.Item
                    className="menu-item"
                    onSelect={() => void model.startCreate(menuNode === "root" ? "file" : "folder", project)}
                  >
                    {menuNode === "root" ? "New File" : "New Folder"}
                  </ContextMenu.Item>
                  {state.held && pasteAllowed(project) && (
                    <ContextMenu.Item className="menu-item" onSelect={() => void model.paste(project)}>
                      Paste here
                    </ContextMenu.Item>
                  )}
                  {menuNode === "root" && (
                    <ContextMenu.Item className="menu-item" onSelect={() => void model.refresh()}>
                      Refresh File Tree
                    </ContextMenu.Item>
                  )}
                </>
              )}
              {menuNode !== null && typeof menuNode === "object" && (
                <>
                  {menuNode.is_dir && (
                    <>
                      <ContextMenu.Item
                        className="menu-item"
                        onSelect={() => void model.startCreate("file", menuNode.path)}
                      >
                        New File
                      </ContextMenu.Item>
                      <ContextMenu.Item
                        className="menu-item"
                        onSelect={() => void model.startCreate("folder", menuNode.path)}
                      >
                        New Folder
                      </ContextMenu.Item>
                    </>
                  )}
                  {!menuNode.is_dir && menuNode.name.toLowerCase().endsWith(".html") && (
                    <ContextMenu.Item className="menu-item" onSelect={() => onOpenInBrowser(menuNode.path)}>
                      Open in Browser
                    </ContextMenu.Item>
                  )}
                  <ContextMenu.Item className="menu-item" onSelect={() => model.startRename(menuNode)}>
                    Rename
                  </ContextMenu.Item>
                  <ContextMenu.Separator className="menu-line" />
                  <ContextMenu.Item className="menu-item" onSelect={() => model.hold("cut")}>
                    {`Cut${countSuffix}`}
                    <span className="menu-keys">{keys("⌘X")}</span>
                  </ContextMenu.Item>
                  <ContextMenu.Item className="menu-item" onSelect={() => model.hold("copy")}>
                    {`Copy${countSuffix}`}
                    <span className="menu-keys">{keys("⌘C")}</span>
                  </ContextMenu.Item>
                  {menuNode.is_dir && state.held && pasteAllowed(menuFolder(menuNode)) && (
                    <ContextMenu.Item className="menu-item" onSelect={() => void model.paste(menuNode.path)}>
                      Paste here
                      <span className="menu-keys">{keys("⌘V")}</span>
                    </ContextMenu.Item>
                  )}
                  <ContextMenu.Item className="menu-item" onSelect={() => void model.duplicate()}>
                    {`Duplicate${countSuffix}`}
                    <span className="menu-keys">{keys("⌘D")}</span>
                  </ContextMenu.Item>
                  <ContextMenu.Item className="menu-item" onSelect={() => openPicker("move")}>
                    {`Move${countSuffix} to…`}
                    <span className="menu-keys">{keys("⌘⇧M")}</span>
                  </ContextMenu.Item>
                  <ContextMenu.Item className="menu-item" onSelect={() => openPicker("copy")}>
                    {`Copy${countSuffix} to…`}
                  </ContextMenu.Item>
                  <ContextMenu.Separator className="menu-line" />
                  <ContextMenu.Item className="menu-item danger" onSelect={() => setDeleting(menuNode)}>
                    Delete
                  </ContextMenu.Item>
                </>
              )}
            </ContextMenuContent>
          </ContextMenu.Portal>
        </ContextMenu.Root>
        <DragLabel items={dragging} />
      </DndContext>
      <ExplorerToast model={model} />
      <ChoiceDialog
        open={deleting !== null}
        title={`Delete ${deleting?.is_dir ? "folder" : "file"}?`}
        subtitle={deleting?.name}
        choices={[
          { label: "Cancel", value: false },
          { label: "Delete", value: true, primary: true },
        ]}
        dismissValue={false}
        onAnswer={(yes) => {
          const node = deleting;
          setDeleting(null);
          if (yes && node) void model.deleteItem(node);
        }}
      >
        <p className="explorer-delete-path">{deleting?.path}</p>
        <p>{`This removes the ${deleting?.is_dir ? "folder and its contents" : "file"} from the project. You can undo it from Recent activity.`}</p>
      </ChoiceDialog>
      {picker && (
        <FolderPicker
          model={model}
          items={picker.items}
          initialMode={picker.mode}
          onClose={() => {
            setPicker(null);
            scroller.current?.focus();
          }}
        />
      )}
      <ClashDialog
        question={clash?.question ?? null}
        onAnswer={(choice, applyToRest) => {
          clash?.answer({ choice, applyToRest });
          setClash(null);
          scroller.current?.focus();
        }}
      />
    </div>
  );
}
