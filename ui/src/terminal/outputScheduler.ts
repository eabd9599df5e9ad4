// Paces terminal output into the widgets frame by frame and acknowledges each
// back-end chunk only once the widget has drawn all of it, which is what lets
// the back end send more (it holds a session at 4 chunks / 32768 bytes).
//
// Rules:
// - Per terminal a first-in-first-out queue of chunks; local text (an echoed
//   command) has sequence 0 and is never acknowledged.
// - A frame takes at most 8000 raw and writes at most 4000 characters over all
//   terminals, in slices of at most 4000, within 6 ms; frames start at least
//   16 ms apart. So a flood never holds the page for long, and visiting the
//   terminals in rotation keeps one flood from starving the others.
// - Slices never end between the halves of a surrogate pair.
// - At most one slice per terminal is being written at a time; the widget's
//   callback schedules the next frame.

import { errorText } from "../base/errorText";
import { perfMonitor } from "../frame/perfMonitor";

export const MAX_UNACKNOWLEDGED_CHUNKS = 4;
export const MAX_UNACKNOWLEDGED_CHARACTERS = 32 * 1024;
export const RAW_BUDGET_PER_FRAME = 8000;
export const WRITE_BUDGET_PER_FRAME = 4000;
export const SLICE_CHARACTERS = 4000;
export const FRAME_SPACING_MS = 16;
export const FRAME_TIME_BUDGET_MS = 6;
export const MAX_LOCAL_CHARACTERS = 8000;
const LOCAL_TRUNCATE_ABOVE = 4000;
const HIDDEN_MIN_DELAY_MS = 50;

export const PROTOCOL_MISMATCH_ERROR =
  "Terminal output protocol mismatch. Rebuild and restart the Tovrane desktop app.";
export const FLOW_EXCEEDED_ERROR =
  "Terminal output exceeded its native flow-control allowance. The session was closed safely.";
export const LOCAL_TRUNCATION_LINE = "[Command preview truncated; the complete command is still executed.]";

export interface SchedulerCallbacks {
  hasTerminal: (id: string) => boolean;
  /** The text to draw for a raw slice. */
  prepare: (id: string, raw: string) => string;
  /** Draws text and calls `done` once the widget has processed it. */
  write: (id: string, text: string, done: () => void) => void;
  acknowledge: (id: string, sequence: number) => void;
  onMissingTerminal: (id: string) => void;
  onError: (id: string, error: string) => void;
  onFrame?: (frameStart: number, terminalsQueued: number) => void;
}

/** Time and frame sources; the page's by default, fakes in tests. */
export interface SchedulerClock {
  now: () => number;
  requestFrame: (callback: () => void) => number;
  cancelFrame: (handle: number) => void;
  setTimer: (callback: () => void, delay: number) => ReturnType<typeof setTimeout>;
  clearTimer: (handle: ReturnType<typeof setTimeout>) => void;
  isHidden: () => boolean;
}

export const pageClock: SchedulerClock = {
  now: () => performance.now(),
  requestFrame: (callback) => requestAnimationFrame(() => callback()),
  cancelFrame: (handle) => cancelAnimationFrame(handle),
  setTimer: (callback, delay) => setTimeout(callback, delay),
  clearTimer: (handle) => clearTimeout(handle),
  isHidden: () => typeof document !== "undefined" && document.hidden,
};

interface Entry {
  text: string;
  sequence: number;
  local: boolean;
  rawOffset: number;
  prepared: string;
  visibleOffset: number;
}

interface TerminalQueue {
  entries: Entry[];
  backendCharacters: number;
  backendChunks: number;
  localCharacters: number;
  writing: boolean;
  sliceSize: number;
}

export interface SchedulerSnapshotEntry {
  chunks: number;
  characters: number;
  localCharacters: number;
  charactersInFlight: number;
}

const isSequence = (value: unknown): value is number =>
  typeof value === "number" && Number.isSafeInteger(value) && value > 0;

const isHighSurrogate = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;

/** The end of a cut of at most `length` units from `start`, moved back off a high surrogate. */
function safeEnd(text: string, start: number, length: number): number {
  let end = Math.min(text.length, start + length);
  if (end < text.length && end - start > 1 && isHighSurrogate(text.charCodeAt(end - 1))) end -= 1;
  return end;
}

/** Long local text keeps its head and tail around one notice line. */
export function shortenLocalText(text: string): string {
  if (text.length <= LOCAL_TRUNCATE_ABOVE) return text;
  return `${text.slice(0, 3400)}\r\n${LOCAL_TRUNCATION_LINE}\r\n${text.slice(-400)}`;
}

