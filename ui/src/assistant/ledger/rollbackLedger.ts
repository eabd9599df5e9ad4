// Records every file change the agent applies in a chat session, with the
// whole text before and after, so that one answer's files can be undone or
// redone and a conversation rolled back. One JSON file per change under
// "{project-data}/change-ledger/sessions/{session key}/"; all operations of
// one project run one after another. A rollback never overwrites a file
// someone changed after the agent, and never writes outside the project.

import { validateAgentWorkspacePath } from "../../invoke/commands/agentTools";
import { emitFileChanged } from "../../invoke/commands/workspace";
import {
  createFolder,
  pathExists,
  readDir,
  readTextFile,
  removePath,
  writeTextFile,
  writeTextFileAtomically,
} from "../../invoke/services";
import { contentFingerprint, projectDataFolder } from "../storage/projectData";
import { joinSegments, normalisePath, parentOf } from "../../base/paths";
import {
  byTimeThenName,
  type ChangeKind,
  lineChangeCounts,
  makeEntry,
  type NetChange,
  netChangesOf,
  nextRecordTime,
  parseEntry,
  recordTimeOf,
  type RollbackLedgerEntry,
  sessionKey,
  type TimedEntry,
} from "./ledgerRecords";
import { errorText } from "../../base/errorText";

export const LEDGER_MAX_AGE_MS = 2_592_000_000;
export const CHANGED_AFTER_AGENT = "File changed after the agent edit.";
export const OUTSIDE_PROJECT = "The path is outside the project.";

export interface ChangeToRecord {
  sessionId: string;
  path: string;
  kind: ChangeKind;
  before: string | null;
  after: string | null;
}

export interface RevertOutcome {
  reverted: string[];
  skipped: { path: string; reason: string }[];
}

export type TurnChangeState = "applied" | "undone" | "edited";

export interface TurnChange extends NetChange {
  displayPath: string;
  state: TurnChangeState;
  added: number;
  deleted: number;
}

/** The file and folder access the ledger needs; tests pass their own. */
export interface LedgerDoors {
  ledgerFolder(projectPath: string): Promise<string>;
  exists(path: string): Promise<boolean>;
  readText(path: string): Promise<string>;
  writeRecord(path: string, contents: string): Promise<void>;
  writeProjectFile(path: string, contents: string): Promise<void>;
  remove(path: string, recursive?: boolean): Promise<void>;
  listFolder(path: string): Promise<{ name: string; isDirectory: boolean }[]>;
  createFolder(path: string): Promise<void>;
  /** The workspace guard (credential rule lifted: the agent's write was allowed): the resolved path, or a refusal. */
  checkProjectPath(path: string): Promise<string>;
  /** Tells the editor that a file was restored or removed. */
  announce(path: string, kind: "modify" | "remove"): void;
}

export const shellLedgerDoors: LedgerDoors = {
  ledgerFolder: (projectPath) => projectDataFolder(projectPath, "change-ledger"),
  exists: pathExists,
  readText: readTextFile,
  writeRecord: writeTextFileAtomically,
  writeProjectFile: async (path, contents) => void (await writeTextFile(path, contents)),
  remove: async (path, recursive) => void (await removePath(path, recursive)),
  listFolder: readDir,
  createFolder: async (path) => void (await createFolder(path)),
  checkProjectPath: (path) => validateAgentWorkspacePath(path, true) as Promise<string>,
  announce: (path, kind) => void emitFileChanged({ path, kind }).catch(() => undefined),
};

export class RollbackLedger {
  private readonly queues = new Map<string, Promise<unknown>>();

  constructor(private readonly doors: LedgerDoors = shellLedgerDoors) {}

  /** Records one change; a failure is logged and never fails the change itself. */
  recordChange(projectPath: string, change: ChangeToRecord): Promise<RollbackLedgerEntry | null> {
    return this.queued(projectPath, async () => {
      try {
        const time = nextRecordTime();
        const entry = makeEntry(time, change);
        const folder = await this.sessionFolder(projectPath, change.sessionId);
        if (!(await this.doors.exists(folder))) await this.doors.createFolder(folder);
        await this.doors.writeRecord(joinSegments(folder, `${time}-${entry.id}.json`), JSON.stringify(entry));
        return entry;
      } catch (failure) {
        console.error("[RollbackLedger] Failed to record a change:", failure);
        return null;
      }
    });
  }

  /**
   * Restores the files the session changed after `since`, newest change first.
   * A file someone edited since, or one that cannot be restored, is skipped
   * with the reason and keeps its record.
   */
  revertSession(projectPath: string, sessionId: string, since: number): Promise<RevertOutcome> {
    return this.queued(projectPath, async () => {
      const outcome: RevertOutcome = { reverted: [], skipped: [] };
      const records = await this.readRecords(projectPath, sessionId, (time) => time > since);
      records.sort((left, right) => byTimeThenName(right, left));
      for (const { entry, file } of records) {
        const skip = (reason: string) => outcome.skipped.push({ path: entry.path, reason });
        let target: string;
        let current: string | null;
        try {
          target = await this.checkedPath(projectPath, entry.path);
          current = await this.currentText(target);
        } catch (failure) {
          skip(errorText(failure));
          continue;
        }
        const fingerprint = contentFingerprint(current);
        if (fingerprint === entry.afterHash) {
          try {
            await this.setFileText(target, entry.before);
          } catch (failure) {
            skip(errorText(failure));
            continue;
          }
        } else if (fingerprint !== entry.beforeHash) {
          skip(CHANGED_AFTER_AGENT);
          continue;
        }
        await this.doors
          .remove(file)
          .catch((failure) => console.error("[RollbackLedger] Failed to remove a record:", failure));
        outcome.reverted.push(entry.path);
      }
      return outcome;
    });
  }

