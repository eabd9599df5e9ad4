import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SignInScreen } from "./SignInScreen";
import { clearSettings, setSettings } from "../../testing/settings";

afterEach(async () => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  await clearSettings();
});

const noTransition = vi.fn(async () => true);

describe("the sign-in screen", () => {
  it("shows the idle card's alert after a failed attempt, no sooner than 900 ms", async () => {
    await setSettings({ "tovrane-cloud-base-url": "http://127.0.0.1:9" });
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => new Response("{}", { status: 500 })),
    );
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const onEnd = vi.fn();
    render(
      <SignInScreen autoStart={false} onEnd={onEnd} runTransition={noTransition} overlayRunning={{ current: false }} />,
    );
    const started = Date.now();
    fireEvent.click(screen.getByRole("button", { name: "Sign in with your browser" }));
    await screen.findByText("Opening secure sign-in");
    const alert = await screen.findByRole("alert", undefined, { timeout: 3000 });
    expect(Date.now() - started).toBeGreaterThanOrEqual(880);
    expect(alert.textContent).toBe("Tovrane couldn’t finish signing in. Check your connection and try again.");
    expect(screen.getByRole("button", { name: "Try again" })).toBeTruthy();
    expect(String(errors.mock.calls[0]?.[0])).toBe("[First-run sign-in] Could not complete the secure sign-in flow:");
    expect(onEnd).not.toHaveBeenCalled();
  });

  it("without a cloud address offers only to go on without an account, and Escape does that", async () => {
    const fetch = vi.fn();
    vi.stubGlobal("fetch", fetch);
    const onEnd = vi.fn();
    render(<SignInScreen autoStart onEnd={onEnd} runTransition={noTransition} overlayRunning={{ current: false }} />);
    expect(screen.getByTestId("cloud-not-configured")).toBeTruthy();
    expect(screen.getAllByRole("button").map((button) => button.textContent)).not.toContain(
      "Sign in with your browser",
    );
    act(() => {
      fireEvent.keyDown(window, { key: "Escape" });
    });
    expect(onEnd).toHaveBeenCalledTimes(1);
    expect(fetch).not.toHaveBeenCalled();
  });
});
