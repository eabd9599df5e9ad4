import { afterEach, describe, expect, it, vi } from "vitest";
import { perfMonitor } from "../frame/perfMonitor";
import { createViewportStore, MAX_SELECTIONS, MAX_VIEWPORTS, parseViewports, type Viewport } from "./viewports";

const at = (line: number, scrollTop = line * 18): Viewport => ({
  scrollTop,
  scrollLeft: 0,
  selections: [{ anchorLine: line, anchorColumn: 1, line, column: 5 }],
});

/** A store over one stored text, as the settings store would hold it. */
function memoryStore(initial: string | null = null) {
  const stored = { text: initial, writes: 0 };
  const store = createViewportStore(
    () => stored.text,
    (text) => {
      stored.text = text;
      stored.writes += 1;
    },
  );
  return { store, stored };
}

afterEach(() => {
  vi.useRealTimers();
  perfMonitor.setRecording(false);
});

describe("editor viewports", () => {
  it("keeps a file's place across a write and a new store (a restart), newest first", () => {
    const { store, stored } = memoryStore();
    store.remember("/p/a.ts", at(40));
    store.remember("/p/b.ts", at(3));
    store.remember("/p/a.ts", at(41));
    expect(store.recall("/p/a.ts")).toEqual(at(41));
    store.flush();
    expect(stored.writes).toBe(1);
    expect(parseViewports(stored.text).map((entry) => entry.path)).toEqual(["/p/a.ts", "/p/b.ts"]);
    const { store: after } = memoryStore(stored.text);
    expect(after.recall("/p/a.ts")).toEqual(at(41));
    expect(after.recall("/p/b.ts")).toEqual(at(3));
    expect(after.recall("/p/c.ts")).toBeNull();
  });

  it("writes a burst of positions once, after it settles", () => {
    vi.useFakeTimers();
    const { store, stored } = memoryStore();
    for (let line = 1; line <= 50; line += 1) store.remember("/p/a.ts", at(line));
    expect(stored.writes).toBe(0);
    vi.advanceTimersByTime(1000);
    expect(stored.writes).toBe(1);
    expect(memoryStore(stored.text).store.recall("/p/a.ts")).toEqual(at(50));
  });

  it("writes nothing while the user types on, and lands a long burst after a few seconds", () => {
    vi.useFakeTimers();
    const { store, stored } = memoryStore();
    // A key every 150 ms: each moves the caret.
    for (let key = 1; key <= 20; key += 1) {
      store.remember("/p/a.ts", at(key));
      vi.advanceTimersByTime(150);
    }
    expect(stored.writes).toBe(0);
    for (let key = 21; key <= 40; key += 1) {
      store.remember("/p/a.ts", at(key));
      vi.advanceTimersByTime(150);
    }
    // Six seconds of typing: written once, at the five-second limit.
    expect(stored.writes).toBe(1);
    vi.advanceTimersByTime(1000);
    expect(stored.writes).toBe(2);
    expect(memoryStore(stored.text).store.recall("/p/a.ts")).toEqual(at(40));
  });

  it("forgets the least recently viewed files beyond the bound, and extra selections", () => {
    const { store, stored } = memoryStore();
    for (let index = 0; index < MAX_VIEWPORTS + 5; index += 1) store.remember(`/p/f${index}.ts`, at(index + 1));
    store.remember("/p/f0.ts", {
      ...at(7),
      selections: Array.from({ length: MAX_SELECTIONS + 4 }, (_, index) => at(index + 1).selections[0]!),
    });
    store.flush();
    const kept = parseViewports(stored.text);
    expect(kept).toHaveLength(MAX_VIEWPORTS);
    expect(kept[0]?.path).toBe("/p/f0.ts");
    expect(kept[0]?.selections).toHaveLength(MAX_SELECTIONS);
    // f1…f5 were the oldest after f0 was viewed again.
    expect(kept.map((entry) => entry.path)).not.toContain("/p/f5.ts");
    expect(kept.map((entry) => entry.path)).toContain("/p/f6.ts");
  });

  it.each([
    ["not JSON", "{oops"],
    ["not a list", '{"path":"/p/a.ts"}'],
    ["null", "null"],
  ])("reads a stored text that is %s as nothing remembered, and writes over it", (_, text) => {
    const { store, stored } = memoryStore(text);
    expect(store.recall("/p/a.ts")).toBeNull();
    store.remember("/p/a.ts", at(2));
    store.flush();
    expect(parseViewports(stored.text)).toEqual([{ path: "/p/a.ts", ...at(2) }]);
  });

  it("drops malformed entries and bad selections one by one", () => {
    const text = JSON.stringify([
      { path: "/p/ok.ts", scrollTop: 90, scrollLeft: 0, selections: [at(5).selections[0], { line: 0 }] },
      { path: "/p/negative.ts", scrollTop: -1, scrollLeft: 0, selections: [] },
      { path: 7, scrollTop: 0, scrollLeft: 0 },
      { path: "/p/nan.ts", scrollTop: "12", scrollLeft: 0 },
      "/p/text.ts",
      { path: "/p/ok.ts", scrollTop: 1, scrollLeft: 0, selections: [] },
      { path: "/p/noSelections.ts", scrollTop: 4, scrollLeft: 2 },
    ]);
    expect(parseViewports(text)).toEqual([
      { path: "/p/ok.ts", ...at(5, 90) },
      { path: "/p/noSelections.ts", scrollTop: 4, scrollLeft: 2, selections: [] },
    ]);
  });

  it('measures each write as "editor.viewport.persist"', () => {
    perfMonitor.setRecording(true);
    perfMonitor.clear();
    const { store } = memoryStore();
    store.remember("/p/a.ts", at(2));
    store.flush();
    store.flush();
    expect(perfMonitor.getMetrics().filter((entry) => entry.label === "editor.viewport.persist")).toHaveLength(1);
  });
});
