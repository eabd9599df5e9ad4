import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createUpdateModel, releaseNotesBetween, type UpdateDoors } from "./updateModel";
import { startPolicyTimers } from "./updates";
import { isNewerVersion } from "./semver";

function doorsFor(options: { running?: string; policy?: unknown; manifest?: unknown; base?: string } = {}) {
  const gets: string[] = [];
  const doors = {
    runningVersion: vi.fn(async () => options.running ?? "0.1.5"),
    releaseTarget: vi.fn(async () => ({ target: "win32", arch: "x86_64" })),
    cloudBase: () => options.base ?? "https://cloud.test",
    cloudGet: vi.fn(async (url: string) => {
      gets.push(url);
      return new Response(JSON.stringify(options.policy ?? { required: false }), { status: 200 });
    }),
    check: vi.fn(async () => (options.manifest ?? null) as never),
    install: vi.fn(async (): Promise<unknown> => undefined),
    relaunch: vi.fn(async () => undefined),
    markCleanExit: vi.fn(async () => undefined),
    notify: vi.fn(),
  } satisfies UpdateDoors;
  return { doors, gets };
}

describe("versions", () => {
  it.each([
    ["1.0.0", "1.0.0-beta.2", true],
    ["1.0.0-beta.10", "1.0.0-beta.2", true],
    ["1.0.0-beta", "1.0.0-beta.2", false],
    ["1.0.0-alpha.beta", "1.0.0-alpha.1", true],
    ["0.1.5", "0.1.5", false],
    ["0.1.6+build.1", "0.1.5", true],
    ["v0.2.0", "0.1.5", false],
    ["0.2", "0.1.5", false],
  ])("%s newer than %s: %s", (candidate, current, newer) => {
    expect(isNewerVersion(candidate, current)).toBe(newer);
  });
});

describe("update policy", () => {
  it.each([
    [{ required: true, version: "0.1.5" }, false],
    [{ required: true, version: "0.1.6" }, true],
    [{ required: true }, false],
    [{ required: false, version: "0.2.0" }, false],
  ])("policy %j makes the running 0.1.5 required: %s", async (policy, required) => {
    const { doors, gets } = doorsFor({ policy });
    const model = createUpdateModel(doors);
    await model.policyCheck();
    expect(model.getState().required).toBe(required);
    expect(model.getState().installedVersion).toBe("0.1.5");
    expect(gets).toEqual(["https://cloud.test/api/app-updates/policy/windows/x86_64/0.1.5"]);
  });

  it("makes no request without a cloud address, and keeps the last policy when a check fails", async () => {
    const none = doorsFor({ base: "" });
    await createUpdateModel(none.doors).policyCheck();
    expect(none.doors.cloudGet).not.toHaveBeenCalled();

    const { doors } = doorsFor({ policy: { required: true, version: "0.2.0", notes: "Big" } });
    const model = createUpdateModel(doors);
    await model.policyCheck();
    doors.cloudGet.mockResolvedValueOnce(new Response("", { status: 503 }));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await model.policyCheck();
    expect(warn).toHaveBeenCalledWith("[appUpdater] Required-update policy check failed:", expect.any(Error));
    expect(String(warn.mock.calls[0]![1])).toContain("Update policy check failed (503)");
    expect(model.getState()).toMatchObject({ required: true, requiredVersion: "0.2.0", requiredNotes: "Big" });
    warn.mockRestore();
  });

  describe("timers", () => {
    beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
    afterEach(() => vi.useRealTimers());

    it("checks on focus only five minutes after the last check, every 30 minutes, and never once required", async () => {
      const { doors } = doorsFor();
      const model = createUpdateModel(doors);
      const stop = startPolicyTimers(model);
      await model.policyCheck();
      expect(doors.cloudGet).toHaveBeenCalledTimes(1);
      vi.advanceTimersByTime(4 * 60_000);
      window.dispatchEvent(new Event("focus"));
      expect(doors.cloudGet).toHaveBeenCalledTimes(1);
      vi.advanceTimersByTime(2 * 60_000);
      window.dispatchEvent(new Event("focus"));
      await vi.waitFor(() => expect(doors.cloudGet).toHaveBeenCalledTimes(2));
      // The 30-minute timer finds the focus check 24 minutes old and waits for the next round.
      await vi.advanceTimersByTimeAsync(24 * 60_000);
      expect(doors.cloudGet).toHaveBeenCalledTimes(2);
      await vi.advanceTimersByTimeAsync(30 * 60_000);
      expect(doors.cloudGet).toHaveBeenCalledTimes(3);

      doors.cloudGet.mockResolvedValue(new Response(JSON.stringify({ required: true, version: "9.0.0" })));
      await model.policyCheck();
      expect(model.getState().required).toBe(true);
      await vi.advanceTimersByTimeAsync(90 * 60_000);
      window.dispatchEvent(new Event("focus"));
      expect(doors.cloudGet).toHaveBeenCalledTimes(4);
      stop();
    });
  });
});

