// The window's terminal sessions as a hook. One set per page, shared by the
// dev panel and the vibe terminal (switching modes keeps the shells); it is
// made on first use and ends with the page, whose reload ends the back end's
// sessions too.

import { FitAddon } from "@xterm/addon-fit";
import { Terminal } from "@xterm/xterm";
import { useEffect, useSyncExternalStore } from "react";
import {
  acknowledgeTerminalOutput,
  closeTerminal,
  createTerminal,
  homeDir,
  isDesktopRuntimePresent,
  listTerminals,
  onTerminalRawOutput,
  writeToTerminal,
} from "../invoke";
import type { BackgroundTaskRecord } from "./agentTypes";
import type { AgentCommands } from "./agentCommands";
import { TerminalInputQueue, TerminalSessions, type CreateOptions, type TerminalRecord } from "./terminalSessions";
import {
  currentTerminalPalette,
  TERMINAL_FONT_FAMILY,
  TERMINAL_FONT_SIZE,
  TERMINAL_SCROLLBACK,
  type TerminalVariant,
} from "./terminalTheme";
import { onWindowEvent } from "../base/windowEvents";

/** The xterm widget with its fit add-on. */
export class XtermWidget {
  readonly terminal: Terminal;
  readonly fit = new FitAddon();
  private input: TerminalInputQueue | null = null;
  /** The last size sent to the back end. */
  private sentSize: { rows: number; cols: number } | null = null;

  constructor() {
    this.terminal = new Terminal({
      fontSize: TERMINAL_FONT_SIZE,
      fontFamily: TERMINAL_FONT_FAMILY,
      lineHeight: 1,
      letterSpacing: 0,
      cursorBlink: true,
      cursorStyle: "block",
      scrollback: TERMINAL_SCROLLBACK,
      allowProposedApi: false,
      theme: currentTerminalPalette("dev"),
    });
    this.terminal.loadAddon(this.fit);
  }

  /** The widget's size when it is new to the back end (at least 2 by 2), else null; notes it as sent. */
  takeUnsentSize(): { rows: number; cols: number } | null {
    const { rows, cols } = this.terminal;
    if (rows < 2 || cols < 2) return null;
    if (this.sentSize && this.sentSize.rows === rows && this.sentSize.cols === cols) return null;
    this.sentSize = { rows, cols };
    return this.sentSize;
  }

  /** Sends typed data to the session, in typing order. */
  sendInput(id: string, data: string): void {
    this.input ??= new TerminalInputQueue((text) => writeToTerminal(id, text));
    this.input.push(data);
  }

  applyLook(variant: TerminalVariant): void {
    this.terminal.options.theme = currentTerminalPalette(variant);
    this.terminal.options.cursorStyle = variant === "vibe" ? "bar" : "block";
  }

  write(data: string, callback?: () => void): void {
    this.terminal.write(data, callback);
  }

  dispose(): void {
    this.terminal.dispose();
  }
}

export type TerminalSession = TerminalRecord<XtermWidget>;

const RECONCILE_EVERY_MS = 25_000;
const RECONCILE_AFTER_VISIBLE_MS = 150;

let sessions: TerminalSessions<XtermWidget> | null = null;

function pageSessions(): TerminalSessions<XtermWidget> {
  if (sessions) return sessions;
  let home: Promise<string | null> | null = null;
  const created = new TerminalSessions<XtermWidget>({
    backend: {
      create: (id, cwd) => createTerminal(id, cwd),
      write: (id, data) => writeToTerminal(id, data),
      close: (id) => closeTerminal(id),
      list: () => listTerminals(),
      acknowledge: (id, sequence) => acknowledgeTerminalOutput(id, sequence),
      listenOutput: (handler) => onTerminalRawOutput(handler),
    },
    createWidget: () => new XtermWidget(),
    homeFolder: () => (home ??= homeDir().catch(() => null)),
    desktop: isDesktopRuntimePresent(),
  });
  sessions = created;
  const reconcileIfVisible = () => {
    if (!document.hidden) void created.reconcile();
  };
  reconcileIfVisible();
  const timer = setInterval(reconcileIfVisible, RECONCILE_EVERY_MS);
  const onVisibility = () => {
    if (!document.hidden) setTimeout(reconcileIfVisible, RECONCILE_AFTER_VISIBLE_MS);
  };
  const onUnavailable = () => created.closeAll();
  window.addEventListener("focus", reconcileIfVisible);
  document.addEventListener("visibilitychange", onVisibility);
  const stopUnavailable = onWindowEvent("tovrane-workspace-unavailable", onUnavailable);
  window.addEventListener(
    "pagehide",
    () => {
      clearInterval(timer);
      window.removeEventListener("focus", reconcileIfVisible);
      document.removeEventListener("visibilitychange", onVisibility);
      stopUnavailable();
      created.dispose();
      sessions = null;
    },
    { once: true },
  );
  return created;
}

