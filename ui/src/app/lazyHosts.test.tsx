import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { openAbout, openFeedback } from "../frame/helpDialogs";
import { OPEN_GUIDE_EVENT, openGuide } from "../frame/guide";
import { GuideHost, HelpDialogsHost, lazyHost } from "./lazyHosts";

afterEach(cleanup);

describe("dialog hosts loaded on their first request", () => {
  it("shows the guide asked for before its module was loaded", async () => {
    render(<GuideHost />);
    expect(screen.queryByRole("dialog")).toBeNull();
    act(() => openGuide());
    expect(await screen.findByRole("dialog", { name: "Tovrane guide" })).toBeTruthy();
  });

  it("hands every request made while loading to the host", async () => {
    render(<HelpDialogsHost />);
    // Both arrive before the module: the second must not be lost.
    act(() => {
      openFeedback();
      openAbout();
    });
    // The later modal hides the earlier one from the accessibility tree; both are drawn.
    await waitFor(() => expect(screen.queryAllByRole("dialog", { hidden: true }).length).toBe(2));
  });

  it("loads again on the next request after a load failed", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let attempts = 0;
    const Host = lazyHost([OPEN_GUIDE_EVENT], () => {
      attempts += 1;
      if (attempts === 1) return Promise.reject(new Error("net::ERR_NETWORK_CHANGED"));
      return Promise.resolve(() => <p>loaded</p>);
    });
    render(<Host />);
    act(() => openGuide());
    await waitFor(() => expect(console.error).toHaveBeenCalled());
    expect(screen.queryByText("loaded")).toBeNull();
    act(() => openGuide());
    expect(await screen.findByText("loaded")).toBeTruthy();
    expect(attempts).toBe(2);
  });
});
