// The nearby share panel's state: the service's status and peers, the
// received transfers and the user's answers to them, the files chosen to
// send and each device's send state. The window's doors are passed in.

import type {
  LanSharePeer,
  LanShareSelectedFile,
  LanShareStatus,
  LanShareTransfer,
} from "../invoke/generated/contract";
import {
  lanShareInbox,
  lanShareSend,
  lanShareStart,
  lanShareStatus,
  lanShareStop,
  lanShareValidateFiles,
  onLanShareError,
  onLanSharePeerSeen,
  onLanShareStatus,
  onLanShareTransferReceived,
} from "../invoke";
import { errorText } from "../base/errorText";
import { chooseFiles } from "../frame/pathChooser";
import { createStore } from "../base/store";
import {
  DEFAULT_DEVICE_NAME,
  DEFAULT_SEND_TITLE,
  FIRST_BUDGET,
  friendlyShareError,
  ownName,
  shareSize,
} from "./shareText";

export const DEVICE_NAME_KEY = "tovrane:lan-share-device-name";
export const ANSWERS_KEY = "tovrane:lan-share-handled";
const INBOX_LIMIT = 50;

export type Answer = "accepted" | "declined";
export type DeviceSend = "sending" | "sent" | "failed";

export interface ShareState {
  status: LanShareStatus | null;
  inbox: LanShareTransfer[];
  answers: Record<string, Answer>;
  switching: boolean;
  deviceName: string;
  text: string;
  title: string;
  files: LanShareSelectedFile[];
  totalSize: number;
  budget: number;
  sends: Record<string, DeviceSend>;
  /** The friendly text shown, and the raw text kept for the advanced section. */
  message: string | null;
  rawError: string | null;
}

export interface ShareDoors {
  start: typeof lanShareStart;
  stop: typeof lanShareStop;
  status: typeof lanShareStatus;
  inbox: typeof lanShareInbox;
  validate: typeof lanShareValidateFiles;
  send: typeof lanShareSend;
  pickFiles: (title: string) => Promise<string[]>;
  listen: {
    status: typeof onLanShareStatus;
    peer: typeof onLanSharePeerSeen;
    transfer: typeof onLanShareTransferReceived;
    error: typeof onLanShareError;
  };
  storage: Pick<Storage, "getItem" | "setItem">;
  later: (run: () => void, ms: number) => void;
}

export const shellShareDoors = (): ShareDoors => ({
  start: lanShareStart,
  stop: lanShareStop,
  status: lanShareStatus,
  inbox: lanShareInbox,
  validate: lanShareValidateFiles,
  send: lanShareSend,
  pickFiles: (title) => chooseFiles(title),
  listen: {
    status: onLanShareStatus,
    peer: onLanSharePeerSeen,
    transfer: onLanShareTransferReceived,
    error: onLanShareError,
  },
  storage: localStorage,
  later: (run, ms) => void setTimeout(run, ms),
});

function readAnswers(storage: ShareDoors["storage"]): Record<string, Answer> {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(ANSWERS_KEY) ?? "{}");
    if (parsed === null || typeof parsed !== "object") return {};
    const answers: Record<string, Answer> = {};
    for (const [id, value] of Object.entries(parsed))
      if (value === "accepted" || value === "declined") answers[id] = value;
    return answers;
  } catch {
    return {};
  }
}

const byRecency = (peers: LanSharePeer[]) => [...peers].sort((left, right) => right.lastSeenMs - left.lastSeenMs);

/** The whole inbox, read a page at a time: the back end bounds each answer. */
async function readWholeInbox(read: ShareDoors["inbox"]): Promise<LanShareTransfer[]> {
  const whole: LanShareTransfer[] = [];
  const ids = new Set<string>();
  for (let offset = 0; whole.length < INBOX_LIMIT;) {
    const page = await read(offset, INBOX_LIMIT - whole.length);
    offset += page.length;
    // A transfer arriving between pages moves the later ones down: the
    // next page starts with one already read.
    const fresh = page.filter((transfer) => !ids.has(transfer.id));
    if (fresh.length === 0) break;
    for (const transfer of fresh) ids.add(transfer.id);
    whole.push(...fresh);
  }
  return whole.slice(0, INBOX_LIMIT);
}

