import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createVibeTitlebar, getWindowFullscreen, REPEAT_MS, RESIZE_SETTLE_MS } from "./vibeTitlebar";

describe("the vibe title bar requests", () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  function setUp(full = false) {
    const sent: boolean[] = [];
    const fullscreen = { value: full };
    const bar = createVibeTitlebar({
      send: async (enabled) => void sent.push(enabled),
      isFullscreen: async () => fullscreen.value,
    });
    return { sent, bar, fullscreen };
  }

  it("follows the mode, repeats in vibe outside full screen and gives the bar back on close", async () => {
    const { sent, bar } = setUp();
    bar.modeChanged("dev");
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual([false]);
    bar.modeChanged("vibe");
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual([false, true, true]);
    await vi.advanceTimersByTimeAsync(REPEAT_MS);
    expect(sent).toEqual([false, true, true, true]);
    bar.zoomChanged();
    expect(sent.at(-1)).toBe(true);
    expect(sent).toHaveLength(5);
    bar.close();
    expect(sent.at(-1)).toBe(false);
  });

  it("does not repeat in full screen, and a resize burst asks once after it settles", async () => {
    const isFullscreen = vi.fn(async () => true);
    const sent: boolean[] = [];
    const bar = createVibeTitlebar({ send: async (enabled) => void sent.push(enabled), isFullscreen });
    bar.modeChanged("vibe");
    await vi.advanceTimersByTimeAsync(REPEAT_MS * 2);
    expect(sent).toEqual([true]);
    expect(getWindowFullscreen()).toBe(true);
    for (let step = 0; step < 5; step += 1) {
      bar.resized();
      await vi.advanceTimersByTimeAsync(RESIZE_SETTLE_MS / 2);
    }
    expect(isFullscreen).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(RESIZE_SETTLE_MS);
    expect(isFullscreen).toHaveBeenCalledTimes(2);
    bar.close();
  });

  it("zoom outside vibe sends nothing; a failed question counts as not full screen", async () => {
    const sent: boolean[] = [];
    const bar = createVibeTitlebar({
      send: async (enabled) => void sent.push(enabled),
      isFullscreen: () => Promise.reject(new Error("no window")),
    });
    bar.modeChanged("dev");
    bar.zoomChanged();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual([false]);
    expect(getWindowFullscreen()).toBe(false);
    bar.close();
    expect(sent).toEqual([false]);
  });
});
