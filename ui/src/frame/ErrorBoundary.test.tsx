import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as crashRecovery from "./crashRecovery";
import { ErrorBoundary } from "./ErrorBoundary";

let shouldThrow = true;
function Fragile() {
  if (shouldThrow) throw new Error("render failed");
  return <p>all well</p>;
}

beforeEach(() => {
  shouldThrow = true;
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(crashRecovery, "recordSessionError").mockResolvedValue({} as never);
  vi.spyOn(crashRecovery, "recordRendererCrash").mockResolvedValue({} as never);
});
afterEach(cleanup);

describe("ErrorBoundary", () => {
  it("shows the fallback, records the failure, and repairs the view", () => {
    render(
      <ErrorBoundary label="Editor">
        <Fragile />
      </ErrorBoundary>,
    );
    expect(screen.getByRole("heading", { name: "Editor crashed" })).toBeTruthy();
    expect(screen.getByText("render failed")).toBeTruthy();
    expect(crashRecovery.recordSessionError).toHaveBeenCalledWith(
      "renderer-error",
      expect.any(Error),
      expect.stringContaining("React component stack:"),
    );
    shouldThrow = false;
    fireEvent.click(screen.getByRole("button", { name: "Repair view" }));
    expect(screen.getByText("all well")).toBeTruthy();
  });

  it("offers the recovery action, records a fatal crash, and clears itself when the reset key changes", () => {
    const recover = vi.fn();
    const view = render(
      <ErrorBoundary label="Vibe view" fatal resetKey="a" onRecover={recover} recoveryLabel="Switch to Dev view">
        <Fragile />
      </ErrorBoundary>,
    );
    expect(crashRecovery.recordRendererCrash).toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Switch to Dev view" }));
    expect(recover).toHaveBeenCalled();
    shouldThrow = false;
    view.rerender(
      <ErrorBoundary label="Vibe view" fatal resetKey="b" onRecover={recover}>
        <Fragile />
      </ErrorBoundary>,
    );
    expect(screen.getByText("all well")).toBeTruthy();
  });

  it("shows the reload fallback for a failed download and records nothing", () => {
    function Lazy(): never {
      throw new TypeError("Failed to fetch dynamically imported module: /assets/x.js");
    }
    render(
      <ErrorBoundary label="Games">
        <Lazy />
      </ErrorBoundary>,
    );
    expect(screen.getByRole("heading", { name: "Games could not load" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Reload Tovrane" })).toBeTruthy();
    expect(crashRecovery.recordSessionError).not.toHaveBeenCalled();
  });
});

describe("crash reports", () => {
  it("redacts what they carry and label kinds", () => {
    const report = crashRecovery.buildCrashReport(
      "renderer-error",
      new Error("GET https://x.io/?k=1 with sk-ant-abcdefghijklmnopqrstu"),
      "at /home/ana/app/main.ts:3",
    );
    expect(report.message).toBe("GET [redacted endpoint] with [redacted credential]");
    expect(report.stack).toBe("at [redacted local path]:3");
    expect(report.id).toMatch(/^crash-\d+-[a-z0-9]{1,6}$/);
    expect(crashRecovery.crashKindLabel("native-panic")).toBe("Native panic");
    expect(crashRecovery.crashKindLabel("odd")).toBe("odd");
  });
  it("turns an unknown native kind into a run that stopped without closing", () => {
    const report = crashRecovery.reportFromPreviousCrash(
      { kind: "weird", message: "m", occurredAt: 0, startedAt: 5 },
      new Date(10),
    );
    expect(report.kind).toBe("unexpected-exit");
    expect(report.createdAt).toBe(new Date(5).toISOString());
    const renderer = crashRecovery.reportFromPreviousCrash({ kind: "renderer-error", message: "boom", occurredAt: 7 });
    expect(renderer.message).toBe("Tovrane stopped without closing normally. Last error before it stopped: boom");
    expect(renderer.id).toBe("crash-7-renderer-error");
  });
  it("tells network errors and load failures apart from real failures", () => {
    expect(crashRecovery.isNetworkError(new TypeError("Failed to fetch"))).toBe(true);
    expect(crashRecovery.isNetworkError("request timed out")).toBe(true);
    expect(crashRecovery.isNetworkError(new TypeError("x is not a function"))).toBe(false);
    expect(crashRecovery.isLoadFailure(new Error("Unable to preload CSS for /a.css"))).toBe(true);
  });
});
