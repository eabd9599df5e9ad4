import { act, cleanup, render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ErrorBoundary } from "../frame/ErrorBoundary";
import { resetLayoutForTests, toggleRight } from "../frame/layoutStore";
import { SETTLE_LATEST_MS, SETTLE_QUIET_MS } from "../frame/settle";
import { AfterFirstScreen, afterFirstScreen, firstScreenRendered, WhenSettled } from "./lazyRegions";

// The regions' modules (the editor library) are not what is tested here.
vi.mock("../editor/lazy", () => ({}));
vi.mock("../workspace/lazy", () => ({}));

describe("work after the first screen", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    resetLayoutForTests();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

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

  it("keeps the view when a part started late fails to download, and passes any other failure on", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const failing = (message: string) =>
      function Broken(): never {
        throw new TypeError(message);
      };
    const download = "Failed to fetch dynamically imported module: /assets/agents.js";
    const other = "Cannot read properties of undefined (reading 'start')";
    const afterScreen = (child: ReactNode) => <AfterFirstScreen>{child}</AfterFirstScreen>;
    const settled = (child: ReactNode) => <WhenSettled now={false}>{child}</WhenSettled>;
    const cases = [
      { message: download, wrap: afterScreen, viewKept: true },
      { message: other, wrap: afterScreen, viewKept: false },
      { message: download, wrap: settled, viewKept: true },
      { message: other, wrap: settled, viewKept: false },
    ];
    for (const { message, wrap, viewKept } of cases) {
      const Broken = failing(message);
      render(
        <ErrorBoundary label="View">
          <p>the view</p>
          {wrap(<Broken />)}
        </ErrorBoundary>,
      );
      firstScreenRendered();
      await act(() => vi.advanceTimersByTimeAsync(SETTLE_LATEST_MS));
      expect(screen.queryByText("the view") !== null, message).toBe(viewKept);
      cleanup();
    }
  });
});
