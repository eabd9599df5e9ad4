import { describe, expect, it, vi } from "vitest";
import type { LanSharePeer, LanShareStatus, LanShareTransfer } from "../invoke/generated/contract";
import { ANSWERS_KEY, createShareModel, type ShareDoors } from "./shareModel";

vi.mock("../invoke", () => ({}));

const peer: LanSharePeer = { deviceId: "b", deviceName: "Beta", host: "10.0.0.2", port: 4000, lastSeenMs: 1 };
const status = (enabled: boolean): LanShareStatus => ({
  enabled,
  deviceId: "a",
  deviceName: "Alpha",
  port: 1,
  peers: [],
});
const transfer = (id: string): LanShareTransfer => ({
  id,
  senderId: "b",
  senderName: "Beta",
  title: "T",
  message: "m",
  codeLanguage: null,
  files: [],
  createdAtMs: 1,
});

function doors(overrides: Partial<ShareDoors> = {}) {
  const stored = new Map<string, string>();
  const sizes: Record<string, number> = { "/a": 3_000_000, "/b": 3_000_000, "/c": 10 };
  const validate = vi.fn((paths: string[]) =>
    Promise.resolve({
      files: paths.map((path) => ({ path, name: path.slice(1), size: sizes[path] ?? 1 })),
      totalSize: paths.reduce((sum, path) => sum + (sizes[path] ?? 1), 0),
      maxTransferSize: 5 * 1024 * 1024,
    }),
  );
  const none = () => Promise.resolve(() => {});
  const all: ShareDoors = {
    start: vi.fn(() => Promise.resolve(status(true))),
    stop: vi.fn(() => Promise.resolve(status(false))),
    status: vi.fn(() => Promise.resolve(status(true))),
    inbox: pagedInbox([transfer("t1"), transfer("t2")]),
    validate,
    send: vi.fn(() => Promise.resolve(null)),
    pickFiles: vi.fn(() => Promise.resolve(["/a", "/c"])),
    listen: { status: none, peer: none, transfer: none, error: none },
    storage: { getItem: (key) => stored.get(key) ?? null, setItem: (key, value) => void stored.set(key, value) },
    later: () => {},
    ...overrides,
  };
  return { all, stored };
}

/** The back end's inbox: pages of at most 10 from `offset`. */
function pagedInbox(transfers: LanShareTransfer[]) {
  return vi.fn((offset?: number | null, limit?: number | null) =>
    Promise.resolve(transfers.slice(offset ?? 0, (offset ?? 0) + Math.min(limit ?? 10, 10))),
  );
}

describe("the share panel's model", () => {
  it("merges chosen files without duplicates and marks a set over the budget", async () => {
    const { all } = doors();
    const model = createShareModel(all);
    await model.addFiles();
    await model.addFiles();
    expect(model.getState().files.map((file) => file.path)).toEqual(["/a", "/c"]);
    expect(model.isOverBudget()).toBe(false);
    all.pickFiles = vi.fn(() => Promise.resolve(["/b"]));
    await model.addFiles();
    expect(model.isOverBudget()).toBe(true);
    expect(model.getState().message).toBe("These files add up to 5.7 MB. You can send up to 5.0 MB at a time.");
    await model.sendTo(peer);
    expect(all.send).not.toHaveBeenCalled();
    expect(model.getState().sends.b).toBe("failed");
  });

  it("refuses an empty send, sends text with the default title, and reports a failure in friendly words", async () => {
    const { all } = doors();
    const model = createShareModel(all);
    await model.sendTo(peer);
    expect(model.getState().message).toBe("Add some text or a file first, then tap a device.");
    model.setText(" hello ");
    await model.sendTo(peer);
    expect(all.send).toHaveBeenCalledWith(peer, "Shared from Tovrane", " hello ", null, []);
    expect(model.getState().sends.b).toBe("sent");
    all.send = vi.fn(() => Promise.reject(new Error("Connection refused")));
    await model.sendTo(peer);
    expect(model.getState().sends.b).toBe("failed");
    expect(model.getState().message).toBe(
      "Couldn’t reach that device. Make sure it’s still on and has Corvelle turned on.",
    );
    expect(model.getState().rawError).toBe("Connection refused");
  });

  it("lists the whole inbox, a page at a time, with the answers of its oldest transfers", async () => {
    const listed = Array.from({ length: 14 }, (_, index) => transfer(`t${14 - index}`));
    const { all, stored } = doors({ inbox: pagedInbox(listed) });
    stored.set(ANSWERS_KEY, JSON.stringify({ t1: "declined" }));
    const model = createShareModel(all);
    model.open();
    await vi.waitFor(() => expect(model.getState().inbox).toHaveLength(14));
    expect(model.getState().inbox.at(-1)!.id).toBe("t1");
    model.answer("t14", "accepted");
    expect(JSON.parse(stored.get(ANSWERS_KEY)!)).toEqual({ t1: "declined", t14: "accepted" });
  });

  it("keeps answers only for transfers still listed, and starts under the default name", async () => {
    const { all, stored } = doors();
    stored.set(ANSWERS_KEY, JSON.stringify({ gone: "accepted", t1: "declined", bad: 7 }));
    const model = createShareModel(all);
    model.open();
    await vi.waitFor(() => expect(model.getState().inbox).toHaveLength(2));
    model.answer("t2", "accepted");
    expect(JSON.parse(stored.get(ANSWERS_KEY)!)).toEqual({ t1: "declined", t2: "accepted" });
    await model.setEnabled(true);
    expect(all.start).toHaveBeenCalledWith("Tovrane Device");
    all.start = vi.fn(() => Promise.reject(new Error("bind failed")));
    await model.setEnabled(true);
    expect(model.getState().message).toBe("Couldn’t turn on Corvelle. Check that you’re on Wi‑Fi and try again.");
  });
});
