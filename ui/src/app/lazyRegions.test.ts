import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetLayoutForTests, toggleRight } from "../frame/layoutStore";
import { SETTLE_QUIET_MS } from "../frame/settle";
import { afterFirstScreen, firstScreenRendered } from "./lazyRegions";

// The regions' modules (the editor library) are not what is tested here.
vi.mock("../editor/lazy", () => ({}));
vi.mock("../workspace/lazy", () => ({}));

describe("work after the first screen", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    resetLayoutForTests();
  });
  afterEach(() => vi.useRealTimers());

  it("waits for the window to settle rather than its first idle moment, and a click holds it off", async () => {
    const run = vi.fn();
    afterFirstScreen(run);
    firstScreenRendered();
    await vi.advanceTimersByTimeAsync(SETTLE_QUIET_MS / 2);
    window.dispatchEvent(new PointerEvent("pointerdown"));
    await vi.advanceTimersByTimeAsync(SETTLE_QUIET_MS - 1);
    expect(run).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it("runs at once when the chat comes on screen, whose agents need it, and only once", async () => {
    const run = vi.fn();
    afterFirstScreen(run);
    firstScreenRendered();
    await vi.advanceTimersByTimeAsync(SETTLE_QUIET_MS / 2);
    expect(run).not.toHaveBeenCalled();
    toggleRight("chat");
    await vi.advanceTimersByTimeAsync(0);
    expect(run).toHaveBeenCalledTimes(1);
    toggleRight("chat");
    toggleRight("chat");
    await vi.advanceTimersByTimeAsync(SETTLE_QUIET_MS * 20);
    expect(run).toHaveBeenCalledTimes(1);
  });
});
