// The memory export file (".tovranemem"): its unlocked and locked forms, the
// lock (PBKDF2-SHA-256 key, AES-GCM) and recognising what a chosen file holds.
//
// The locked form keeps in the clear only what the import dialog shows before
// the passkey is entered: kind, version, export time, the source project's id
// and path, and `source_meta` (label, app, platform, language, time zone,
// project name and path, git snapshot). Entries, their number and their
// titles are only inside the encrypted payload.

import type { GitSnapshot } from "./gitSnapshot";
import type { MemoryJournal } from "./journal";
import { nameOf } from "../../base/paths";
import { isRecord } from "../../base/records";

export const UNLOCKED_EXPORT_KIND = "tovrane.project-memory.export";
export const LOCKED_EXPORT_KIND = "tovrane.project-memory.locked-export";
export const EXPORT_EXTENSION = "tovranemem";
export const PBKDF2_ITERATIONS = 210000;
const MAX_ITERATIONS = 5_000_000;

export const NOT_AN_EXPORT = "This file is not a Tovrane project memory export.";
export const PASSKEY_RULE = "Memory export passkey must be 4-16 numbers.";
export const LOCKED_NEEDS_PASSKEY = "This memory collection is locked. Enter the numeric passkey to import it.";
export const UNLOCK_FAILED = "Could not unlock this memory collection. Check the passkey and try again.";

export interface ExportSourceMeta {
  label: string | null;
  app: "Tovrane";
  platform: string;
  language: string;
  timezone: string;
  exportedFromProjectName: string;
  exportedFromProjectPath: string;
  gitSnapshot: GitSnapshot;
}

export interface UnlockedMemoryExport {
  kind: typeof UNLOCKED_EXPORT_KIND;
  version: 1;
  exported_at: string;
  source_project_id: string;
  source_project_path: string;
  source_meta: ExportSourceMeta;
  journal: MemoryJournal;
}

export interface MemoryLock {
  algorithm: "AES-GCM";
  kdf: "PBKDF2-SHA-256";
  iterations: number;
  salt: string;
  iv: string;
  payload: string;
}

export interface LockedMemoryExport {
  kind: typeof LOCKED_EXPORT_KIND;
  version: 1;
  exported_at: string;
  source_project_id: string;
  source_project_path: string;
  source_meta: ExportSourceMeta;
  lock: MemoryLock;
}

export type MemoryFileKind =
  typeof UNLOCKED_EXPORT_KIND | typeof LOCKED_EXPORT_KIND | "legacy-project-journal" | "legacy-memory-array";

export interface MemoryFileInspection {
  locked: boolean;
  kind: MemoryFileKind;
  version: number | null;
  exportedAt: string | null;
  sourceProjectPath: string | null;
  sourceMeta: unknown;
}

// The file format fixes 4 to 16 digits. Four digits are 10,000 guesses, so the
// export screen has to say that short passkeys are weak.
export function isValidPasskey(passkey: string): boolean {
  return /^[0-9]{4,16}$/.test(passkey);
}

/** The last path segment, or "project". */
export function projectNameOf(projectPath: string): string {
  return nameOf(projectPath) || "project";
}

/** "{project}-tovrane-memory-{time}.tovranemem" for the export's folder. */
export function memoryExportFileName(projectPath: string, when: Date): string {
  const project =
    projectNameOf(projectPath)
      .replace(/[^A-Za-z0-9_-]+/g, "-")
      .replace(/^-+|-+$/g, "")
      .toLowerCase() || "project";
  const time = when.toISOString().replace(/[:.]/g, "-");
  return `${project}-tovrane-memory-${time}.${EXPORT_EXTENSION}`;
}

/** What the webview tells of itself, with the fixed words when it does not. */
export function webviewDescription(): { platform: string; language: string; timezone: string } {
  const navigatorLike = typeof navigator === "undefined" ? undefined : navigator;
  let timezone = "";
  try {
    timezone = Intl.DateTimeFormat().resolvedOptions().timeZone ?? "";
  } catch {
    timezone = "";
  }
  return {
    platform: navigatorLike?.platform || "unknown platform",
    language: navigatorLike?.language || "unknown language",
    timezone: timezone || "unknown timezone",
  };
}

function toBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let start = 0; start < bytes.length; start += 32768) {
    binary += String.fromCharCode(...bytes.subarray(start, start + 32768));
  }
  return btoa(binary);
}

function fromBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index);
  return bytes;
}

async function deriveKey(passkey: string, salt: Uint8Array, iterations: number): Promise<CryptoKey> {
  const material = await crypto.subtle.importKey("raw", new TextEncoder().encode(passkey), "PBKDF2", false, [
    "deriveKey",
  ]);
  return crypto.subtle.deriveKey(
    { name: "PBKDF2", hash: "SHA-256", salt: salt as BufferSource, iterations },
    material,
    { name: "AES-GCM", length: 256 },
    false,
    ["encrypt", "decrypt"],
  );
}

