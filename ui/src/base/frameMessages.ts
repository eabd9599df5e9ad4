// Messages from an embedded frame that runs on its own origin. A message
// counts only when it comes from the expected origin and from the frame's
// own window, and carries an object; its shape is the caller's to check.

import { isRecord } from "./records";

export interface FrameMessageEvent {
  origin: string;
  source: unknown;
  data: unknown;
}

export interface ExpectedFrame {
  /** The frame's origin; null while no frame is shown, which refuses everything. */
  origin: string | null;
  /** The frame's window. */
  source: unknown;
}

/** The message's data object, or null when it fails the origin, window or object test. */
export function frameMessageData(event: FrameMessageEvent, expected: ExpectedFrame): Record<string, unknown> | null {
  if (expected.origin === null || event.origin !== expected.origin) return null;
  if (event.source === null || event.source === undefined || event.source !== expected.source) return null;
  return isRecord(event.data) ? event.data : null;
}

/** The origin of an address, or null when it is not one. */
export function originOf(url: string): string | null {
  try {
    const origin = new URL(url).origin;
    return origin === "null" ? null : origin;
  } catch {
    return null;
  }
}
