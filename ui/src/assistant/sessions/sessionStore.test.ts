// When the store writes, not how: the file layer is replaced by a recorder
// (the writes themselves are covered end to end through the real binary).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SessionFiles } from "./sessionFiles";
import { createSessionStore } from "./sessionStore";
import type { ChatSession } from "./types";

function recorder(initial: ChatSession[] = []) {
  const written: string[] = [];
  const files = {
    readAll: async () => initial,
    write: async (session: ChatSession) => {
      written.push(`${session.id}:${session.messages.length}`);
      return null;
    },
    remove: async () => undefined,
  } as unknown as SessionFiles;
  return { files, written };
}

const stored = (id: string, updatedAt: string): ChatSession => ({ id, title: id, updatedAt, messages: [] });

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("session store writes", () => {
  it("loads newest first without rewriting, then writes a change once, a second after the last one", async () => {
    const { files, written } = recorder([stored("old", "2026-01-01T00:00:00Z"), stored("new", "2026-03-01T00:00:00Z")]);
    const store = createSessionStore({ project: "/p", files, activeModel: () => undefined, readiness: () => "none" });
    await store.load();
    expect(store.getState().sessions.map((session) => session.id)).toEqual(["new", "old"]);
    expect(store.getState().currentId).toBe("new");
    await vi.advanceTimersByTimeAsync(5000);
    expect(written).toEqual([]);

    for (const id of ["a", "b", "c"]) {
      store.putMessage("old", { id, role: "user", content: id, timestamp: new Date().toISOString() });
      await vi.advanceTimersByTimeAsync(600);
    }
    expect(written).toEqual([]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(written).toEqual(["old:3"]);
  });

  it("writes a retryable failure at once and never writes a deleted session", async () => {
    const { files, written } = recorder([stored("s", "2026-01-01T00:00:00Z"), stored("t", "2026-01-02T00:00:00Z")]);
    const store = createSessionStore({ project: "/p", files, activeModel: () => undefined, readiness: () => "none" });
    await store.load();
    store.putMessage("s", {
      id: "e",
      role: "assistant",
      content: "The model provider is temporarily busy.",
      timestamp: new Date().toISOString(),
      metadata: { type: "request-error", retryableRequestError: true },
    });
    await vi.advanceTimersByTimeAsync(10);
    expect(written).toEqual(["s:1"]);

    store.putMessage("t", { id: "u", role: "user", content: "x", timestamp: new Date().toISOString() });
    const removed = store.deleteSession("t").catch(() => undefined);
    await vi.advanceTimersByTimeAsync(3000);
    await removed;
    expect(written).toEqual(["s:1"]);
    expect(store.getState().currentId).toBe("s");
  });

  it("starts with a greeting when there is no session, and gives a new chat the latest ready model", async () => {
    const ready = { id: "ready" } as never;
    const { files } = recorder();
    const store = createSessionStore({
      project: "/p",
      files,
      activeModel: () => ({ id: "active" }) as never,
      readiness: (model) => (model === ready ? "ready" : "choose"),
    });
    await store.load();
    const [first] = store.getState().sessions;
    expect(first!.messages[0]!.content).toMatch(/^Hey! I'm Tovrane\./);
    expect(first!.model).toEqual({ id: "active" });
    store.update(first!.id, (session) => ({
      ...session,
      model: ready,
      messages: [...session.messages, { id: "u", role: "user", content: "go", timestamp: "" }],
    }));
    expect(store.createSession().model).toBe(ready);
  });
});