export class TerminalOutputScheduler {
  private readonly queues = new Map<string, TerminalQueue>();
  private order: string[] = [];
  private disposed = false;
  private framePending = false;
  private lastFrameStart = Number.NEGATIVE_INFINITY;
  private frameHandle: number | null = null;
  private timerHandle: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly callbacks: SchedulerCallbacks,
    private readonly clock: SchedulerClock = pageClock,
  ) {}

  receive(payload: unknown): void {
    const chunk = (payload ?? {}) as { id?: unknown; data?: unknown; sequence?: unknown };
    const id = typeof chunk.id === "string" ? chunk.id : String(chunk.id);
    const sequence = chunk.sequence;
    if (this.disposed || !this.callbacks.hasTerminal(id)) {
      if (isSequence(sequence)) this.callbacks.acknowledge(id, sequence);
      if (!this.disposed) this.callbacks.onMissingTerminal(id);
      return;
    }
    if (!isSequence(sequence) || typeof chunk.data !== "string") {
      this.fail(id, PROTOCOL_MISMATCH_ERROR);
      return;
    }
    const data = chunk.data;
    if (data.length === 0) {
      this.callbacks.acknowledge(id, sequence);
      return;
    }
    const queue = this.queueOf(id);
    if (queue.entries.some((entry) => !entry.local && entry.sequence === sequence)) return;
    if (
      queue.backendChunks >= MAX_UNACKNOWLEDGED_CHUNKS ||
      queue.backendCharacters + data.length > MAX_UNACKNOWLEDGED_CHARACTERS
    ) {
      this.callbacks.acknowledge(id, sequence);
      this.fail(id, FLOW_EXCEEDED_ERROR);
      return;
    }
    queue.entries.push({ text: data, sequence, local: false, rawOffset: 0, prepared: "", visibleOffset: 0 });
    queue.backendChunks += 1;
    queue.backendCharacters += data.length;
    this.schedule();
  }

  enqueueLocal(id: string, text: string): void {
    if (this.disposed || !this.callbacks.hasTerminal(id) || text.length === 0) return;
    const shortened = shortenLocalText(text);
    const queue = this.queueOf(id);
    if (queue.localCharacters + shortened.length > MAX_LOCAL_CHARACTERS) {
      if (queue.entries.length === 0) this.drop(id);
      return;
    }
    queue.entries.push({ text: shortened, sequence: 0, local: true, rawOffset: 0, prepared: "", visibleOffset: 0 });
    queue.localCharacters += shortened.length;
    this.schedule();
  }

  /** Forgets a terminal, acknowledging whatever it had queued. */
  remove(id: string): void {
    this.drop(id);
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.cancelFrame();
    for (const id of [...this.queues.keys()]) this.drop(id);
  }

  snapshot(): Record<string, SchedulerSnapshotEntry> {
    const result: Record<string, SchedulerSnapshotEntry> = {};
    for (const [id, queue] of this.queues) {
      result[id] = {
        chunks: queue.backendChunks,
        characters: queue.backendCharacters,
        localCharacters: queue.localCharacters,
        charactersInFlight: queue.writing ? queue.sliceSize : 0,
      };
    }
    return result;
  }

  private queueOf(id: string): TerminalQueue {
    let queue = this.queues.get(id);
    if (!queue) {
      queue = { entries: [], backendCharacters: 0, backendChunks: 0, localCharacters: 0, writing: false, sliceSize: 0 };
      this.queues.set(id, queue);
      this.order.push(id);
    }
    return queue;
  }

  private drop(id: string): void {
    const queue = this.queues.get(id);
    if (!queue) return;
    this.queues.delete(id);
    this.order = this.order.filter((other) => other !== id);
    for (const entry of queue.entries) if (!entry.local) this.callbacks.acknowledge(id, entry.sequence);
  }

  private fail(id: string, error: string): void {
    this.drop(id);
    this.callbacks.onError(id, error);
  }

  private hasWork(): boolean {
    for (const queue of this.queues.values()) if (!queue.writing && queue.entries.length > 0) return true;
    return false;
  }

  private cancelFrame(): void {
    if (this.frameHandle !== null) this.clock.cancelFrame(this.frameHandle);
    if (this.timerHandle !== null) this.clock.clearTimer(this.timerHandle);
    this.frameHandle = null;
    this.timerHandle = null;
    this.framePending = false;
  }

  private schedule(): void {
    if (this.disposed || this.framePending || !this.hasWork()) return;
    this.framePending = true;
    const now = this.clock.now();
    const delay = Math.max(0, this.lastFrameStart + FRAME_SPACING_MS - now);
    const due = now + delay;
    const fire = () => {
      if (!this.framePending) return;
      this.cancelFrame();
      this.flush();
    };
    const onAnimationFrame = () => {
      this.frameHandle = null;
      if (this.clock.now() >= due) fire();
      else if (this.framePending) this.frameHandle = this.clock.requestFrame(onAnimationFrame);
    };
    this.frameHandle = this.clock.requestFrame(onAnimationFrame);
    this.timerHandle = this.clock.setTimer(fire, this.clock.isHidden() ? Math.max(delay, HIDDEN_MIN_DELAY_MS) : delay);
  }

  private flush(): void {
    if (this.disposed) return;
    const timing = perfMonitor.mark("terminal.output.frame");
    this.flushQueues();
    timing.end({ terminals: this.order.length });
  }

  private flushQueues(): void {
    const start = this.clock.now();
    this.lastFrameStart = start;
    let queued = 0;
    for (const queue of this.queues.values()) if (queue.entries.length > 0) queued += 1;
    this.callbacks.onFrame?.(start, queued);
    const budget = { raw: RAW_BUDGET_PER_FRAME, write: WRITE_BUDGET_PER_FRAME };
    const visits = this.order.length;
    for (let visit = 0; visit < visits && this.order.length > 0; visit += 1) {
      if (budget.raw < 2 || budget.write < 2 || this.clock.now() - start >= FRAME_TIME_BUDGET_MS) break;
      const id = this.order.shift()!;
      this.order.push(id);
      const queue = this.queues.get(id);
      if (!queue) continue;
      if (!this.callbacks.hasTerminal(id)) {
        this.drop(id);
        this.callbacks.onMissingTerminal(id);
        continue;
      }
      if (queue.writing) continue;
      try {
        this.advance(id, queue, budget);
      } catch (failure) {
        this.fail(id, errorText(failure));
      }
    }
    this.schedule();
  }

  /** Draws from one terminal's queue until it writes a slice or the frame's budgets run out. */
  private advance(id: string, queue: TerminalQueue, budget: { raw: number; write: number }): void {
    for (;;) {
      const entry = queue.entries[0];
      if (!entry) return;
      if (entry.visibleOffset >= entry.prepared.length && entry.rawOffset < entry.text.length) {
        if (budget.raw < 2) return;
        const end = safeEnd(entry.text, entry.rawOffset, Math.min(budget.raw, SLICE_CHARACTERS));
        const raw = entry.text.slice(entry.rawOffset, end);
        budget.raw -= raw.length;
        entry.rawOffset = end;
        entry.prepared = entry.local ? raw : this.callbacks.prepare(id, raw);
        entry.visibleOffset = 0;
      }
      if (entry.visibleOffset >= entry.prepared.length) {
        if (entry.rawOffset < entry.text.length) return;
        this.complete(id, queue, entry);
        if (!this.queues.has(id)) return;
        continue;
      }
      if (budget.write < 2) return;
      const end = safeEnd(entry.prepared, entry.visibleOffset, Math.min(budget.write, SLICE_CHARACTERS));
      const piece = entry.prepared.slice(entry.visibleOffset, end);
      budget.write -= piece.length;
      queue.writing = true;
      queue.sliceSize = piece.length;
      this.callbacks.write(id, piece, () => this.written(id, entry, piece.length));
      return;
    }
  }

  private written(id: string, entry: Entry, length: number): void {
    const queue = this.queues.get(id);
    if (!queue || queue.entries[0] !== entry) return;
    queue.writing = false;
    queue.sliceSize = 0;
    entry.visibleOffset += length;
    if (entry.visibleOffset >= entry.prepared.length && entry.rawOffset >= entry.text.length) {
      this.complete(id, queue, entry);
    }
    this.schedule();
  }

  private complete(id: string, queue: TerminalQueue, entry: Entry): void {
    queue.entries.shift();
    if (entry.local) {
      queue.localCharacters -= entry.text.length;
    } else {
      queue.backendChunks -= 1;
      queue.backendCharacters -= entry.text.length;
    }
    if (queue.entries.length === 0) {
      this.queues.delete(id);
      this.order = this.order.filter((other) => other !== id);
    }
    if (!entry.local) this.callbacks.acknowledge(id, entry.sequence);
  }
}