/** The locked form of an export; refuses passkeys outside the rule. */
export async function lockMemoryExport(unlocked: UnlockedMemoryExport, passkey: string): Promise<LockedMemoryExport> {
  if (!isValidPasskey(passkey)) throw new Error(PASSKEY_RULE);
  const salt = crypto.getRandomValues(new Uint8Array(16));
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const key = await deriveKey(passkey, salt, PBKDF2_ITERATIONS);
  const plain = new TextEncoder().encode(JSON.stringify(unlocked));
  const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv }, key, plain));
  return {
    kind: LOCKED_EXPORT_KIND,
    version: 1,
    exported_at: unlocked.exported_at,
    source_project_id: unlocked.source_project_id,
    source_project_path: unlocked.source_project_path,
    source_meta: unlocked.source_meta,
    lock: {
      algorithm: "AES-GCM",
      kdf: "PBKDF2-SHA-256",
      iterations: PBKDF2_ITERATIONS,
      salt: toBase64(salt),
      iv: toBase64(iv),
      payload: toBase64(sealed),
    },
  };
}

type Loose = Record<string, unknown>;

/** The decrypted unlocked export; a wrong passkey or a damaged payload gives the unlock failure. */
export async function unlockMemoryExport(locked: Loose, passkey: string | undefined): Promise<Loose> {
  if (passkey === undefined || passkey.length === 0) throw new Error(LOCKED_NEEDS_PASSKEY);
  const lock = isRecord(locked.lock) ? locked.lock : {};
  let plain: ArrayBuffer;
  try {
    const iterations = lock.iterations ?? PBKDF2_ITERATIONS;
    // A file may not make the page spin for minutes before failing.
    if (!Number.isInteger(iterations) || (iterations as number) < 1 || (iterations as number) > MAX_ITERATIONS) {
      throw new Error(UNLOCK_FAILED);
    }
    const key = await deriveKey(passkey, fromBase64(String(lock.salt)), iterations as number);
    plain = await crypto.subtle.decrypt(
      { name: "AES-GCM", iv: fromBase64(String(lock.iv)) as BufferSource },
      key,
      fromBase64(String(lock.payload)) as BufferSource,
    );
  } catch {
    throw new Error(UNLOCK_FAILED);
  }
  let inner: unknown;
  try {
    inner = JSON.parse(new TextDecoder().decode(plain));
  } catch {
    throw new Error(NOT_AN_EXPORT);
  }
  if (!isRecord(inner) || inner.kind !== UNLOCKED_EXPORT_KIND) throw new Error(NOT_AN_EXPORT);
  return inner;
}

/** What kind of memory file a parsed value is; anything else is refused. */
export function classifyMemoryFile(value: unknown): MemoryFileKind {
  if (Array.isArray(value)) return "legacy-memory-array";
  if (!isRecord(value)) throw new Error(NOT_AN_EXPORT);
  if (value.kind === LOCKED_EXPORT_KIND && isRecord(value.lock)) return LOCKED_EXPORT_KIND;
  if (value.kind === UNLOCKED_EXPORT_KIND && isRecord(value.journal)) return UNLOCKED_EXPORT_KIND;
  if (value.version !== undefined && Array.isArray(value.entries)) return "legacy-project-journal";
  throw new Error(NOT_AN_EXPORT);
}

export function parseMemoryFile(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    throw new Error(NOT_AN_EXPORT);
  }
}

export function inspectMemoryFileValue(value: unknown): MemoryFileInspection {
  const kind = classifyMemoryFile(value);
  if (kind === LOCKED_EXPORT_KIND || kind === UNLOCKED_EXPORT_KIND) {
    const record = value as Loose;
    return {
      locked: kind === LOCKED_EXPORT_KIND,
      kind,
      version: typeof record.version === "number" ? record.version : null,
      exportedAt: typeof record.exported_at === "string" ? record.exported_at : null,
      sourceProjectPath: typeof record.source_project_path === "string" ? record.source_project_path : null,
      sourceMeta: record.source_meta ?? null,
    };
  }
  const legacyPath =
    kind === "legacy-project-journal" ? ((value as Loose).project_path ?? (value as Loose).projectPath ?? null) : null;
  return {
    locked: false,
    kind,
    version: kind === "legacy-project-journal" ? Number((value as Loose).version) || null : null,
    exportedAt: null,
    sourceProjectPath: typeof legacyPath === "string" ? legacyPath : null,
    sourceMeta: null,
  };
}
