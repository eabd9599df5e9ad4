// The quick-share dialog's state: a request the editor raised (a selection or
// a file), the share service's status and peers, the chosen peer and the send.

import type { LanSharePeer, LanShareStatus } from "../invoke/generated/contract";
import { lanShareSend, lanShareStatus, onLanSharePeerSeen, onLanShareStatus } from "../invoke";
import { errorText } from "../base/errorText";
import type { WindowEvents } from "../base/windowEvents";
import { createStore } from "../base/store";
import { isRecord } from "../base/records";
import { peerText } from "./shareText";

export const QUICK_SHARE_EVENT = "tovrane-lan-share-quick-share" as const;

/** What the editor asks to share (declared with the editor's actions); a request without a title is ignored. */
export type QuickShareRequest = WindowEvents[typeof QUICK_SHARE_EVENT];

export const OFF_TEXT = "Corvelle is off. Turn it on in Settings → Corvelle, then try again.";
export const OFF_SEND_TEXT = "Turn on Corvelle in Settings before sending.";
export const NO_PEER_TEXT = "No nearby Tovrane device is available yet.";
export const NO_ONE_TEXT = "No one nearby yet. They need Tovrane open with Corvelle on, on the same Wi‑Fi.";
const CLOSE_AFTER_MS = 900;

export interface QuickShareState {
  request: QuickShareRequest | null;
  status: LanShareStatus | null;
  selected: string | null;
  sending: boolean;
  /** When the request came, so ages are counted from then at least. */
  shownAtMs: number;
  /** The last outcome shown under the peers. */
  message: { text: string; tone: "error" | "done" } | null;
}

export interface QuickShareDoors {
  status: typeof lanShareStatus;
  send: typeof lanShareSend;
  listen: { status: typeof onLanShareStatus; peer: typeof onLanSharePeerSeen };
  later: (run: () => void, ms: number) => void;
}

export const shellQuickShareDoors = (): QuickShareDoors => ({
  status: lanShareStatus,
  send: lanShareSend,
  listen: { status: onLanShareStatus, peer: onLanSharePeerSeen },
  later: (run, ms) => void setTimeout(run, ms),
});

/** The request as the event carries it, or null when it has no title or the wrong shape. */
export function readQuickShareRequest(detail: unknown): QuickShareRequest | null {
  if (!isRecord(detail) || typeof detail.title !== "string" || detail.title === "") return null;
  const request: QuickShareRequest = { title: detail.title };
  if (typeof detail.message === "string") request.message = detail.message;
  if (typeof detail.codeLanguage === "string") request.codeLanguage = detail.codeLanguage;
  if (Array.isArray(detail.filePaths))
    request.filePaths = detail.filePaths.filter((path): path is string => typeof path === "string" && path !== "");
  return request;
}

const byRecency = (peers: LanSharePeer[]) => [...peers].sort((left, right) => right.lastSeenMs - left.lastSeenMs);

export function createQuickShare(doors: QuickShareDoors) {
  const store = createStore<QuickShareState>({
    request: null,
    status: null,
    selected: null,
    sending: false,
    shownAtMs: 0,
    message: null,
  });
  const get = store.getSnapshot;
  const set = (change: Partial<QuickShareState>) => store.set({ ...get(), ...change });

  function takeStatus(status: LanShareStatus) {
    const peers = byRecency(status.peers);
    const selected = get().selected ?? peers[0]?.deviceId ?? null;
    set({ status: { ...status, peers }, selected });
  }

  function putPeer(peer: LanSharePeer) {
    const status = get().status;
    if (!status) return;
    takeStatus({ ...status, peers: [peer, ...status.peers.filter((entry) => entry.deviceId !== peer.deviceId)] });
  }

  /** Opens the dialog for a request (one without a title is ignored). */
  async function show(detail: unknown) {
    const request = readQuickShareRequest(detail);
    if (!request) return;
    set({ request, message: null, shownAtMs: Date.now() });
    try {
      takeStatus(await doors.status());
    } catch (failure) {
      set({ message: { text: errorText(failure), tone: "error" } });
    }
  }

  /** Follows the service while the dialog's host is mounted; answers the function that stops. */
  function follow(): () => void {
    const pending = [
      doors.listen.status((status) => {
        if (get().request) takeStatus(status);
      }),
      doors.listen.peer(putPeer),
    ];
    return () => pending.forEach((stop) => void stop.then((unlisten) => unlisten()).catch(() => undefined));
  }

  /** The peer a send goes to: the selected one, or the first when it is gone. */
  function target(): LanSharePeer | null {
    const peers = get().status?.peers ?? [];
    return peers.find((peer) => peer.deviceId === get().selected) ?? peers[0] ?? null;
  }

  async function send() {
    const { request, status, sending } = get();
    if (!request || sending) return;
    if (!status?.enabled) {
      set({ message: { text: OFF_SEND_TEXT, tone: "error" } });
      return;
    }
    const peer = target();
    if (!peer) {
      set({ message: { text: NO_PEER_TEXT, tone: "error" } });
      return;
    }
    set({ sending: true, message: null });
    try {
      await doors.send(
        peer,
        request.title,
        request.message ?? "",
        request.codeLanguage ?? null,
        request.filePaths ?? [],
      );
      set({ sending: false, message: { text: `Sent to ${peerText(peer.deviceName)}`, tone: "done" } });
      doors.later(() => {
        if (get().request === request) close();
      }, CLOSE_AFTER_MS);
    } catch (failure) {
      set({ sending: false, message: { text: errorText(failure), tone: "error" } });
    }
  }

  function close() {
    set({ request: null, message: null, sending: false });
  }

  return {
    getState: get,
    subscribe: store.subscribe,
    show,
    follow,
    send,
    close,
    select: (deviceId: string) => set({ selected: deviceId }),
    target,
  };
}

export type QuickShare = ReturnType<typeof createQuickShare>;