describe("check, install and progress", () => {
  it("announces a newer version, and treats the same version as current without a notice", async () => {
    const newer = doorsFor({ manifest: { version: "0.2.0", currentVersion: "0.1.5", date: null, body: null } });
    const model = createUpdateModel(newer.doors);
    expect((await model.check()).status).toBe("available");
    expect(newer.doors.notify).toHaveBeenCalledWith(
      expect.objectContaining({
        kind: "update",
        title: "Tovrane 0.2.0 is available",
        body: "Download the update now, or install it later from Settings.",
      }),
    );
    const same = doorsFor({ manifest: { version: "0.1.5", currentVersion: "0.1.5", date: null, body: null } });
    expect((await createUpdateModel(same.doors).check()).status).toBe("current");
    expect(same.doors.notify).not.toHaveBeenCalled();
    const failing = doorsFor();
    failing.doors.check.mockRejectedValueOnce("No update service is configured.");
    expect(await createUpdateModel(failing.doors).check()).toMatchObject({
      status: "error",
      error: "No update service is configured.",
    });
  });

  it("marks a clean exit, installs once, relaunches, and reports a relaunch that cannot start", async () => {
    const { doors } = doorsFor({ manifest: { version: "0.2.0", currentVersion: "0.1.5", date: null, body: "x" } });
    const model = createUpdateModel(doors);
    await model.check(false);
    let finish!: () => void;
    doors.install.mockImplementationOnce(() => new Promise((resolve) => (finish = () => resolve(undefined))));
    const first = model.downloadAndInstall();
    const second = model.downloadAndInstall();
    await vi.waitFor(() => expect(model.getState().status).toBe("downloading"));
    expect(doors.markCleanExit).toHaveBeenCalledWith(true);
    doors.relaunch.mockRejectedValueOnce("Failed to relaunch: the program at /opt/tovrane cannot be started.");
    finish();
    await Promise.all([first, second]);
    expect(doors.install).toHaveBeenCalledTimes(1);
    expect(doors.markCleanExit).toHaveBeenLastCalledWith(false);
    expect(model.getState()).toMatchObject({
      status: "error",
      manifest: null,
      error: "Failed to relaunch: the program at /opt/tovrane cannot be started.",
    });
  });

  it("counts progress in whole percent, or per whole mebibyte when the size is unknown", async () => {
    const { doors } = doorsFor({ manifest: { version: "0.2.0", currentVersion: "0.1.5", date: null, body: null } });
    const model = createUpdateModel(doors);
    await model.check(false);
    doors.install.mockImplementation(() => new Promise(() => undefined));
    void model.downloadAndInstall();
    await vi.waitFor(() => expect(model.getState().status).toBe("downloading"));
    const seen: (number | null)[] = [];
    model.subscribe(() => seen.push(model.getState().downloadedBytes));
    const mib = 1_048_576;
    for (const chunk of [1000, mib / 2, mib / 2, 10, -5, Number.NaN])
      model.onProgress({ chunkLength: chunk, contentLength: 0 });
    expect(seen).toEqual([1000, mib + 1000]);
    expect(model.getState().progress).toBe(0);
    model.onProgress({ chunkLength: mib, contentLength: 4 * mib });
    expect(model.getState()).toMatchObject({ progress: 50, totalBytes: 4 * mib });
    model.onStatus({ status: "ERROR", error: "The update's signature does not verify." });
    expect(model.getState()).toMatchObject({ status: "error", error: "The update's signature does not verify." });
  });
});

describe("release notes of a required update", () => {
  it("keeps the versions above the running and up to the required one, in the service's order", () => {
    const entries = [
      { version: "0.1.8", title: "Later", content: "no" },
      { version: "0.1.6", title: "Faster", summary: " Quicker start ", highlights: ["Search", "Git"] },
      { version: "0.1.4", content: "old" },
      { title: "No version", content: "skip" },
    ];
    expect(releaseNotesBetween(entries, "0.1.7", "0.1.5")).toBe(
      "## Tovrane 0.1.6 · Faster\n\nQuicker start\n\n- Search\n- Git",
    );
    expect(releaseNotesBetween(entries, "0.1.8", null).split("\n\n---\n\n")).toHaveLength(3);
  });
});
