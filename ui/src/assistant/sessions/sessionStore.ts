// The chat sessions of one project window: loaded when the project opens,
// held in memory for the chat, and written back about a second after each
// change (at once for a retryable failure, and for a stopped task's
// checkpoint). No React here; the chat hook reads it through subscribe.

import { sessionKey } from "../ledger/ledgerRecords";
import { getActiveModel, modelReadiness, type Readiness } from "../models/catalog";
import type { CatalogModel } from "../models/catalog";
import { projectDataFolder } from "../storage/projectData";
import { joinSegments } from "../../base/paths";
import { pathExists, removePath } from "../../invoke/services";
import { deleteSessionAttachments } from "./attachments";
import { newMessageId, newSessionId } from "./ids";
import { baseOf, mergeSessions } from "./merge";
import { checkWritablePath } from "./pathGuard";
import { SessionFiles } from "./sessionFiles";
import { NEW_SESSION_TITLE } from "./titles";
import type { ChatSession, SessionMessage } from "./types";
import { createEmitter } from "../../base/store";

export const GREETING = "Hey! I'm Tovrane. I'm connected to your project files. What should we build or fix today?";
const QUICK_LOAD_MS = 120;
const LOADING_AT_LEAST_MS = 570;

export interface SessionStoreState {
  sessions: ChatSession[];
  currentId: string | null;
  loading: boolean;
}

export interface SessionStoreOptions {
  project: string;
  files?: SessionFiles;
  activeModel?: () => CatalogModel | undefined;
  readiness?: (model: CatalogModel) => Readiness;
  /** Stops the agent of a session being deleted. */
  abortAgent?: (sessionId: string) => void;
  debounceMs?: number;
}

const nowIso = () => new Date().toISOString();

/** Whether a session's last non-activity message is a failure waiting for a retry. */
export function endsInRetryableFailure(session: ChatSession): boolean {
  for (let index = session.messages.length - 1; index >= 0; index -= 1) {
    const message = session.messages[index]!;
    if (message.role === "activity") continue;
    return message.metadata?.retryableRequestError === true && message.metadata.type === "request-error";
  }
  return false;
}

/** What the agent's memory is restored from: its own saved memory, else the conversation. */
export function agentMemorySource(session: ChatSession): unknown {
  return session.engineMemory ?? session.messages.filter((message) => message.role !== "activity");
}

const idle = () =>
  new Promise<void>((resolve) => {
    if (typeof window.requestIdleCallback === "function")
      window.requestIdleCallback(() => resolve(), { timeout: 2000 });
    else setTimeout(resolve, 0);
  });