export function createShareModel(doors: ShareDoors) {
  const store = createStore<ShareState>({
    status: null,
    inbox: [],
    answers: readAnswers(doors.storage),
    switching: false,
    deviceName: ownName(doors.storage.getItem(DEVICE_NAME_KEY)),
    text: "",
    title: "",
    files: [],
    totalSize: 0,
    budget: FIRST_BUDGET,
    sends: {},
    message: null,
    rawError: null,
  });
  const get = store.getSnapshot;
  const set = (change: Partial<ShareState>) => store.set({ ...get(), ...change });

  function fail(raw: unknown, shown?: string) {
    const text = errorText(raw);
    set({ rawError: text, message: shown ?? friendlyShareError(text) });
  }

  function storeAnswers(answers: Record<string, Answer>) {
    const ids = new Set(get().inbox.map((transfer) => transfer.id));
    const kept = ids.size === 0 ? answers : Object.fromEntries(Object.entries(answers).filter(([id]) => ids.has(id)));
    set({ answers: kept });
    try {
      doors.storage.setItem(ANSWERS_KEY, JSON.stringify(kept));
    } catch {
      // Storage refused: the answers last until the page reloads.
    }
  }

  function addTransfer(transfer: LanShareTransfer) {
    const rest = get().inbox.filter((entry) => entry.id !== transfer.id);
    set({ inbox: [transfer, ...rest].slice(0, INBOX_LIMIT) });
  }

  function putPeer(peer: LanSharePeer) {
    const status = get().status;
    if (!status) return;
    const peers = byRecency([peer, ...status.peers.filter((entry) => entry.deviceId !== peer.deviceId)]);
    set({ status: { ...status, peers } });
  }

  async function refresh() {
    try {
      const [status, inbox] = await Promise.all([doors.status(), readWholeInbox(doors.inbox)]);
      set({ status: { ...status, peers: byRecency(status.peers) }, inbox });
    } catch (failure) {
      fail(failure);
    }
  }

  /** Reads the status and the inbox and follows the events; answers the function that stops. */
  function open(): () => void {
    void refresh();
    const pending = [
      doors.listen.status((status) => set({ status: { ...status, peers: byRecency(status.peers) } })),
      doors.listen.peer(putPeer),
      doors.listen.transfer(addTransfer),
      doors.listen.error((text) => fail(String(text))),
    ];
    return () => pending.forEach((stop) => void stop.then((unlisten) => unlisten()).catch(() => undefined));
  }

  async function setEnabled(on: boolean) {
    if (get().switching) return;
    set({ switching: true, message: null });
    try {
      const status = on ? await doors.start(get().deviceName.trim() || DEFAULT_DEVICE_NAME) : await doors.stop();
      set({ status: { ...status, peers: byRecency(status.peers) } });
    } catch (failure) {
      if (on) fail(failure, "Couldn’t turn on Corvelle. Check that you’re on Wi‑Fi and try again.");
      else fail(failure);
    } finally {
      set({ switching: false });
    }
  }

  function rename(name: string) {
    if (get().status?.enabled) return;
    const cut = [...name].slice(0, 40).join("");
    set({ deviceName: cut });
    try {
      doors.storage.setItem(DEVICE_NAME_KEY, cut);
    } catch {
      // Kept for this page only.
    }
  }

  function overBudget(total: number, budget: number) {
    return total > budget;
  }

  async function validate(paths: string[]) {
    const answer = await doors.validate(paths);
    set({ files: answer.files, totalSize: answer.totalSize, budget: answer.maxTransferSize });
    return answer;
  }

  async function addFiles() {
    let chosen: string[];
    try {
      chosen = await doors.pickFiles("Choose files to share");
    } catch (failure) {
      fail(failure);
      return;
    }
    if (chosen.length === 0) return;
    const paths = [...new Set([...get().files.map((file) => file.path), ...chosen])];
    try {
      const answer = await validate(paths);
      if (overBudget(answer.totalSize, answer.maxTransferSize))
        set({
          message: `These files add up to ${shareSize(answer.totalSize)}. You can send up to ${shareSize(answer.maxTransferSize)} at a time.`,
          rawError: `Selected files total ${answer.totalSize}; limit ${answer.maxTransferSize}`,
        });
      else set({ message: null });
    } catch (failure) {
      fail(failure, "Couldn’t add those files. Only regular files can be shared, not folders.");
    }
  }

  function removeFile(path: string) {
    const files = get().files.filter((file) => file.path !== path);
    set({ files, totalSize: files.reduce((sum, file) => sum + file.size, 0) });
  }

  function markSend(deviceId: string, state: DeviceSend | null) {
    const sends = { ...get().sends };
    if (state === null) delete sends[deviceId];
    else sends[deviceId] = state;
    set({ sends });
  }

  const sending = () => Object.values(get().sends).includes("sending");

  async function sendTo(peer: LanSharePeer) {
    if (sending()) return;
    const { text, files } = get();
    if (text.trim() === "" && files.length === 0) {
      set({ message: "Add some text or a file first, then tap a device.", rawError: "Nothing to send" });
      return;
    }
    markSend(peer.deviceId, "sending");
    set({ message: null });
    try {
      let paths: string[] = [];
      if (files.length > 0) {
        const answer = await validate(files.map((file) => file.path));
        if (overBudget(answer.totalSize, answer.maxTransferSize))
          throw new Error(
            `Selected files total ${shareSize(answer.totalSize)}. Remove files until the transfer is under ${shareSize(answer.maxTransferSize)}.`,
          );
        paths = answer.files.map((file) => file.path);
      }
      await doors.send(peer, get().title.trim() || DEFAULT_SEND_TITLE, text, null, paths);
      markSend(peer.deviceId, "sent");
      doors.later(() => {
        if (get().sends[peer.deviceId] === "sent") markSend(peer.deviceId, null);
      }, 4000);
    } catch (failure) {
      markSend(peer.deviceId, "failed");
      const raw = errorText(failure);
      fail(failure, raw.startsWith("Selected files total") ? raw : undefined);
    }
  }

  function answer(id: string, value: Answer) {
    storeAnswers({ ...get().answers, [id]: value });
  }

  return {
    getState: get,
    subscribe: store.subscribe,
    open,
    refresh,
    setEnabled,
    rename,
    addFiles,
    removeFile,
    sendTo,
    answer,
    setText: (text: string) => set({ text }),
    setTitle: (title: string) => set({ title }),
    say: (message: string | null) => set({ message }),
    isOverBudget: () => overBudget(get().totalSize, get().budget),
  };
}

export type ShareModel = ReturnType<typeof createShareModel>;
