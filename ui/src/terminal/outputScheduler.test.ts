import { describe, expect, it } from "vitest";
import {
  FLOW_EXCEEDED_ERROR,
  LOCAL_TRUNCATION_LINE,
  PROTOCOL_MISMATCH_ERROR,
  TerminalOutputScheduler,
  type SchedulerClock,
} from "./outputScheduler";

/** A clock whose frames and timers run only when the test says so. */
function manualClock() {
  let now = 0;
  let nextHandle = 1;
  const frames = new Map<number, () => void>();
  const timers = new Map<number, { at: number; callback: () => void }>();
  const clock: SchedulerClock = {
    now: () => now,
    requestFrame: (callback) => {
      frames.set(nextHandle, callback);
      return nextHandle++;
    },
    cancelFrame: (handle) => void frames.delete(handle),
    setTimer: (callback, delay) => {
      timers.set(nextHandle, { at: now + delay, callback });
      return nextHandle++ as unknown as ReturnType<typeof setTimeout>;
    },
    clearTimer: (handle) => void timers.delete(handle as unknown as number),
    isHidden: () => false,
  };
  /** Advances time by `ms`, firing the timers that fall due. */
  const advance = (ms: number) => {
    now += ms;
    for (const [handle, timer] of [...timers]) {
      if (timer.at <= now && timers.has(handle)) {
        timers.delete(handle);
        timer.callback();
      }
    }
  };
  return { clock, advance, pending: () => timers.size + frames.size };
}

interface Harness {
  scheduler: TerminalOutputScheduler;
  writes: { id: string; text: string; done: () => void }[];
  acks: [string, number][];
  errors: [string, string][];
  missing: string[];
  terminals: Set<string>;
  advance: (ms: number) => void;
  /** Completes every pending widget write. */
  drawAll: () => void;
}

function harness({ autoDraw = false, prepare = (_id: string, raw: string) => raw } = {}): Harness {
  const { clock, advance } = manualClock();
  const writes: Harness["writes"] = [];
  const acks: [string, number][] = [];
  const errors: [string, string][] = [];
  const missing: string[] = [];
  const terminals = new Set(["a", "b", "c"]);
  const scheduler = new TerminalOutputScheduler(
    {
      hasTerminal: (id) => terminals.has(id),
      prepare,
      write: (id, text, done) => {
        writes.push({ id, text, done });
        if (autoDraw) done();
      },
      acknowledge: (id, sequence) => acks.push([id, sequence]),
      onMissingTerminal: (id) => missing.push(id),
      onError: (id, error) => errors.push([id, error]),
    },
    clock,
  );
  const drawAll = () => {
    const pending = writes.splice(0);
    for (const write of pending) write.done();
  };
  return { scheduler, writes, acks, errors, missing, terminals, advance, drawAll };
}

const chunk = (id: string, sequence: unknown, data: unknown) => ({ id, sequence, data });

