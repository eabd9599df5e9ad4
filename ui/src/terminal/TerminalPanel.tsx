// The terminal panel: one tab per terminal of the window, the Problems tab,
// and the xterm view of the active terminal kept at the size of its box.

import * as ContextMenu from "@radix-ui/react-context-menu";
import { ContextMenuContent } from "../components/ContextMenuContent";
import { WebLinksAddon } from "@xterm/addon-web-links";
import "@xterm/xterm/css/xterm.css";
import { ChevronDown, ChevronRight, FolderOpen, Plus, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { VirtualList } from "../components/VirtualList";
import { displayKeys } from "../frame/shortcuts";
import { THEME_CHANGED_EVENT } from "../frame/themes";
import { isDesktopRuntimePresent, openExternal, resizeTerminal, runEditingCommand } from "../invoke";
import {
  fixAllPrompt,
  fixFilePrompt,
  groupProblems,
  problemsDraft,
  type LanguageServerStatus,
  type ProblemEntry,
  type ProblemGroup,
} from "../editor";
import {
  SELECTION_TOOLBAR_LABELS,
  selectionToolbarItems,
  TERMINAL_MENU_LABELS,
  terminalMenuItems,
  terminalOutputPrompt,
  type SelectionToolbarItem,
  type TerminalMenuItem,
} from "./terminalMenu";
import type { TerminalVariant } from "./terminalTheme";
import type { TerminalSession } from "./useTerminalSessions";
import "./terminal.css";
import { onWindowEvent } from "../base/windowEvents";
import type { DebugDraftEvent } from "../base/assistantEvents";
import { relativePath } from "../base/paths";

export interface TerminalPanelProps {
  visible: boolean;
  variant: TerminalVariant;
  layoutStable?: boolean;
  workspaceZoom?: number;
  onClose: () => void;
  terminals: TerminalSession[];
  activeTerminalId: string | null;
  onSetActiveTerminal: (id: string | null) => void;
  onCreateTerminal: (
    name?: string,
    folder?: string,
    options?: { quiet?: boolean; unlessActive?: boolean },
  ) => Promise<unknown>;
  onCloseTerminal: (id: string) => Promise<void> | void;
  /** Sees every keystroke before it goes to the shell (the agent's command tracking). */
  onTerminalInput?: (id: string, data: string) => void;
  workingDirectory?: string | null;
  /** The editor's diagnostics by file; none until the editor reports them. */
  diagnostics?: Record<string, ProblemEntry[]>;
  languageServerStatuses?: LanguageServerStatus[];
  selectedFile?: string | null;
  projectPath: string | null;
  onSendToAgent?: (prompt: string) => void;
  onSendToDDA?: (draft: DebugDraftEvent) => void;
  onAddToChat?: (text: string) => void;
  /** Opens the file of a problem at its line and column. */
  onOpenProblem?: (file: string, line: number, column: number) => void;
}

const isMac = typeof navigator !== "undefined" && /Mac/i.test(navigator.platform);
/** Projects (or "no-project") and variants a first terminal was made for, once each. */
const autoCreated = new Set<string>();

/** Only http and https addresses leave through the shell. */
export function webAddress(uri: string): string | null {
  try {
    const url = new URL(uri);
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}

function openLink(uri: string) {
  const address = webAddress(uri);
  if (address) openExternal(address).catch((failure: unknown) => console.error("Failed to open link:", failure));
}

interface LinkHover {
  uri: string;
  x: number;
  y: number;
}

/** Where the terminal hands a selection over; each is offered only when given. */
interface SelectionTargets {
  onAddToChat?: (text: string) => void;
  onSendToAgent?: (prompt: string) => void;
  onSendToDDA?: (draft: DebugDraftEvent) => void;
}

const clipboardText = () => navigator.clipboard?.readText?.() ?? Promise.resolve("");
/**
 * The desktop window's page may not read the clipboard: the window pastes
 * into the terminal's focused input itself, as it does for the editor, and
 * the terminal takes the paste event. A browser tab reads it.
 */
function pasteInto(terminal: { focus(): void; paste(text: string): void }) {
  terminal.focus();
  const fromPage = () =>
    void clipboardText().then(
      (text) => text && terminal.paste(text),
      () => undefined,
    );
  if (isDesktopRuntimePresent()) void runEditingCommand("paste").catch(fromPage);
  else fromPage();
}
const writeClipboard = (text: string) => void navigator.clipboard?.writeText(text).catch(() => undefined);
const canReadClipboard = () => typeof navigator !== "undefined" && typeof navigator.clipboard?.readText === "function";
// The keys that work in the shell: there Ctrl+C without a selection interrupts, so the menu names the
// shifted keys outside macOS.
const menuKeys: Partial<Record<TerminalMenuItem, string>> = isMac
  ? { copy: "⌘C", paste: "⌘V" }
  : { copy: "⌘⇧C", paste: "⌘⇧V" };
/** Entries about the link, about the selection, and pasting, with a line between groups. */
const MENU_GROUP: Record<TerminalMenuItem, number> = {
  openLink: 0,
  copyLink: 0,
  copy: 1,
  addToChat: 1,
  sendToAgent: 1,
  paste: 2,
};
/** Room the selection bar needs from the view's right edge. */
const SELECTION_BAR_WIDTH = 240;

function TerminalView({
  session,
  active,
  visible,
  variant,
  onInput,
  targets,
}: {
  session: TerminalSession;
  active: boolean;
  visible: boolean;
  variant: TerminalVariant;
  onInput?: (id: string, data: string) => void;
  targets: SelectionTargets;
}) {
  const host = useRef<HTMLDivElement>(null);
  const widget = session.terminal;
  const [hover, setHover] = useState<LinkHover | null>(null);
  const hoverTimers = useRef<{ show?: ReturnType<typeof setTimeout>; hide?: ReturnType<typeof setTimeout> }>({});
  /** The web address under the pointer, for the context menu. */
  const linkUnderPointer = useRef<string | null>(null);
  const lastPointerUp = useRef<{ x: number; y: number } | null>(null);
  const [menu, setMenu] = useState<{ selection: string; link: string | null } | null>(null);
  const [toolbar, setToolbar] = useState<{ selection: string; x: number; y: number } | null>(null);

  const sendSize = useCallback(() => {
    if (!session.process) return;
    const size = widget.takeUnsentSize();
    if (size) resizeTerminal(session.id, size.rows, size.cols).catch(() => undefined);
  }, [session.id, session.process, widget]);

  const fit = useCallback(() => {
    const element = host.current;
    if (!element || element.clientWidth < 40 || element.clientHeight < 24) return;
    try {
      widget.fit.fit();
    } catch {
      // A widget torn down between the check and the fit.
    }
    sendSize();
  }, [sendSize, widget]);

  // Attach the widget to this view (moving it when the view is re-made).
  useEffect(() => {
    const element = host.current;
    if (!element) return undefined;
    const terminal = widget.terminal;
    if (terminal.element) element.appendChild(terminal.element);
    else terminal.open(element);
    const links = new WebLinksAddon(
      (event, uri) => {
        if (event.ctrlKey || event.metaKey) openLink(uri);
      },
      {
        hover: (event, uri) => {
          linkUnderPointer.current = webAddress(uri);
          clearTimeout(hoverTimers.current.hide);
          clearTimeout(hoverTimers.current.show);
          const box = element.getBoundingClientRect();
          const spot = { uri, x: event.clientX - box.left, y: event.clientY - box.top };
          hoverTimers.current.show = setTimeout(() => setHover(spot), 280);
        },
        leave: () => {
          linkUnderPointer.current = null;
          clearTimeout(hoverTimers.current.show);
          hoverTimers.current.hide = setTimeout(() => setHover(null), 220);
        },
      },
    );
    terminal.loadAddon(links);
    const data = terminal.onData((text) => {
      onInput?.(session.id, text);
      if (session.process) widget.sendInput(session.id, text);
    });
    const resized = terminal.onResize(() => sendSize());
    const selected = terminal.onSelectionChange(() => {
      const selection = terminal.getSelection();
      if (selection.trim() === "") {
        setToolbar(null);
        return;
      }
      const spot = lastPointerUp.current ?? { x: element.clientWidth, y: 0 };
      const x = Math.max(4, Math.min(spot.x, element.clientWidth - SELECTION_BAR_WIDTH));
      // Above the pointer, or below it on the top rows, so the bar never hides the selection.
      setToolbar({ selection, x, y: spot.y >= 40 ? spot.y - 36 : spot.y + 14 });
    });
    terminal.attachCustomKeyEventHandler((event) => {
      if (event.type !== "keydown") return true;
      const modifier = isMac ? event.metaKey : event.ctrlKey;
      const key = event.key.toLowerCase();
      if (modifier && key === "c" && !event.shiftKey && terminal.hasSelection()) {
        void navigator.clipboard?.writeText(terminal.getSelection()).catch(() => undefined);
        return false;
      }
      // Primary+Shift+C copies and never reaches the shell, selection or not.
      if (modifier && key === "c" && event.shiftKey) {
        event.preventDefault();
        if (terminal.hasSelection()) writeClipboard(terminal.getSelection());
        return false;
      }
      if (!isMac && event.ctrlKey && key === "v") {
        event.preventDefault();
        pasteInto(terminal);
        return false;
      }
      return true;
    });
    const timers = [setTimeout(fit, 0), setTimeout(fit, 90)];
    const observer = new ResizeObserver(() => fit());
    observer.observe(element);
    window.addEventListener("resize", fit);
    const hovers = hoverTimers.current;
    return () => {
      timers.forEach(clearTimeout);
      clearTimeout(hovers.show);
      clearTimeout(hovers.hide);
      observer.disconnect();
      window.removeEventListener("resize", fit);
      data.dispose();
      resized.dispose();
      selected.dispose();
      links.dispose();
    };
  }, [widget, session.id, session.process, fit, sendSize, onInput]);

  useEffect(() => {
    if (!active || !visible) return undefined;
    const timers = [0, 80, 240].map((delay) => setTimeout(fit, delay));
    widget.terminal.focus();
    return () => timers.forEach(clearTimeout);
  }, [active, visible, fit, widget]);

  useEffect(() => {
    const apply = () => widget.applyLook(variant);
    apply();
    return onWindowEvent(THEME_CHANGED_EVENT, apply);
  }, [widget, variant]);

  const menuContext = (selection: string, link: string | null) => ({
    selection,
    link,
    canAddToChat: targets.onAddToChat !== undefined,
    canSendToAgent: targets.onSendToAgent !== undefined,
    canSendToDDA: targets.onSendToDDA !== undefined,
    canPaste: isDesktopRuntimePresent() || canReadClipboard(),
  });
  const menuItems = menu ? terminalMenuItems(menuContext(menu.selection, menu.link)) : [];
  const toolbarItems = toolbar ? selectionToolbarItems(menuContext(toolbar.selection, null)) : [];

  const handOver = (item: TerminalMenuItem | SelectionToolbarItem, selection: string) => {
    if (item === "addToChat") targets.onAddToChat?.(selection);
    else if (item === "sendToAgent") targets.onSendToAgent?.(terminalOutputPrompt(selection));
    else if (item === "dda") targets.onSendToDDA?.({ errorText: selection });
  };
  const runMenuItem = (item: TerminalMenuItem) => {
    const chosen = menu;
    if (!chosen) return;
    if (item === "openLink" && chosen.link) openLink(chosen.link);
    else if (item === "copyLink" && chosen.link) writeClipboard(chosen.link);
    else if (item === "copy") writeClipboard(chosen.selection);
    else if (item === "paste") pasteInto(widget.terminal);
    else handOver(item, chosen.selection);
    widget.terminal.focus();
  };
  const runToolbarItem = (item: SelectionToolbarItem) => {
    if (!toolbar) return;
    handOver(item, toolbar.selection);
    widget.terminal.clearSelection();
    setToolbar(null);
  };

  return (
    <div className="terminal-view" hidden={!active} data-terminal-id={session.id} data-key-owner="terminal">
      <ContextMenu.Root onOpenChange={(open) => !open && setMenu(null)}>
        <ContextMenu.Trigger asChild>
          <div
            className="terminal-host"
            ref={host}
            data-testid={active ? "active-terminal" : undefined}
            onContextMenu={() => setMenu({ selection: widget.terminal.getSelection(), link: linkUnderPointer.current })}
            onPointerUp={(event) => {
              const box = event.currentTarget.getBoundingClientRect();
              lastPointerUp.current = { x: event.clientX - box.left, y: event.clientY - box.top };
            }}
          />
        </ContextMenu.Trigger>
        <ContextMenu.Portal>
          <ContextMenuContent className="menu-list terminal-menu" collisionPadding={8} aria-label="Terminal actions">
            {menuItems.map((item, index) => (
              <div key={item}>
                {index > 0 && MENU_GROUP[item] !== MENU_GROUP[menuItems[index - 1]!] && (
                  <ContextMenu.Separator className="menu-line" />
                )}
                <ContextMenu.Item className="menu-item" onSelect={() => runMenuItem(item)}>
                  {TERMINAL_MENU_LABELS[item]}
                  {menuKeys[item] && <span className="menu-keys">{displayKeys(menuKeys[item]!)}</span>}
                </ContextMenu.Item>
              </div>
            ))}
          </ContextMenuContent>
        </ContextMenu.Portal>
      </ContextMenu.Root>
      {toolbar && toolbarItems.length > 0 && (
        <div
          className="terminal-selection-bar"
          role="toolbar"
          aria-label="Selection actions"
          style={{ left: toolbar.x, top: toolbar.y }}
          // Keeps the terminal's selection while a button is pressed.
          onMouseDown={(event) => event.preventDefault()}
        >
          {toolbarItems.map((item) => (
            <button key={item} type="button" onClick={() => runToolbarItem(item)}>
              {SELECTION_TOOLBAR_LABELS[item]}
            </button>
          ))}
        </div>
      )}
      {hover && (
        <div
          className="terminal-link-bar"
          style={{ left: hover.x, top: hover.y + 14 }}
          onMouseEnter={() => clearTimeout(hoverTimers.current.hide)}
          onMouseLeave={() => setHover(null)}
        >
          <span className="terminal-link-text">{hover.uri}</span>
          <button type="button" onClick={() => openLink(hover.uri)}>
            Open
          </button>
          <button type="button" onClick={() => void navigator.clipboard?.writeText(hover.uri).catch(() => undefined)}>
            Copy
          </button>
        </div>
      )}
    </div>
  );
}

const FILE_ROW = 36;
const PROBLEM_ROW = 34;

type ProblemRow = { kind: "file"; group: ProblemGroup } | { kind: "problem"; problem: ProblemEntry };

function ProblemsView({
  diagnostics,
  statuses,
  onSendToAgent,
  onSendToDDA,
  onOpenProblem,
  projectPath,
}: {
  projectPath: string | null;
  diagnostics: Record<string, ProblemEntry[]>;
  statuses: LanguageServerStatus[];
  onOpenProblem?: (file: string, line: number, column: number) => void;
  onSendToAgent?: (prompt: string) => void;
  onSendToDDA?: (draft: DebugDraftEvent) => void;
}) {
  const [filter, setFilter] = useState("");
  const [collapsed, setCollapsed] = useState<Set<string>>(new Set());
  const groups = useMemo(() => groupProblems(diagnostics, filter), [diagnostics, filter]);
  const rows = useMemo(() => {
    const result: ProblemRow[] = [];
    for (const group of groups) {
      result.push({ kind: "file", group });
      if (!collapsed.has(group.file)) for (const problem of group.problems) result.push({ kind: "problem", problem });
    }
    return result;
  }, [groups, collapsed]);
  const rowHeight = useCallback((index: number) => (rows[index]!.kind === "file" ? FILE_ROW : PROBLEM_ROW), [rows]);
  const errors = groups.reduce((sum, group) => sum + group.errors, 0);
  const warnings = groups.reduce((sum, group) => sum + group.warnings, 0);
  const active = statuses.filter((status) => status.status === "active").length;
  const fallback = statuses.filter((status) => status.status === "missing").length;
  const toggle = (file: string) =>
    setCollapsed((current) => {
      const next = new Set(current);
      if (next.has(file)) next.delete(file);
      else next.add(file);
      return next;
    });

  return (
    <div className="problems-view">
      <div className="problems-bar">
        <input
          className="problems-filter"
          aria-label="Filter problems"
          placeholder="Filter problems"
          value={filter}
          onChange={(event) => setFilter(event.target.value)}
        />
        <span className="problems-counts">
          {errors} errors · {warnings} warnings · {active} language servers active
          {fallback > 0 ? ` · ${fallback} using fallback` : ""}
        </span>
        {onSendToAgent && groups.length > 0 && (
          <button type="button" onClick={() => onSendToAgent(fixAllPrompt(groups))}>
            Send all to agent
          </button>
        )}
        {onSendToDDA && groups.length > 0 && (
          <button type="button" onClick={() => onSendToDDA(problemsDraft(groups.flatMap((group) => group.problems)))}>
            Send all to DDA
          </button>
        )}
      </div>
      {groups.length === 0 ? (
        <div className="problems-empty">
          {filter.trim() === "" ? "No problems detected" : `No results for “${filter}”`}
        </div>
      ) : (
        <VirtualList
          className="problems-list"
          label="Problems"
          rowCount={rows.length}
          rowHeight={rowHeight}
          overscan={12}
          renderRow={(index) => {
            const row = rows[index]!;
            if (row.kind === "file") {
              const open = !collapsed.has(row.group.file);
              return (
                <div className="problems-file">
                  <button
                    type="button"
                    className="problems-toggle"
                    aria-expanded={open}
                    onClick={() => toggle(row.group.file)}
                  >
                    {open ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />}
                    <span className="problems-file-name" title={row.group.file}>
                      {(projectPath && relativePath(row.group.file, projectPath)) || row.group.file}
                    </span>
                    <span className="problems-file-counts">
                      {row.group.errors} errors, {row.group.warnings} warnings
                    </span>
                  </button>
                  {onSendToAgent && (
                    <button type="button" onClick={() => onSendToAgent(fixFilePrompt(row.group))}>
                      Agent
                    </button>
                  )}
                  {onSendToDDA && (
                    <button type="button" onClick={() => onSendToDDA(problemsDraft(row.group.problems))}>
                      DDA
                    </button>
                  )}
                </div>
              );
            }
            const { problem } = row;
            return (
              <button
                type="button"
                className={`problems-entry ${problem.severity}`}
                title={problem.source}
                onClick={() => onOpenProblem?.(problem.file, problem.line, problem.column)}
              >
                <span className="problems-severity">{problem.severity}</span>
                <span className="problems-message">{problem.message}</span>
                <span className="problems-where">
                  Ln {problem.line}, Col {problem.column}
                </span>
              </button>
            );
          }}
        />
      )}
    </div>
  );
}

export function TerminalPanel(props: TerminalPanelProps) {
  const {
    visible,
    variant,
    onClose,
    terminals,
    activeTerminalId,
    onSetActiveTerminal,
    onCreateTerminal,
    onCloseTerminal,
    projectPath,
    diagnostics = {},
    languageServerStatuses = [],
  } = props;
  const [problemsShown, setProblemsShown] = useState(false);
  const { onAddToChat, onSendToAgent, onSendToDDA } = props;
  const targets = useMemo(
    () => ({ onAddToChat, onSendToAgent, onSendToDDA }),
    [onAddToChat, onSendToAgent, onSendToDDA],
  );
  const [shellMissing, setShellMissing] = useState(false);

  useEffect(() => {
    if (!visible || terminals.length > 0) return;
    const key = `${projectPath ?? "no-project"}\u0000${variant}`;
    if (autoCreated.has(key)) return;
    autoCreated.add(key);
    void onCreateTerminal(undefined, undefined, { unlessActive: true, ...(variant === "vibe" ? { quiet: true } : {}) });
  }, [visible, terminals.length, projectPath, variant, onCreateTerminal]);

  useEffect(() => {
    if (terminals.length > 0 && (activeTerminalId === null || !terminals.some((t) => t.id === activeTerminalId))) {
      onSetActiveTerminal(terminals[0]!.id);
    }
  }, [terminals, activeTerminalId, onSetActiveTerminal]);

  useEffect(() => {
    if (isDesktopRuntimePresent()) return undefined;
    const started = Date.now();
    const timer = setInterval(() => {
      if (isDesktopRuntimePresent()) {
        setShellMissing(false);
        clearInterval(timer);
      } else if (Date.now() - started >= 7000) {
        setShellMissing(true);
      }
    }, 1000);
    return () => clearInterval(timer);
  }, []);

  const problemCount = Object.values(diagnostics).reduce((sum, list) => sum + list.length, 0);
  const hasErrors = Object.values(diagnostics).some((list) => list.some((problem) => problem.severity === "error"));
  const active = terminals.find((terminal) => terminal.id === activeTerminalId) ?? null;
  const showingProblems = variant === "dev" && problemsShown;
  const currentFolder = props.workingDirectory ?? active?.cwd ?? null;

  const close = async (id: string) => {
    const last = terminals.length === 1;
    await onCloseTerminal(id);
    if (last) onClose();
  };

  return (
    <section className={`terminal-panel ${variant}`} aria-label="Terminal" data-testid={`terminal-panel-${variant}`}>
      <div className="terminal-tabs" role="group" aria-label="Terminals">
        {variant === "dev" && (
          <button
            type="button"
            aria-pressed={showingProblems}
            className={`terminal-tab${showingProblems ? " active" : ""}`}
            onClick={() => setProblemsShown(true)}
          >
            Problems
            {problemCount > 0 && (
              <span className={`problems-badge ${hasErrors ? "errors" : "warnings"}`}>{problemCount}</span>
            )}
          </button>
        )}
        {terminals.map((terminal) => {
          const selected = !showingProblems && terminal.id === activeTerminalId;
          return (
            <div key={terminal.id} className={`terminal-tab${selected ? " active" : ""}`} title={terminal.cwd}>
              <button
                type="button"
                aria-pressed={selected}
                className="terminal-tab-name"
                onClick={() => {
                  setProblemsShown(false);
                  onSetActiveTerminal(terminal.id);
                }}
              >
                {terminal.name}
              </button>
              <button
                type="button"
                className="terminal-tab-close"
                title="Close terminal"
                aria-label={`Close terminal ${terminal.name}`}
                onClick={() => void close(terminal.id)}
              >
                <X size={12} aria-hidden />
              </button>
            </div>
          );
        })}
        {variant === "dev" && (
          <button
            type="button"
            className="tool-button"
            title="New Terminal"
            aria-label="New Terminal"
            onClick={() => {
              setProblemsShown(false);
              void onCreateTerminal();
            }}
          >
            <Plus size={14} aria-hidden />
          </button>
        )}
        <span className="terminal-tabs-spacer" />
        {currentFolder && (
          <span className="terminal-folder" title="Current directory">
            <FolderOpen size={12} aria-hidden /> {currentFolder}
          </span>
        )}
        <button
          type="button"
          className="tool-button"
          title="Close terminal panel"
          aria-label="Close terminal panel"
          onClick={onClose}
        >
          <X size={14} aria-hidden />
        </button>
      </div>
      {shellMissing && (
        <div className="terminal-notice" role="status">
          Shell access needs the Tovrane desktop app; this page is not connected to it.
        </div>
      )}
      <div className="terminal-body">
        {showingProblems && (
          <ProblemsView
            projectPath={projectPath}
            diagnostics={diagnostics}
            statuses={languageServerStatuses}
            onSendToAgent={props.onSendToAgent}
            onSendToDDA={props.onSendToDDA}
            onOpenProblem={props.onOpenProblem}
          />
        )}
        {terminals.length === 0 && !showingProblems ? (
          <div className="terminal-empty">
            <p>No Active Terminals</p>
            <button type="button" onClick={() => void onCreateTerminal()}>
              Create New Session
            </button>
          </div>
        ) : (
          <div className="terminal-views" hidden={showingProblems}>
            {terminals.map((terminal) => (
              <TerminalView
                key={terminal.id}
                session={terminal}
                active={terminal.id === activeTerminalId}
                visible={visible && !showingProblems}
                variant={variant}
                onInput={props.onTerminalInput}
                targets={targets}
              />
            ))}
          </div>
        )}
      </div>
    </section>
  );
}
