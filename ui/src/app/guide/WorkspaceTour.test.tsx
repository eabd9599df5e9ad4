import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getLayout, resetLayoutForTests } from "../../frame/layoutStore";
import { closePalette, openPalette } from "../../frame/paletteStore";
import { clearSettings } from "../../testing/settings";
import { WorkspaceTourHost } from "./WorkspaceTour";

/** The composer the first step points at, drawn on screen. */
function Composer() {
  return (
    <div
      data-tour="ws-composer"
      ref={(element) => {
        if (element) element.getBoundingClientRect = () => ({ left: 40, top: 40, width: 300, height: 80 }) as DOMRect;
      }}
    />
  );
}

beforeEach(() => {
  vi.useFakeTimers();
  resetLayoutForTests();
});
afterEach(async () => {
  cleanup();
  closePalette();
  vi.useRealTimers();
  await clearSettings();
});

describe("the workspace tour's start by itself in Dev", () => {
  it("is cancelled by the palette opening while the chat opens, and starts again after it closes", async () => {
    render(
      <>
        <Composer />
        <WorkspaceTourHost />
      </>,
    );
    await act(() => vi.advanceTimersByTimeAsync(1200));
    expect(getLayout().rightContent).toBe("chat");
    // The palette opens inside the 450 ms the chat takes to open: the tour does not land on it.
    act(() => openPalette());
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(screen.queryByTestId("workspace-tour")).toBeNull();
    act(() => closePalette());
    await act(() => vi.advanceTimersByTimeAsync(1100));
    expect(screen.queryByTestId("workspace-tour")).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(screen.getByRole("dialog", { name: "Workspace tour: Tell Tovrane what you want" })).toBeTruthy();

    // The palette opened over a tour that started by itself: the tour steps aside, unseen, and comes back after.
    act(() => openPalette());
    expect(screen.queryByTestId("workspace-tour")).toBeNull();
    act(() => closePalette());
    await act(() => vi.advanceTimersByTimeAsync(1300));
    expect(screen.getByRole("dialog", { name: "Workspace tour: Tell Tovrane what you want" })).toBeTruthy();
  });

  it("waits for a chat panel that takes longer than the pause to draw", async () => {
    const page = (chatDrawn: boolean) => (
      <>
        {chatDrawn && <Composer />}
        <WorkspaceTourHost />
      </>
    );
    const { rerender } = render(page(false));
    await act(() => vi.advanceTimersByTimeAsync(1200 + 450 + 800));
    expect(screen.queryByTestId("workspace-tour")).toBeNull();
    rerender(page(true));
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(screen.getByRole("dialog", { name: "Workspace tour: Tell Tovrane what you want" })).toBeTruthy();
  });
});
