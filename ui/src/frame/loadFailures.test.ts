import { describe, expect, it } from "vitest";
import { dismissLoadFailure, installLoadFailureListeners, isLoadFailureShown } from "./loadFailures";

describe("load-failure banner", () => {
  it("shows for the loader's load failures and load-failure texts only, once while open", () => {
    const target = new EventTarget() as unknown as Window;
    installLoadFailureListeners(target);
    const preload = (payload?: unknown) => {
      const event = new Event("vite:preloadError", { cancelable: true }) as Event & { payload?: unknown };
      event.payload = payload;
      target.dispatchEvent(event);
      return event.defaultPrevented;
    };
    const rejection = (reason: unknown) => {
      const event = new Event("unhandledrejection") as Event & { reason?: unknown };
      event.reason = reason;
      target.dispatchEvent(event);
    };

    // Only a style sheet's failure lets the import go on: a module that failed
    // or threw rejects its import rather than answer nothing.
    expect(preload(new Error("something else"))).toBe(false);
    expect(isLoadFailureShown()).toBe(false);
    expect(preload(new TypeError("Failed to fetch dynamically imported module: /assets/x.js"))).toBe(false);
    expect(isLoadFailureShown()).toBe(true);
    dismissLoadFailure();
    expect(preload(new Error("Unable to preload CSS for /assets/x.css"))).toBe(true);
    expect(isLoadFailureShown()).toBe(true);
    dismissLoadFailure();
    rejection(new TypeError("Failed to fetch dynamically imported module: /assets/x.js"));
    expect(isLoadFailureShown()).toBe(true);
    dismissLoadFailure();
    expect(preload()).toBe(true);
    expect(isLoadFailureShown()).toBe(true);
    dismissLoadFailure();
    rejection(new Error("plain failure"));
    const error = new Event("error") as Event & { error?: unknown; message?: string };
    error.message = "Importing a module script failed.";
    target.dispatchEvent(error);
    expect(isLoadFailureShown()).toBe(true);
  });
});