/** The agent's command operations over the window's terminals. */
export type AgentTerminalOperations = Pick<
  AgentCommands,
  | "runCommand"
  | "waitCommand"
  | "killCommand"
  | "sendTerminalInput"
  | "handleTerminalInput"
  | "getTerminalState"
  | "getActiveTerminalCwd"
  | "syncActiveTerminalCwd"
>;

export interface TerminalSessionsView extends AgentTerminalOperations {
  terminals: TerminalSession[];
  activeTerminalId: string | null;
  backgroundTasks: BackgroundTaskRecord[];
  createTerminal: (name?: string, folder?: string, options?: CreateOptions) => Promise<TerminalSession>;
  closeTerminal: (id: string) => Promise<void>;
  setActiveTerminalId: (id: string | null) => void;
}

/** The agent operations of the window's terminals, bound to the page's sessions. */
export function agentTerminalOperations(): AgentTerminalOperations {
  const agent = pageSessions().agent;
  if (boundOperations?.agent === agent) return boundOperations.operations;
  const operations = agentOperationsOf(agent);
  boundOperations = { agent, operations };
  return operations;
}

/** One terminal set's agent operations as plain functions, for callers that hold no reference to the set. */
export function agentOperationsOf(agent: AgentCommands): AgentTerminalOperations {
  return {
    runCommand: (command, terminalId, options) => agent.runCommand(command, terminalId, options),
    waitCommand: (terminalId, seconds) => agent.waitCommand(terminalId, seconds),
    killCommand: (terminalId) => agent.killCommand(terminalId),
    sendTerminalInput: (text, terminalId, appendNewline) => agent.sendTerminalInput(text, terminalId, appendNewline),
    handleTerminalInput: (terminalId, data) => agent.handleTerminalInput(terminalId, data),
    getTerminalState: () => agent.getTerminalState(),
    getActiveTerminalCwd: () => agent.getActiveTerminalCwd(),
    syncActiveTerminalCwd: () => agent.syncActiveTerminalCwd(),
  };
}

/** The window's terminals for the agent's callbacks, outside React (the chat view binds these). */
export function terminalSessionsForAgent(): AgentTerminalOperations & {
  createTerminal: (name?: string, folder?: string, options?: CreateOptions) => Promise<TerminalSession>;
  closeTerminal: (id: string) => Promise<void>;
} {
  const store = pageSessions();
  return {
    ...agentTerminalOperations(),
    createTerminal: (name, folder, options) => store.createTerminal(name, folder, options),
    closeTerminal: (id) => store.closeTerminal(id),
  };
}

// One bound set per page's sessions, so the operations keep their identity across renders.
let boundOperations: { agent: AgentCommands; operations: AgentTerminalOperations } | null = null;

/** The window's terminals; `projectPath` is the folder new terminals start in. */
export function useTerminalSessions(projectPath: string | null): TerminalSessionsView {
  const store = pageSessions();
  const terminals = useSyncExternalStore(
    (listener) => store.subscribe(listener),
    () => store.terminals,
  );
  const activeTerminalId = useSyncExternalStore(
    (listener) => store.subscribe(listener),
    () => store.activeTerminalId,
  );
  const backgroundTasks = useSyncExternalStore(
    (listener) => store.subscribe(listener),
    () => store.agent.backgroundTasks,
  );
  useEffect(() => store.setProject(projectPath), [store, projectPath]);
  return {
    ...agentTerminalOperations(),
    terminals,
    activeTerminalId,
    backgroundTasks,
    // A panel's first terminal can be asked for in its own effect, before this
    // hook's effect has handed over the project: hand it over first, so that
    // terminal belongs to the project and the hand-over does not close it.
    createTerminal: (name, folder, options) => {
      store.setProject(projectPath);
      return store.createTerminal(name, folder, options);
    },
    closeTerminal: (id) => store.closeTerminal(id),
    setActiveTerminalId: (id) => store.setActiveTerminalId(id),
  };
}
