import { afterEach, describe, expect, it, vi } from "vitest";
import { setNativeCleanExit } from "./commands/app";
import { sendHealthNotice, sendNotice } from "./notices";
import { FakeShell, removePageFunctions, settle } from "../testing/fakeShell";

let shell: FakeShell | null = null;

afterEach(() => {
  shell?.uninstall();
  shell = null;
  removePageFunctions();
});

describe("notices", () => {
  it("skips health notices silently in a plain browser", async () => {
    const call = vi.fn(() => setNativeCleanExit(true));
    sendHealthNotice(call);
    await settle();
    expect(call).not.toHaveBeenCalled();
  });

  it("sends health notices through the bridge and drops their failure", async () => {
    shell = new FakeShell();
    sendHealthNotice(() => setNativeCleanExit(true));
    shell.reject(shell.last("set_native_clean_exit"), "Crash recovery state is unavailable");
    await settle();
    expect(shell.calls("set_native_clean_exit")).toHaveLength(1);
  });

  it("drops the script error of an unguarded notice in a plain browser", async () => {
    // A rejection left unhandled here fails the run.
    const call = vi.fn(() => setNativeCleanExit(true));
    expect(() => sendNotice(call)).not.toThrow();
    expect(() =>
      sendNotice(() => {
        throw new TypeError("wrapper failed before its promise");
      }),
    ).not.toThrow();
    await settle();
    expect(call).toHaveBeenCalledTimes(1);
  });
});
