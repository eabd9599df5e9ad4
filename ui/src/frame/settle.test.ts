import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { noteOutputDrawn, SETTLE_LATEST_MS, SETTLE_OUTPUT_LATEST_MS, SETTLE_QUIET_MS, whenSettled } from "./settle";

describe("whenSettled", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("runs once after a quiet spell, waits while keys come, and runs by the latest time in any case", () => {
    const quiet = vi.fn();
    whenSettled(quiet);
    vi.advanceTimersByTime(SETTLE_QUIET_MS - 1);
    expect(quiet).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(quiet).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(SETTLE_LATEST_MS);
    expect(quiet).toHaveBeenCalledTimes(1);

    // Someone typing without a pause holds it off until the latest time.
    const typing = vi.fn();
    whenSettled(typing);
    for (let elapsed = SETTLE_QUIET_MS / 2; elapsed < SETTLE_LATEST_MS; elapsed += SETTLE_QUIET_MS / 2) {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
      vi.advanceTimersByTime(SETTLE_QUIET_MS / 2);
      expect(typing).not.toHaveBeenCalled();
    }
    vi.advanceTimersByTime(SETTLE_QUIET_MS / 2);
    expect(typing).toHaveBeenCalledTimes(1);
  });

  it("waits while output streams, past the latest time, and runs a quiet spell after it pauses", () => {
    const run = vi.fn();
    whenSettled(run);
    const frame = 16;
    for (let elapsed = 0; elapsed < SETTLE_LATEST_MS + SETTLE_QUIET_MS * 3; elapsed += frame) {
      noteOutputDrawn();
      vi.advanceTimersByTime(frame);
    }
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(SETTLE_QUIET_MS - frame - 1);
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(run).toHaveBeenCalledTimes(1);

    // Output that ended before a quiet spell passed holds it off no longer.
    vi.advanceTimersByTime(SETTLE_QUIET_MS * 2);
    const later = vi.fn();
    whenSettled(later);
    vi.advanceTimersByTime(SETTLE_QUIET_MS);
    expect(later).toHaveBeenCalledTimes(1);
  });

  it("runs at the output's ceiling when output never pauses", () => {
    const run = vi.fn();
    whenSettled(run);
    const frame = 16;
    let elapsed = 0;
    for (; elapsed < SETTLE_OUTPUT_LATEST_MS + SETTLE_QUIET_MS * 2 && run.mock.calls.length === 0; elapsed += frame) {
      noteOutputDrawn();
      vi.advanceTimersByTime(frame);
    }
    expect(run).toHaveBeenCalledTimes(1);
    expect(elapsed).toBeGreaterThanOrEqual(SETTLE_OUTPUT_LATEST_MS);
    expect(elapsed).toBeLessThanOrEqual(SETTLE_OUTPUT_LATEST_MS + SETTLE_QUIET_MS * 2);
  });

  it("never runs once cancelled", () => {
    const run = vi.fn();
    whenSettled(run)();
    vi.advanceTimersByTime(SETTLE_LATEST_MS * 2);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
    vi.advanceTimersByTime(SETTLE_LATEST_MS * 2);
    expect(run).not.toHaveBeenCalled();
  });
});
