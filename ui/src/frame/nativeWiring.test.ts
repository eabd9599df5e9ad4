// The frame's calls into the back end, seen as the messages the page sends:
// renderer health, the crash records, the version notice, new windows and the
// window title.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell, removePageFunctions, settle } from "../testing/fakeShell";

let shell: FakeShell | null = null;
const consoleMethods = { error: console.error, warn: console.warn, info: console.info };

beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
});

afterEach(() => {
  vi.useRealTimers();
  Object.assign(console, consoleMethods);
  shell?.uninstall();
  shell = null;
  removePageFunctions();
});

describe("renderer health", () => {
  it("sends heartbeats one at a time, the start and phase diagnostics and the mirrored console, redacted and cut", async () => {
    shell = new FakeShell();
    // The mirror wraps this quiet stand-in; the test's afterEach puts the real one back.
    console.error = vi.fn();
    const health = await import("./health");
    health.installRendererHealthReporting(health.pageHealthChannel());
    await settle();
    expect(shell.calls("renderer_heartbeat")).toHaveLength(1);
    expect(shell.last("renderer_heartbeat")).toMatchObject({ phase: "idle" });
    expect(typeof shell.last("renderer_heartbeat").visible).toBe("boolean");
    expect(shell.last("tovrane_renderer_diagnostic")).toMatchObject({ event: "renderer-start" });

    // A phase change asks for a heartbeat, but one is still unanswered.
    health.setRendererPhase(`agent:tool:${"x".repeat(900)}`);
    const phase = shell.last("tovrane_renderer_diagnostic");
    expect(phase.event).toBe("phase");
    expect(String(phase.detail)).toHaveLength(800);
    expect(shell.calls("renderer_heartbeat")).toHaveLength(1);
    shell.resolve(shell.last("renderer_heartbeat"), null);
    await settle();
    health.setRendererPhase("agent:finalizing");
    expect(shell.calls("renderer_heartbeat")).toHaveLength(2);
    expect(shell.last("renderer_heartbeat")).toMatchObject({ phase: "agent:finalizing" });

    console.error("Request with token-abcdefgh1234 to https://api.example.com/v1?key=1 failed");
    expect(shell.last("tovrane_frontend_log")).toMatchObject({
      level: "error",
      message: "Request with [redacted credential] to [redacted endpoint] failed",
    });
  });

  it("sends nothing outside the desktop shell", async () => {
    const health = await import("./health");
    expect(health.pageHealthChannel()).toBeNull();
  });
});

