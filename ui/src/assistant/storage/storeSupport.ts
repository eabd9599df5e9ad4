// Plumbing shared by the assistant's file stores (memory journal, plans,
// drafts): one queue per key so that read-modify-write operations on one
// project's files never interleave in this page, and random id parts. The check
// that a path a store is about to write stays inside its folder is
// `isInsideFolder` in base/paths.

import { normalisePath } from "../../base/paths";

const tails = new Map<string, Promise<void>>();

/**
 * Runs `task` after every task queued before it under the same key; a failing
 * task does not stop the ones behind it.
 */
export function runSerially<T>(key: string, task: () => Promise<T>): Promise<T> {
  const previous = tails.get(key) ?? Promise.resolve();
  const run = previous.then(task);
  const tail = run.then(
    () => undefined,
    () => undefined,
  );
  tails.set(key, tail);
  void tail.then(() => {
    if (tails.get(key) === tail) tails.delete(key);
  });
  return run;
}

/** The queue key of one kind of store of one project. */
export function projectQueueKey(kind: string, projectPath: string): string {
  return `${kind}::${normalisePath(projectPath)}`;
}

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

/** `count` characters 0-9a-z from the cryptographic random source. */
export function randomBase36(count: number): string {
  let result = "";
  const bytes = new Uint8Array(count + 4);
  while (result.length < count) {
    crypto.getRandomValues(bytes);
    // 252 is the largest multiple of 36 below 256: bytes above it are drawn again.
    for (const byte of bytes) if (byte < 252 && result.length < count) result += BASE36[byte % 36];
  }
  return result;
}

/** "{prefix}_{Unix ms in base 36}_{6 random base-36 characters}". */
export function newDocumentId(prefix: string, now = Date.now()): string {
  return `${prefix}_${now.toString(36)}_${randomBase36(6)}`;
}