const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export function createSessionStore(options: SessionStoreOptions) {
  const files = options.files ?? new SessionFiles(options.project);
  const activeModel = options.activeModel ?? getActiveModel;
  const readiness = options.readiness ?? ((model: CatalogModel) => modelReadiness(model));
  const debounceMs = options.debounceMs ?? 1000;
  let state: SessionStoreState = { sessions: [], currentId: null, loading: false };
  const changes = createEmitter();
  const lastSaved = new Map<string, ChatSession>();
  let timer: ReturnType<typeof setTimeout> | null = null;
  let flushing: Promise<void> | null = null;
  let again = false;
  let disposed = false;

  function set(next: Partial<SessionStoreState>, changed = true): void {
    state = { ...state, ...next };
    changes.emit();
    if (changed) schedule();
  }

  const dirty = () => state.sessions.filter((session) => lastSaved.get(session.id) !== session);

  function schedule(): void {
    if (disposed) return;
    const waiting = dirty();
    if (waiting.length === 0) return;
    if (waiting.some(endsInRetryableFailure)) {
      void flush();
      return;
    }
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      void idle().then(flush);
    }, debounceMs);
  }

  async function writeOne(session: ChatSession): Promise<void> {
    // A session deleted while others were being written must not come back.
    if (!state.sessions.some((candidate) => candidate.id === session.id)) return;
    try {
      const merged = await files.write(session);
      if (!merged) {
        lastSaved.set(session.id, session);
        return;
      }
      lastSaved.set(session.id, merged);
      const current = state.sessions.find((candidate) => candidate.id === session.id);
      if (!current) return;
      // The chat may have moved on while the write ran: keep its change and the other window's.
      const adopted = current === session ? merged : mergeSessions(current, merged, baseOf(session));
      set({ sessions: state.sessions.map((candidate) => (candidate === current ? adopted : candidate)) }, false);
    } catch (failure) {
      console.warn(`[SessionStore] could not save session ${session.id}; it is retried at the next change:`, failure);
    }
  }

  /** Writes every changed session, one after another. */
  function flush(): Promise<void> {
    if (timer) {
      clearTimeout(timer);
      timer = null;
    }
    if (flushing) {
      again = true;
      return flushing;
    }
    flushing = (async () => {
      do {
        again = false;
        for (const session of dirty()) {
          await writeOne(session);
          await nextTask();
        }
      } while (again);
    })().finally(() => {
      flushing = null;
    });
    return flushing;
  }

  function newSession(model: CatalogModel | undefined): ChatSession {
    return {
      id: newSessionId(),
      title: NEW_SESSION_TITLE,
      titleProvisional: false,
      updatedAt: nowIso(),
      messages: [{ id: newMessageId(), role: "assistant", content: GREETING, timestamp: nowIso() }],
      ...(model ? { model } : {}),
      backgroundTasks: [],
    };
  }

  /** The model a new chat starts with. */
  function modelForNewSession(): CatalogModel | undefined {
    const byRecency = [...state.sessions].sort((a, b) => Date.parse(b.updatedAt) - Date.parse(a.updatedAt));
    const eligible = byRecency.find(
      (session) =>
        session.model &&
        (session.messages.length === 0 || session.messages.some((message) => message.role === "user")) &&
        readiness(session.model) === "ready",
    );
    if (eligible) return eligible.model;
    const active = activeModel();
    if (active) return active;
    return byRecency.find((session) => session.model && readiness(session.model) === "none")?.model;
  }

  async function load(): Promise<void> {
    const started = performance.now();
    lastSaved.clear();
    set({ sessions: [], currentId: null, loading: true }, false);
    let sessions: ChatSession[] = [];
    try {
      sessions = await files.readAll();
    } catch (failure) {
      console.warn("[SessionStore] could not read the sessions:", failure);
    }
    for (const session of sessions) lastSaved.set(session.id, session);
    const active = activeModel();
    sessions = sessions
      .sort((a, b) => (Date.parse(b.updatedAt) || 0) - (Date.parse(a.updatedAt) || 0))
      .map((session) => (session.model || !active ? session : { ...session, model: active }));
    if (sessions.length === 0) sessions = [newSession(active)];
    const elapsed = performance.now() - started;
    set({ sessions, currentId: sessions[0]!.id, loading: elapsed >= QUICK_LOAD_MS });
    if (elapsed >= QUICK_LOAD_MS)
      setTimeout(() => set({ loading: false }, false), Math.max(0, LOADING_AT_LEAST_MS - elapsed));
  }

  function update(id: string, change: (session: ChatSession) => ChatSession): void {
    set({ sessions: state.sessions.map((session) => (session.id === id ? change(session) : session)) });
  }

  async function removeLedgerFolder(sessionId: string): Promise<void> {
    const root = await projectDataFolder(options.project, "change-ledger");
    const folder = checkWritablePath(joinSegments(root, "sessions", sessionKey(sessionId)), root);
    if (await pathExists(folder)) await removePath(folder, true);
  }

  return {
    getState: () => state,
    subscribe(listener: () => void): () => void {
      return changes.subscribe(listener);
    },
    load,
    flush,
    current: () => state.sessions.find((session) => session.id === state.currentId) ?? null,
    setCurrent(id: string): void {
      if (state.sessions.some((session) => session.id === id)) set({ currentId: id }, false);
    },
    /** Replaces a session by what `change` makes of it; the write follows. */
    update,
    /** Adds a message (or replaces the one with its id) and stamps the session. */
    putMessage(id: string, message: SessionMessage): void {
      update(id, (session) => {
        const at = session.messages.findIndex((candidate) => candidate.id === message.id);
        const messages =
          at < 0
            ? [...session.messages, message]
            : session.messages.map((old, index) => (index === at ? message : old));
        return { ...session, messages, updatedAt: nowIso() };
      });
    },
    /** A new chat, made current. */
    createSession(): ChatSession {
      const session = newSession(modelForNewSession());
      set({ sessions: [session, ...state.sessions], currentId: session.id });
      return session;
    },
    /** Saves a session at once (a stopped task's checkpoint). */
    async checkpoint(id: string): Promise<void> {
      const session = state.sessions.find((candidate) => candidate.id === id);
      if (session) await writeOne(session);
    },
    async deleteSession(id: string): Promise<void> {
      options.abortAgent?.(id);
      const sessions = state.sessions.filter((session) => session.id !== id);
      const currentId = state.currentId === id ? (sessions[0]?.id ?? null) : state.currentId;
      lastSaved.delete(id);
      set({ sessions, currentId }, false);
      await files.remove(id);
      await deleteSessionAttachments(options.project, id);
      await removeLedgerFolder(id);
    },
    /** Empties a chat and its agent memory and deletes its attachments. */
    async clearSession(id: string): Promise<void> {
      update(id, (session) => ({ ...session, messages: [], engineMemory: undefined, updatedAt: nowIso() }));
      await deleteSessionAttachments(options.project, id);
    },
    dispose(): void {
      disposed = true;
      if (timer) clearTimeout(timer);
      changes.clear();
    },
  };
}

export type SessionStore = ReturnType<typeof createSessionStore>;
