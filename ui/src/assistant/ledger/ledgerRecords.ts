// The change ledger's records without file access: their form, the session
// folder key, record times and names, net changes over a time window and the
// line counts an answer card shows.

import { contentFingerprint } from "../storage/projectData";
import { randomBase36 } from "../storage/storeSupport";

export type ChangeKind = "write" | "delete";

export interface RollbackLedgerEntry {
  id: string;
  sessionId: string;
  path: string;
  kind: ChangeKind;
  before: string | null;
  after: string | null;
  beforeHash: string;
  afterHash: string;
  appliedAt: string;
}

export interface NetChange {
  path: string;
  before: string | null;
  beforeHash: string;
  after: string | null;
  afterHash: string;
}

/** A record with the time read from its file name. */
export interface TimedEntry {
  time: number;
  name: string;
  entry: RollbackLedgerEntry;
}

const SESSION_KEY_LENGTH = 96;

/** The session's folder name; never "." or "..", which would name a folder above it. */
export function sessionKey(sessionId: string): string {
  const key = sessionId.replace(/[^A-Za-z0-9._-]/g, "_").slice(0, SESSION_KEY_LENGTH);
  if (key.length === 0) return "session";
  return /^\.+$/.test(key) ? key.replace(/\./g, "_") : key;
}

/** The leading number of a record file name (up to the first "-"), or null. */
export function recordTimeOf(name: string): number | null {
  const match = /^(\d+)-/.exec(name);
  return match ? Number(match[1]) : null;
}

let lastRecordTime = 0;

/** A time strictly after the previous record's within this run. */
export function nextRecordTime(now: number = Date.now()): number {
  lastRecordTime = now > lastRecordTime ? now : lastRecordTime + 1;
  return lastRecordTime;
}

export function makeEntry(
  time: number,
  change: { sessionId: string; path: string; kind: ChangeKind; before: string | null; after: string | null },
): RollbackLedgerEntry {
  const after = change.kind === "delete" ? null : change.after;
  return {
    id: `change-${time}-${randomBase36(6)}`,
    sessionId: change.sessionId,
    path: change.path.replace(/\\/g, "/"),
    kind: change.kind,
    before: change.before,
    after,
    beforeHash: contentFingerprint(change.before),
    afterHash: contentFingerprint(after),
    appliedAt: new Date(time).toISOString(),
  };
}

const isTextOrNull = (value: unknown) => value === null || typeof value === "string";

/** The record in a file's text, or null when it is not one. */
export function parseEntry(text: string): RollbackLedgerEntry | null {
  let value: Partial<RollbackLedgerEntry>;
  try {
    value = JSON.parse(text) as Partial<RollbackLedgerEntry>;
  } catch {
    return null;
  }
  if (
    value === null ||
    typeof value !== "object" ||
    typeof value.path !== "string" ||
    (value.kind !== "write" && value.kind !== "delete") ||
    !isTextOrNull(value.before) ||
    !isTextOrNull(value.after) ||
    typeof value.beforeHash !== "string" ||
    typeof value.afterHash !== "string"
  )
    return null;
  return value as RollbackLedgerEntry;
}

/** Oldest first; equal times by file name. */
export function byTimeThenName(left: { time: number; name: string }, right: { time: number; name: string }): number {
  return left.time - right.time || (left.name < right.name ? -1 : left.name > right.name ? 1 : 0);
}

/** Per path, the first record's `before` and the last record's `after`; unchanged files left out. */
export function netChangesOf(records: readonly TimedEntry[]): NetChange[] {
  const byPath = new Map<string, NetChange>();
  for (const { entry } of [...records].sort(byTimeThenName)) {
    const known = byPath.get(entry.path);
    if (known === undefined) {
      byPath.set(entry.path, {
        path: entry.path,
        before: entry.before,
        beforeHash: entry.beforeHash,
        after: entry.after,
        afterHash: entry.afterHash,
      });
    } else {
      known.after = entry.after;
      known.afterHash = entry.afterHash;
    }
  }
  return [...byPath.values()].filter((change) => change.beforeHash !== change.afterHash);
}

function linesOf(text: string): string[] {
  if (text.length === 0) return [];
  const lines = text.split(/\r?\n/);
  if (lines[lines.length - 1] === "") lines.pop();
  return lines;
}

/** Added and deleted lines between two texts (a shortest edit script, Myers' method). */
export function lineChangeCounts(before: string, after: string): { added: number; deleted: number } {
  const old = linesOf(before);
  const next = linesOf(after);
  let start = 0;
  while (start < old.length && start < next.length && old[start] === next[start]) start += 1;
  let oldEnd = old.length;
  let nextEnd = next.length;
  while (oldEnd > start && nextEnd > start && old[oldEnd - 1] === next[nextEnd - 1]) {
    oldEnd -= 1;
    nextEnd -= 1;
  }
  const n = oldEnd - start;
  const m = nextEnd - start;
  const max = n + m;
  const furthest = new Int32Array(2 * max + 2);
  let distance = max;
  search: for (let d = 0; d <= max; d += 1) {
    for (let k = -d; k <= d; k += 2) {
      let x =
        k === -d || (k !== d && furthest[max + k - 1]! < furthest[max + k + 1]!)
          ? furthest[max + k + 1]!
          : furthest[max + k - 1]! + 1;
      let y = x - k;
      while (x < n && y < m && old[start + x] === next[start + y]) {
        x += 1;
        y += 1;
      }
      furthest[max + k] = x;
      if (x >= n && y >= m) {
        distance = d;
        break search;
      }
    }
  }
  const common = (n + m - distance) / 2;
  return { added: m - common, deleted: n - common };
}