describe("crash recovery with the native record", () => {
  const previous = {
    kind: "mystery",
    message: "Stopped in /home/ana/secret/project.ts",
    stack: null,
    occurredAt: 1_700_000_000_000,
    startedAt: 1_699_999_000_000,
    appVersion: "0.1.4",
  };

  it("turns the earlier run's record into the dialog's report and stores it as the latest", async () => {
    shell = new FakeShell();
    localStorage.setItem("tovrane-unexpected-restart-reports-enabled", "true");
    const crash = await import("./crashRecovery");
    const recorded = vi.fn();
    window.addEventListener(crash.REPORT_RECORDED_EVENT, recorded);
    const shown = crash.installCrashRecovery();
    await settle();
    shell.resolve(shell.last("take_native_crash_recovery_state"), previous);
    await settle();
    // The report file goes under the data folder.
    shell.resolve(shell.last("app_data_dir"), "/data/");
    await settle();
    shell.resolve(shell.last("exists"), true);
    await settle();
    shell.resolve(shell.last("write_text_file"), null);
    const report = await shown;
    window.removeEventListener(crash.REPORT_RECORDED_EVENT, recorded);
    expect(report).toMatchObject({
      kind: "unexpected-exit",
      message: "Stopped in [redacted local path]",
      appVersion: "0.1.4",
      id: "crash-1700000000000-unexpected-exit",
      reportPath: "/data/crash-reports/crash-1700000000000-unexpected-exit.json",
    });
    expect(JSON.parse(String(shell.last("write_text_file").contents))).toMatchObject({ kind: "unexpected-exit" });
    expect(recorded).toHaveBeenCalledTimes(1);
    expect(crash.readLatestCrashReport()?.kind).toBe("unexpected-exit");
  });

  it("asks for the record at once and reads the settings only once they are loaded", async () => {
    shell = new FakeShell();
    const crash = await import("./crashRecovery");
    let loaded = () => {};
    const settingsReady = new Promise<void>((resolve) => (loaded = resolve));
    let report: unknown = "unsettled";
    void crash.installCrashRecovery(settingsReady).then((value) => (report = value));
    await settle();
    shell.resolve(shell.last("take_native_crash_recovery_state"), null);
    await settle();
    expect(report).toBe("unsettled");
    // What the loaded settings hold decides the report.
    localStorage.setItem("tovrane-unexpected-restart-reports-enabled", "true");
    localStorage.setItem(
      crash.PENDING_REPORT_KEY,
      JSON.stringify({ id: "r1", kind: "renderer-crash", message: "gone", createdAt: "2026-01-01", platform: "linux" }),
    );
    loaded();
    await settle();
    expect(report).toMatchObject({ id: "r1", kind: "renderer-crash" });
  });

  it("renders without the record when the back end never answers, and shows nothing with the switch off", async () => {
    vi.useFakeTimers();
    shell = new FakeShell();
    const crash = await import("./crashRecovery");
    const shown = crash.installCrashRecovery();
    await vi.advanceTimersByTimeAsync(crash.NATIVE_ANSWER_LIMIT_MS);
    await expect(shown).resolves.toBeNull();
  });

  it("records a page failure natively with the redacted text", async () => {
    shell = new FakeShell();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const crash = await import("./crashRecovery");
    void crash.recordSessionError("renderer-error", new TypeError("bad key sk-1234567890abcdef"));
    await settle();
    expect(shell.last("record_native_session_error")).toMatchObject({
      kind: "renderer-error",
      message: "bad key [redacted credential]",
    });
  });
});

describe("version notice", () => {
  it("turns a claimed version into one notice and shows nothing for null or a failure", async () => {
    const { claimVersionNotice, createNotificationCenter } = await import("./notifications");
    const attention = { unattended: () => false, raiseSystem: vi.fn(), chime: vi.fn() };
    const center = createNotificationCenter(attention);
    await claimVersionNotice(center, async () => "0.1.5");
    await claimVersionNotice(center, async () => null);
    await claimVersionNotice(center, () => Promise.reject(new Error("App data directory unavailable")));
    expect(center.getState().list).toEqual([
      expect.objectContaining({
        id: "updated-0.1.5",
        kind: "info",
        title: "You're now on Tovrane 0.1.5",
        body: "This version is ready to use.",
      }),
    ]);
  });
});

describe("windows and the window title", () => {
  it("opens new windows, keeps the title in step with the project and logs failures without a notice", async () => {
    shell = new FakeShell();
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const project = await import("./project");
    const { runAction, isActionEnabled } = await import("./actions");

    expect(runAction("newWindow")).toBe(true);
    expect(shell.last("open_app_window")).toMatchObject({ cmd: "open_app_window" });
    expect(shell.last("open_app_window").projectPath).toBeNull();
    shell.reject(shell.last("open_app_window"), "no event loop");
    await settle();
    expect(errors).toHaveBeenCalledWith("Error opening new window:", "no event loop");

    // Without a controller the project actions are off and the workspace stays.
    expect(isActionEnabled("openProject")).toBe(false);
    expect(project.showsHome(project.getWindowProject())).toBe(false);

    const controller = { loadProject: vi.fn(), openProject: vi.fn(), closeProject: vi.fn() };
    project.provideProjectController(controller);
    expect(project.showsHome(project.getWindowProject())).toBe(true);
    project.setWindowProject("/work/app");
    expect(project.showsHome(project.getWindowProject())).toBe(false);

    expect(runAction("openProjectInNewWindow")).toBe(true);
    expect(shell.last("open_app_window")).toMatchObject({ projectPath: "/work/app" });
    expect(runAction("welcome")).toBe(true);
    expect(controller.closeProject).toHaveBeenCalledTimes(1);
    project.setWindowProject(null);
    expect(project.showsHome(project.getWindowProject())).toBe(true);
  });
});