  /** Net changes of records with from < time ≤ to (no upper bound when `to` is absent). */
  netChanges(projectPath: string, sessionId: string, from: number, to?: number): Promise<NetChange[]> {
    return this.queued(projectPath, async () =>
      netChangesOf(
        await this.readRecords(projectPath, sessionId, (time) => time > from && (to === undefined || time <= to)),
      ),
    );
  }

  /** What an answer card shows: each net change with its current state and line counts. */
  loadTurnFileChanges(projectPath: string, sessionId: string, from: number, to?: number): Promise<TurnChange[]> {
    return this.netChanges(projectPath, sessionId, from, to).then((changes) =>
      this.queued(projectPath, () => Promise.all(changes.map((change) => this.turnChange(projectPath, change)))),
    );
  }

  /** Undoes ("before") an applied change or redoes ("after") an undone one; anything else is answered as it is. */
  setTurnFileChange(projectPath: string, change: NetChange, target: "before" | "after"): Promise<TurnChange> {
    return this.queued(projectPath, async () => {
      const now = await this.turnChange(projectPath, change);
      const acts = target === "before" ? now.state === "applied" : now.state === "undone";
      if (!acts) return now;
      await this.setFileText(await this.checkedPath(projectPath, change.path), change[target]);
      return this.turnChange(projectPath, change);
    });
  }

  /** Removes a session's records (the chat session was deleted). */
  deleteSession(projectPath: string, sessionId: string): Promise<void> {
    return this.queued(projectPath, async () => {
      const folder = await this.sessionFolder(projectPath, sessionId);
      if (await this.doors.exists(folder)) await this.doors.remove(folder, true);
    });
  }

  /** Deletes the folders of sessions whose newest record is older than 30 days. */
  prune(projectPath: string, now: number = Date.now()): Promise<void> {
    return this.queued(projectPath, async () => {
      try {
        const sessions = joinSegments(await this.doors.ledgerFolder(projectPath), "sessions");
        if (!(await this.doors.exists(sessions))) return;
        for (const folder of await this.doors.listFolder(sessions)) {
          if (!folder.isDirectory) continue;
          const path = joinSegments(sessions, folder.name);
          const names = await this.doors.listFolder(path).catch(() => null);
          if (names === null) continue;
          const newest = Math.max(0, ...names.map(({ name }) => recordTimeOf(name) ?? 0));
          if (now - newest > LEDGER_MAX_AGE_MS) await this.doors.remove(path, true).catch(() => undefined);
        }
      } catch (failure) {
        console.error("[RollbackLedger] Failed to prune old change history:", failure);
      }
    });
  }

  private queued<T>(projectPath: string, run: () => Promise<T>): Promise<T> {
    const key = normalisePath(projectPath);
    const result = (this.queues.get(key) ?? Promise.resolve()).then(run);
    const settled = result.then(
      () => undefined,
      () => undefined,
    );
    this.queues.set(key, settled);
    void settled.then(() => {
      if (this.queues.get(key) === settled) this.queues.delete(key);
    });
    return result;
  }

  private async sessionFolder(projectPath: string, sessionId: string): Promise<string> {
    return joinSegments(await this.doors.ledgerFolder(projectPath), "sessions", sessionKey(sessionId));
  }

  /** The session's readable records whose time passes `keep`, in no order. */
  private async readRecords(
    projectPath: string,
    sessionId: string,
    keep: (time: number) => boolean,
  ): Promise<(TimedEntry & { file: string })[]> {
    const folder = await this.sessionFolder(projectPath, sessionId);
    if (!(await this.doors.exists(folder))) return [];
    const records: (TimedEntry & { file: string })[] = [];
    for (const { name, isDirectory } of await this.doors.listFolder(folder)) {
      const time = recordTimeOf(name);
      if (isDirectory || !name.endsWith(".json") || time === null || !keep(time)) continue;
      const file = joinSegments(folder, name);
      const entry = await this.doors.readText(file).then(parseEntry, () => null);
      if (entry !== null) records.push({ time, name, entry, file });
    }
    return records;
  }

  /** The path a record names, once it is known to lie inside the project. */
  private async checkedPath(projectPath: string, path: string): Promise<string> {
    const root = normalisePath(projectPath);
    const normalised = path.replace(/\\/g, "/");
    const inside = normalised.startsWith(`${root}/`) && !normalised.split("/").includes("..");
    if (!inside) throw new Error(OUTSIDE_PROJECT);
    return this.doors.checkProjectPath(normalised);
  }

  /** The file's text, null when it does not exist; a file that cannot be read is an error. */
  private async currentText(path: string): Promise<string | null> {
    if (!(await this.doors.exists(path))) return null;
    return this.doors.readText(path);
  }

  private async setFileText(path: string, text: string | null): Promise<void> {
    if (text === null) {
      if (await this.doors.exists(path)) await this.doors.remove(path);
      this.doors.announce(path, "remove");
      return;
    }
    const parent = parentOf(path);
    if (!(await this.doors.exists(parent))) await this.doors.createFolder(parent);
    await this.doors.writeProjectFile(path, text);
    this.doors.announce(path, "modify");
  }

  private async turnChange(projectPath: string, change: NetChange): Promise<TurnChange> {
    const current = await this.currentText(change.path).catch(() => null);
    const fingerprint = contentFingerprint(current);
    const state: TurnChangeState =
      fingerprint === change.afterHash ? "applied" : fingerprint === change.beforeHash ? "undone" : "edited";
    const root = `${normalisePath(projectPath)}/`;
    const displayPath = change.path.startsWith(root) ? change.path.slice(root.length) : change.path;
    const counts = lineChangeCounts(change.before ?? "", change.after ?? current ?? "");
    return { ...change, displayPath, state, ...counts };
  }
}
