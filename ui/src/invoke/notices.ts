// Best-effort notices: calls whose failure the user never sees. Health notices
// (renderer heartbeats, renderer diagnostics, forwarded console lines) are sent
// only when the bridge is present and are skipped silently in a plain browser;
// other notices are sent unguarded and their failure is dropped.

import { isBridgePresent } from "./bridge";

export function sendNotice(call: () => Promise<unknown>): void {
  try {
    call().catch(() => undefined);
  } catch {
    // A wrapper that throws before returning its promise is dropped the same way.
  }
}

export function sendHealthNotice(call: () => Promise<unknown>): void {
  if (!isBridgePresent()) return;
  sendNotice(call);
}
