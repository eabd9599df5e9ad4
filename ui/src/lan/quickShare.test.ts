import { describe, expect, it, vi } from "vitest";
import type { LanSharePeer, LanShareStatus } from "../invoke/generated/contract";
import { createQuickShare, NO_PEER_TEXT, OFF_SEND_TEXT, type QuickShareDoors } from "./quickShare";

vi.mock("../invoke", () => ({}));

const peer = (deviceId: string, lastSeenMs: number): LanSharePeer => ({
  deviceId,
  deviceName: `Device ${deviceId}`,
  host: "10.0.0.2",
  port: 4000,
  lastSeenMs,
});
const status = (enabled: boolean, peers: LanSharePeer[]): LanShareStatus => ({
  enabled,
  deviceId: "self",
  deviceName: "Self",
  port: 1,
  peers,
});

function doors(answer: LanShareStatus, send: QuickShareDoors["send"] = vi.fn(() => Promise.resolve(null))) {
  const later: Array<() => void> = [];
  const none = () => Promise.resolve(() => {});
  const all: QuickShareDoors = {
    status: vi.fn(() => Promise.resolve(answer)),
    send,
    listen: { status: none, peer: none },
    later: (run) => void later.push(run),
  };
  return { all, later };
}

describe("quick share", () => {
  it("ignores a request without a title and keeps only the known keys", async () => {
    const { all } = doors(status(true, []));
    const model = createQuickShare(all);
    await model.show({ message: "x" });
    await model.show(null);
    expect(model.getState().request).toBeNull();
    await model.show({ title: "File: a.ts", filePaths: ["/p/a.ts", 3], extra: true });
    expect(model.getState().request).toEqual({ title: "File: a.ts", filePaths: ["/p/a.ts"] });
  });

  it.each([
    ["the service is off", status(false, [peer("a", 5)]), OFF_SEND_TEXT],
    ["no peer is known", status(true, []), NO_PEER_TEXT],
  ])("refuses to send when %s", async (_case, answer, text) => {
    const { all } = doors(answer);
    const model = createQuickShare(all);
    await model.show({ title: "Selection from a.ts", message: "code" });
    await model.send();
    expect(all.send).not.toHaveBeenCalled();
    expect(model.getState().message).toEqual({ text, tone: "error" });
  });

  it("sends to the newest peer by default and closes after saying where it went", async () => {
    const { all, later } = doors(status(true, [peer("old", 1), peer("new", 9)]));
    const model = createQuickShare(all);
    await model.show({ title: "Selection from a.ts", message: "let x = 1;", codeLanguage: "typescript" });
    expect(model.getState().selected).toBe("new");
    await model.send();
    expect(all.send).toHaveBeenCalledWith(peer("new", 9), "Selection from a.ts", "let x = 1;", "typescript", []);
    expect(model.getState().message).toEqual({ text: "Sent to Device new", tone: "done" });
    later.forEach((run) => run());
    expect(model.getState().request).toBeNull();
  });

  it("falls back to the first peer when the chosen one is gone, and shows a failure", async () => {
    const send = vi.fn(() => Promise.reject(new Error("connection refused")));
    const { all } = doors(status(true, [peer("b", 3)]), send);
    const model = createQuickShare(all);
    model.select("gone");
    await model.show({ title: "File: a.ts", filePaths: ["/p/a.ts"] });
    await model.send();
    expect(send).toHaveBeenCalledWith(peer("b", 3), "File: a.ts", "", null, ["/p/a.ts"]);
    expect(model.getState()).toMatchObject({ sending: false, message: { text: "connection refused", tone: "error" } });
    expect(model.getState().request).not.toBeNull();
  });
});
