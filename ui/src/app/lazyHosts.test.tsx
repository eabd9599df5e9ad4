import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { openAbout, openFeedback } from "../frame/helpDialogs";
import { openGuide } from "../frame/guide";
import { GuideHost, HelpDialogsHost } from "./lazyHosts";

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
});
