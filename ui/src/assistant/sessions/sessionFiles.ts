// Session files of a project: "vibe-sessions/{id}.json" in the project-data
// folder (read also from the legacy "{project}/.tovrane/vibe-sessions"),
// written one after another per file through a temporary file renamed into
// place, and merged with another window's write instead of replacing it.

import { projectDataFolder, projectLocalFolder } from "../storage/projectData";
import { joinSegments } from "../../base/paths";
import {
  pathExists,
  readDir,
  readTextFile,
  removePath,
  statPath,
  writeTextFileAtomically,
} from "../../invoke/services";
import { checkSessionId, isStoredId } from "./ids";
import { baseOf, mergeSessions, type SessionBase } from "./merge";
import { checkWritablePath } from "./pathGuard";
import { persistSession } from "./persistedForm";
import { repairLoadedMessages } from "./repairs";
import type { ChatSession } from "./types";

export const SESSIONS_FOLDER = "vibe-sessions";

export type Serialize = (session: ChatSession) => Promise<string>;

const defaultSerialize: Serialize = async (session) => (await import("./workerSerializer")).serializeInWorker(session);

/** A parsed file as the chat should hold it: persisted form and load repairs applied. */
export function sessionFromText(text: string): ChatSession | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return null;
  const raw = parsed as Partial<ChatSession>;
  if (!isStoredId(raw.id)) return null;
  const messages = Array.isArray(raw.messages)
    ? raw.messages.filter(
        (message) =>
          message &&
          typeof message === "object" &&
          typeof message.id === "string" &&
          typeof message.content === "string",
      )
    : [];
  const persisted = persistSession({
    ...(raw as ChatSession),
    title: typeof raw.title === "string" ? raw.title : "New Task",
    updatedAt: typeof raw.updatedAt === "string" ? raw.updatedAt : new Date(0).toISOString(),
    messages,
    backgroundTasks: Array.isArray(raw.backgroundTasks) ? raw.backgroundTasks : [],
  });
  return { ...persisted, messages: repairLoadedMessages(persisted.messages) };
}

interface ReadResult {
  sessions: ChatSession[];
  /** The text read for each session id, for the merge base. */
  read: Map<string, ChatSession>;
}

async function readFolder(folder: string): Promise<ReadResult> {
  const result: ReadResult = { sessions: [], read: new Map() };
  let entries: Awaited<ReturnType<typeof readDir>>;
  try {
    entries = await readDir(folder);
  } catch {
    return result;
  }
  for (const entry of entries) {
    if (!entry.isFile || !entry.name.endsWith(".json")) continue;
    const path = joinSegments(folder, entry.name);
    try {
      const session = sessionFromText(await readTextFile(path));
      if (!session) {
        console.warn(`[SessionStore] skipped a session file that does not parse: ${path}`);
        continue;
      }
      result.sessions.push(session);
      result.read.set(session.id, session);
    } catch (failure) {
      console.warn(`[SessionStore] could not read ${path}:`, failure);
    }
  }
  return result;
}

interface FileRecord {
  /** The object last written (or read) for this file. */
  object: ChatSession | null;
  /** The file's size and time right after that, to notice another writer. */
  stamp: string | null;
  base: SessionBase | undefined;
}

const stampOf = async (path: string): Promise<string | null> => {
  try {
    const stat = await statPath(path);
    return `${stat.size}:${stat.mtime ?? ""}`;
  } catch {
    return null;
  }
};

/** Reads, writes and removes the session files of one project. */
export class SessionFiles {
  private folder: string | null = null;
  private readonly queues = new Map<string, Promise<unknown>>();
  private readonly waiting = new Map<string, number>();
  private readonly records = new Map<string, FileRecord>();

  constructor(
    readonly project: string,
    private readonly serialize: Serialize = defaultSerialize,
  ) {}

  async sessionsFolder(): Promise<string> {
    this.folder ??= await projectDataFolder(this.project, SESSIONS_FOLDER);
    return this.folder;
  }

  async dataFolder(): Promise<string> {
    return projectDataFolder(this.project);
  }

  async pathOf(id: string): Promise<string> {
    const folder = await this.sessionsFolder();
    return checkWritablePath(joinSegments(folder, `${checkSessionId(id)}.json`), folder);
  }

  legacyFolder(): string {
    return joinSegments(projectLocalFolder(this.project), SESSIONS_FOLDER);
  }

  /** Every readable session; the legacy folder is read (and copied over) only when the data folder has none. */
  async readAll(): Promise<ChatSession[]> {
    const folder = await this.sessionsFolder();
    let found = await readFolder(folder);
    for (const [id, session] of found.read) await this.remember(id, session);
    if (found.sessions.length === 0 && (await pathExists(this.legacyFolder()).catch(() => false))) {
      found = await readFolder(this.legacyFolder());
      for (const session of found.sessions) {
        try {
          await this.write(session);
        } catch (failure) {
          console.warn(`[SessionStore] could not move session ${session.id} out of the project folder:`, failure);
        }
      }
    }
    return found.sessions;
  }

  private async remember(id: string, session: ChatSession): Promise<void> {
    this.records.set(id, { object: session, stamp: await stampOf(await this.pathOf(id)), base: baseOf(session) });
  }

  /** Runs `work` after everything queued for the same file. */
  private enqueue<T>(path: string, work: () => Promise<T>): Promise<T> {
    const previous = this.queues.get(path) ?? Promise.resolve();
    this.waiting.set(path, (this.waiting.get(path) ?? 0) + 1);
    const next = previous.catch(() => undefined).then(work);
    const settled = next.finally(() => {
      this.waiting.set(path, (this.waiting.get(path) ?? 1) - 1);
      if (this.queues.get(path) === settled) this.queues.delete(path);
    });
    this.queues.set(path, settled);
    return next;
  }

  /**
   * Writes one session. Answers the merged session when another window had
   * changed the file (the caller holds that from now on), else null.
   */
  async write(session: ChatSession): Promise<ChatSession | null> {
    const path = await this.pathOf(session.id);
    const record = this.records.get(session.id);
    if (record?.object === session && (this.waiting.get(path) ?? 0) === 0) return null;
    return this.enqueue(path, async () => {
      const known = this.records.get(session.id);
      let toWrite = session;
      let merged: ChatSession | null = null;
      const stamp = await stampOf(path);
      if (stamp !== null && stamp !== known?.stamp) {
        const theirs = sessionFromText(await readTextFile(path).catch(() => ""));
        if (theirs) {
          toWrite = mergeSessions(session, theirs, known?.base);
          merged = toWrite;
        }
      }
      const text = await this.serialize(toWrite);
      await writeTextFileAtomically(path, text);
      this.records.set(session.id, { object: merged ?? session, stamp: await stampOf(path), base: baseOf(toWrite) });
      return merged;
    });
  }

  /** Removes the session's file (after its queued writes) and its legacy copy. */
  async remove(id: string): Promise<void> {
    const path = await this.pathOf(id);
    await this.enqueue(path, async () => {
      if (await pathExists(path)) await removePath(path);
      this.records.delete(id);
    });
    const legacyFolder = this.legacyFolder();
    const legacy = checkWritablePath(joinSegments(legacyFolder, `${id}.json`), legacyFolder);
    if (await pathExists(legacy).catch(() => false)) await removePath(legacy);
  }

  /** Whether a write of this session is queued or running. */
  isWriting(id: string): boolean {
    return this.folder !== null && (this.waiting.get(joinSegments(this.folder, `${id}.json`)) ?? 0) > 0;
  }
}
