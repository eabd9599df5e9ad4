import { describe, expect, it } from "vitest";
import type { WorkspaceSearchBatch, WorkspaceSearchFileResult } from "../invoke";
import { FRAME_BUDGET_MS, SearchSession } from "./searchSession";

const file = (name: string): WorkspaceSearchFileResult => ({
  path: `/w/${name}`,
  relative: name,
  rows: [{ line: 1, preview: "static int x;", preview_start: 0, ranges: [[0, 6]], before: [], after: [] }],
  match_count: 1,
});

/** A session on a hand-driven frame queue and a clock that moves a fixed step per reading. */
function harness(step: number) {
  const frames: (() => void)[] = [];
  let clock = 0;
  let answer: { resolve: () => void; reject: (failure: unknown) => void } | null = null;
  const session = new SearchSession(
    {
      start: () => new Promise<void>((resolve, reject) => (answer = { resolve, reject })),
      cancel: async () => undefined,
      errorText: (failure) => String(failure),
    },
    (callback) => frames.push(callback),
    () => undefined,
    () => (clock += step),
  );
  const published: number[] = [];
  session.subscribe(() => published.push(session.getSnapshot().results.ordered.length));
  session.run("static", {} as never);
  const id = session.searchId!;
  const batch = (names: string[], over: Partial<WorkspaceSearchBatch> = {}): WorkspaceSearchBatch => ({
    search_id: id,
    files: names.map(file),
    names: [],
    done: false,
    cancelled: false,
    limit_hit: false,
    files_searched: 10,
    error: null,
    ...over,
  });
  const runFrame = () => frames.shift()!();
  return { session, frames, batch, runFrame, published, answer: () => answer! };
}

describe("SearchSession", () => {
  it("spreads a burst of batches over frames within the budget and publishes once per frame", () => {
    // Every clock reading moves half the budget: two batches fit in a frame.
    const { session, frames, batch, runFrame, published } = harness(FRAME_BUDGET_MS / 2);
    for (const name of ["c", "a", "e", "b", "d"]) session.receive(batch([name]));
    expect(frames).toHaveLength(1);
    published.length = 0;
    runFrame();
    expect(published).toEqual([2]);
    runFrame();
    runFrame();
    expect(published).toEqual([2, 4, 5]);
    expect(frames).toHaveLength(0);
    expect(session.getSnapshot().results.ordered.map((entry) => entry.relative)).toEqual(["a", "b", "c", "d", "e"]);
    expect(session.getSnapshot().searching).toBe(true);
  });

  it("ends with the done batch after what came before it, timed at its arrival", () => {
    const { session, batch, runFrame, frames } = harness(1);
    session.receive(batch(["a"]));
    session.receive(batch(["b"], { done: true }));
    while (frames.length > 0) runFrame();
    const snapshot = session.getSnapshot();
    expect(snapshot.searching).toBe(false);
    expect(snapshot.results.ordered).toHaveLength(2);
    // Started at the first clock reading, the done batch arrived at the second.
    expect(snapshot.elapsedMs).toBe(1);
  });

  it("keeps searching until queued batches are merged when the call answers first", async () => {
    const { session, batch, runFrame, answer } = harness(FRAME_BUDGET_MS);
    session.receive(batch(["a"]));
    session.receive(batch(["b"]));
    answer().resolve();
    await Promise.resolve();
    expect(session.getSnapshot().searching).toBe(true);
    runFrame();
    expect(session.getSnapshot().searching).toBe(true);
    runFrame();
    expect(session.getSnapshot()).toMatchObject({ searching: false });
    expect(session.getSnapshot().results.ordered).toHaveLength(2);
  });

  it("keeps the queued results beside the error of a failed call", async () => {
    const { session, batch, answer, frames } = harness(1);
    session.receive(batch(["a"]));
    answer().reject("Pattern is not valid");
    await Promise.resolve();
    await Promise.resolve();
    const snapshot = session.getSnapshot();
    expect(snapshot).toMatchObject({ searching: false });
    expect(snapshot.results.error).toBe("Pattern is not valid");
    expect(snapshot.results.ordered).toHaveLength(1);
    expect(frames).toHaveLength(1);
    // The dropped frame's callback (cancel is a no-op here) changes nothing.
    runStale(frames);
    expect(session.getSnapshot().results.ordered).toHaveLength(1);
  });
});

function runStale(frames: (() => void)[]) {
  while (frames.length > 0) frames.shift()!();
}
