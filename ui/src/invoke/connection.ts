// Whether the page still reaches the back end. In a browser tab the bridge is
// a socket that can close (the process stopped, the tab's window was closed);
// the bridge then raises "tovrane-connection-lost", fails every waiting and
// later call, and this store says so to whoever shows it.

const LOST_EVENT = "tovrane-connection-lost";

let lost = false;
const listeners = new Set<() => void>();

if (typeof window !== "undefined") {
  window.addEventListener(LOST_EVENT, () => {
    if (lost) return;
    lost = true;
    for (const listener of [...listeners]) listener();
  });
}

export const isConnectionLost = () => lost;

export function subscribeConnection(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