describe("TerminalOutputScheduler", () => {
  it("draws a chunk of 10000 characters in slices of 4000, 4000 and 2000, a frame each, and acknowledges after the last", () => {
    const h = harness({ autoDraw: true });
    h.scheduler.receive(chunk("a", 1, "x".repeat(10000)));
    h.advance(0);
    expect(h.writes.map((w) => w.text.length)).toEqual([4000]);
    // The widget is done at once, but the next frame starts 16 ms after this one.
    h.advance(15);
    expect(h.writes).toHaveLength(1);
    h.advance(1);
    expect(h.writes.map((w) => w.text.length)).toEqual([4000, 4000]);
    expect(h.acks).toEqual([]);
    h.advance(16);
    expect(h.writes.map((w) => w.text.length)).toEqual([4000, 4000, 2000]);
    expect(h.acks).toEqual([["a", 1]]);
  });

  it("writes at most 4000 characters a frame over all terminals, visiting them in rotation", () => {
    const h = harness({ autoDraw: true });
    for (const id of ["a", "b", "c"])
      for (let sequence = 1; sequence <= 4; sequence += 1) h.scheduler.receive(chunk(id, sequence, id.repeat(1500)));
    const perFrame: number[] = [];
    for (let frame = 0; frame < 12 && Object.keys(h.scheduler.snapshot()).length > 0; frame += 1) {
      const before = h.writes.length;
      h.advance(16);
      perFrame.push(h.writes.slice(before).reduce((sum, w) => sum + w.text.length, 0));
    }
    expect(perFrame[0]).toBe(4000);
    expect(Math.max(...perFrame)).toBeLessThanOrEqual(4000);
    expect(perFrame.reduce((sum, n) => sum + n, 0)).toBe(3 * 4 * 1500);
    // The first frame's budget ends inside c's chunk; c goes on in the next.
    expect(h.writes.slice(0, 6).map((w) => [w.id, w.text.length])).toEqual([
      ["a", 1500],
      ["b", 1500],
      ["c", 1000],
      ["a", 1500],
      ["b", 1500],
      ["c", 500],
    ]);
    expect(h.acks).toHaveLength(12);
  });

  it("keeps one slice per terminal in flight and acknowledges only once it is drawn", () => {
    const h = harness();
    h.scheduler.receive(chunk("a", 1, "one"));
    h.scheduler.receive(chunk("a", 2, "two"));
    h.advance(16);
    expect(h.writes.map((w) => w.text)).toEqual(["one"]);
    expect(h.scheduler.snapshot().a).toEqual({ chunks: 2, characters: 6, localCharacters: 0, charactersInFlight: 3 });
    h.advance(100);
    expect(h.writes).toHaveLength(1);
    h.drawAll();
    expect(h.acks).toEqual([["a", 1]]);
    h.advance(16);
    h.drawAll();
    expect(h.acks).toEqual([
      ["a", 1],
      ["a", 2],
    ]);
  });

  it("never cuts between the halves of a surrogate pair", () => {
    const h = harness({ autoDraw: true });
    const text = "x".repeat(3999) + "😀" + "y".repeat(10);
    h.scheduler.receive(chunk("a", 1, text));
    for (let frame = 0; frame < 3; frame += 1) h.advance(16);
    expect(h.writes.map((w) => w.text.length)).toEqual([3999, 12]);
    expect(h.writes.map((w) => w.text).join("")).toBe(text);
  });

  it.each([
    ["a fifth unacknowledged chunk", Array<number>(5).fill(100)],
    ["queued characters above 32768", [32_000, 769]],
  ])("closes the session on %s", (_name, lengths) => {
    const h = harness();
    lengths.forEach((length, index) => h.scheduler.receive(chunk("a", index + 1, "z".repeat(length))));
    expect(h.errors).toEqual([["a", FLOW_EXCEEDED_ERROR]]);
    // Every chunk is acknowledged so the back end is never left waiting.
    expect(h.acks.map(([, sequence]) => sequence).sort((a, b) => a - b)).toEqual(lengths.map((_, index) => index + 1));
    expect(h.scheduler.snapshot()).toEqual({});
  });

  it("accepts exactly the allowance: 4 chunks, 32768 characters", () => {
    const h = harness();
    Array<number>(4)
      .fill(8192)
      .forEach((length, index) => h.scheduler.receive(chunk("a", index + 1, "q".repeat(length))));
    expect(h.errors).toEqual([]);
    expect(h.scheduler.snapshot().a!.characters).toBe(32768);
  });

  it("ignores a repeated sequence and acknowledges an empty chunk at once", () => {
    const h = harness();
    h.scheduler.receive(chunk("a", 1, "hello"));
    h.scheduler.receive(chunk("a", 1, "hello"));
    h.scheduler.receive(chunk("a", 2, ""));
    expect(h.scheduler.snapshot().a!.chunks).toBe(1);
    expect(h.acks).toEqual([["a", 2]]);
  });

  it.each([
    ["a zero sequence", chunk("a", 0, "x")],
    ["a fractional sequence", chunk("a", 1.5, "x")],
    ["a text sequence", chunk("a", "1", "x")],
    ["data that is not text", chunk("a", 1, [1, 2])],
  ])("fails the terminal on %s", (_name, payload) => {
    const h = harness();
    h.scheduler.receive(chunk("a", 7, "queued"));
    h.scheduler.receive(payload);
    expect(h.errors).toEqual([["a", PROTOCOL_MISMATCH_ERROR]]);
    expect(h.acks).toEqual([["a", 7]]);
  });

  it("acknowledges a chunk of an unknown or closed terminal and reports it missing", () => {
    const h = harness();
    h.scheduler.receive(chunk("other-window", 3, "x"));
    expect(h.acks).toEqual([["other-window", 3]]);
    expect(h.missing).toEqual(["other-window"]);

    h.scheduler.receive(chunk("a", 1, "x"));
    h.terminals.delete("a");
    h.advance(16);
    expect(h.acks).toContainEqual(["a", 1]);
    expect(h.missing).toEqual(["other-window", "a"]);
    expect(h.writes).toEqual([]);
  });

  it("remove and dispose acknowledge what was queued; after dispose chunks are acknowledged and not reported", () => {
    const h = harness();
    h.scheduler.receive(chunk("a", 1, "x"));
    h.scheduler.receive(chunk("b", 1, "y"));
    h.scheduler.remove("a");
    expect(h.acks).toEqual([["a", 1]]);
    h.scheduler.dispose();
    expect(h.acks).toEqual([
      ["a", 1],
      ["b", 1],
    ]);
    h.scheduler.receive(chunk("c", 4, "z"));
    expect(h.acks.at(-1)).toEqual(["c", 4]);
    expect(h.missing).toEqual([]);
    h.advance(100);
    expect(h.writes).toEqual([]);
  });

  it("a write that completes after removal changes nothing", () => {
    const h = harness();
    h.scheduler.receive(chunk("a", 1, "x"));
    h.advance(16);
    h.scheduler.remove("a");
    h.drawAll();
    expect(h.acks).toEqual([["a", 1]]);
  });

  it("fails the terminal when preparing throws", () => {
    const h = harness({
      prepare: () => {
        throw new Error("tracker broke");
      },
    });
    h.scheduler.receive(chunk("a", 1, "x"));
    h.advance(16);
    expect(h.errors).toEqual([["a", "tracker broke"]]);
    expect(h.acks).toEqual([["a", 1]]);
  });

  it("draws local text unprepared, shortens long text and drops text past 8000 queued characters", () => {
    const prepared: string[] = [];
    const h = harness({
      autoDraw: true,
      prepare: (_id, raw) => {
        prepared.push(raw);
        return raw;
      },
    });
    h.scheduler.enqueueLocal("a", "echo hi\r\n");
    h.scheduler.enqueueLocal("a", "L".repeat(5000));
    const long = h.scheduler.snapshot().a!.localCharacters - 9;
    expect(long).toBe(3400 + 400 + LOCAL_TRUNCATION_LINE.length + 4);
    h.scheduler.enqueueLocal("a", "M".repeat(4000));
    h.scheduler.enqueueLocal("a", "N".repeat(200)); // would pass 8000
    expect(h.scheduler.snapshot().a!.localCharacters).toBe(9 + long + 4000);
    for (let frame = 0; frame < 4; frame += 1) h.advance(16);
    expect(prepared).toEqual([]);
    expect(h.acks).toEqual([]);
    expect(h.writes.map((w) => w.text).join("")).toContain(LOCAL_TRUNCATION_LINE);
    expect(h.scheduler.snapshot()).toEqual({});
  });

  it("keeps up with many terminals at once without losing or reordering output", () => {
    const h = harness({ autoDraw: true });
    const ids = Array.from({ length: 20 }, (_, index) => `t${index}`);
    ids.forEach((id) => h.terminals.add(id));
    const sent = new Map<string, string>();
    for (let sequence = 1; sequence <= 4; sequence += 1) {
      for (const id of ids) {
        const text = `${id}:${sequence}:` + "•".repeat(1500);
        sent.set(id, (sent.get(id) ?? "") + text);
        h.scheduler.receive(chunk(id, sequence, text));
      }
    }
    for (let frame = 0; frame < 200 && Object.keys(h.scheduler.snapshot()).length > 0; frame += 1) h.advance(16);
    expect(h.errors).toEqual([]);
    for (const id of ids) {
      const drawn = h.writes
        .filter((w) => w.id === id)
        .map((w) => w.text)
        .join("");
      expect(drawn).toBe(sent.get(id));
      expect(h.acks.filter(([ackId]) => ackId === id).map(([, s]) => s)).toEqual([1, 2, 3, 4]);
    }
    expect(Math.max(...h.writes.map((w) => w.text.length))).toBeLessThanOrEqual(4000);
  });
});
