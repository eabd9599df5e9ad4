// A file's current text for an edit, telling a missing file from one that
// exists but cannot be read as text without loss (binary, too large, not
// valid UTF-8): such a file must never be overwritten or taken for new.

import type { WorkspaceToolDoors } from "./host";
import { STALE_RUN, type Step } from "./context";
import { errorText } from "../../../base/errorText";

export type FileText = { state: "missing" } | { state: "text"; text: string } | { state: "unreadable"; reason: string };

const strictUtf8 = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });

export async function readFileText(doors: WorkspaceToolDoors, path: string, step: Step): Promise<FileText> {
  let text: string;
  try {
    text = await step(doors.readText(path));
  } catch (failure) {
    if (failure instanceof Error && failure.message === STALE_RUN) throw failure;
    if (!(await step(doors.exists(path)))) return { state: "missing" };
    return { state: "unreadable", reason: errorText(failure) };
  }
  // The editor's read replaces invalid UTF-8; a replacement character means
  // the bytes must be looked at.
  if (text.includes("\uFFFD")) {
    try {
      strictUtf8.decode(await step(doors.readBytes(path)));
    } catch (failure) {
      if (failure instanceof Error && failure.message === STALE_RUN) throw failure;
      return { state: "unreadable", reason: "it is not valid UTF-8 text" };
    }
  }
  return { state: "text", text };
}

/** The text of a file an edit changes; anything else fails with a clear message. */
export async function readTextForEdit(
  doors: WorkspaceToolDoors,
  path: string,
  shown: string,
  step: Step,
): Promise<string> {
  const current = await readFileText(doors, path, step);
  if (current.state === "text") return current.text;
  if (current.state === "missing") throw new Error(`File not found: ${shown}. Nothing was changed.`);
  throw new Error(unreadableReason(shown, current.reason) + " Nothing was changed.");
}

export const unreadableReason = (shown: string, reason: string) =>
  `${shown} exists but cannot be read as text without loss (${reason}), so the agent cannot change it safely.`;
