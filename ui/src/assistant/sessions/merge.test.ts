import { describe, expect, it } from "vitest";
import { baseOf, mergeSessions } from "./merge";
import type { ChatSession, SessionMessage } from "./types";

const m = (id: string): SessionMessage => ({ id, role: "user", content: id, timestamp: "2026-01-01T00:00:00.000Z" });
const session = (ids: string[], extra: Partial<ChatSession> = {}): ChatSession => ({
  id: "s",
  title: "Task",
  updatedAt: "2026-01-01T00:00:00.000Z",
  messages: ids.map(m),
  ...extra,
});
const ids = (merged: ChatSession) => merged.messages.map((message) => message.id);

describe("merging another window's write", () => {
  it.each([
    ["both added after the base", ["a", "b"], ["a", "b", "mine"], ["a", "b", "theirs"], ["a", "b", "mine", "theirs"]],
    ["they added in the middle", ["a", "b"], ["a", "b", "mine"], ["a", "x", "b"], ["a", "x", "b", "mine"]],
    ["I removed one they still hold", ["a", "b", "c"], ["a", "c"], ["a", "b", "c", "d"], ["a", "c", "d"]],
    ["they removed one I still hold", ["a", "b"], ["a", "b"], ["a"], ["a", "b"]],
  ])("%s", (_, base, ours, theirs, expected) => {
    expect(ids(mergeSessions(session(ours), session(theirs), baseOf(session(base))))).toEqual(expected);
  });

  it("without a base keeps everything from both", () => {
    expect(ids(mergeSessions(session(["a", "b"]), session(["c", "a"]), undefined))).toEqual(["c", "a", "b"]);
  });

  it("takes their plain fields unless this window changed them, and the later update time", () => {
    const base = baseOf(session([], { title: "Old", pinned: false }));
    const merged = mergeSessions(
      session([], { title: "Old", pinned: true }),
      session([], { title: "Renamed there", pinned: false, updatedAt: "2026-02-01T00:00:00.000Z" }),
      base,
    );
    expect(merged).toMatchObject({ title: "Renamed there", pinned: true, updatedAt: "2026-02-01T00:00:00.000Z" });
  });
});
