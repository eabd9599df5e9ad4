import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  createNotificationCenter,
  elidedBody,
  formatSize,
  freeName,
  newNotificationId,
  relativeTime,
  safeBaseName,
} from "./notifications";

function centre(unattended = false) {
  const attention = { unattended: () => unattended, raiseSystem: vi.fn(), chime: vi.fn() };
  return { attention, center: createNotificationCenter(attention) };
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe("taking in notifications", () => {
  it("shows an id once, however often it is sent", () => {
    const { center } = centre();
    expect(center.fromEvent({ id: "a", title: "Hello" })).toBe(true);
    expect(center.fromEvent({ id: "a", title: "Hello again" })).toBe(false);
    expect(center.getState().list).toHaveLength(1);
  });

  it("ignores an event without a title, and gives distinct ids to notices made in one millisecond", () => {
    const { center } = centre();
    expect(center.fromEvent({ body: "no title" })).toBe(false);
    vi.setSystemTime(1_000);
    for (let index = 0; index < 5; index += 1) center.fromEvent({ title: `n${index}` });
    expect(new Set(center.getState().list.map((entry) => entry.id)).size).toBe(5);
    expect(newNotificationId("app-")).not.toBe(newNotificationId("app-"));
  });

  it("keeps three toasts; they leave after 12 seconds except updates", () => {
    const { center } = centre();
    center.fromEvent({ id: "u", kind: "update", title: "Update" });
    for (const id of ["a", "b", "c"]) center.fromEvent({ id, title: id });
    expect(center.getState().toasts.map((toast) => toast.id)).toEqual(["c", "b", "a"]);
    center.dismissToast("a");
    center.fromEvent({ id: "u2", kind: "update", title: "Update 2" });
    vi.advanceTimersByTime(12_001);
    expect(center.getState().toasts.map((toast) => toast.id)).toEqual(["u2"]);
    expect(center.getState().list).toHaveLength(5);
  });

  it("keeps at most 80 in the list, newest first, and drops a link that is not https", () => {
    const { center } = centre();
    for (let index = 0; index < 90; index += 1) center.fromEvent({ id: `n${index}`, title: "t" });
    expect(center.getState().list).toHaveLength(80);
    expect(center.getState().list[0]!.id).toBe("n89");
    center.fromEvent({ id: "l1", title: "link", linkUrl: "http://example.com" });
    center.fromEvent({ id: "l2", title: "link", linkUrl: "https://example.com/notes" });
    expect(center.getState().list[1]!.linkUrl).toBeUndefined();
    expect(center.getState().list[0]!.linkUrl).toBe("https://example.com/notes");
  });

  it.each([
    ["unattended, window focused", "unattended", false, 0, 1],
    ["unattended, window in the background", "unattended", true, 1, 0],
    ["always, focused", "always", false, 1, 0],
    ["never, background", "never", true, 0, 1],
  ])("%s", (_name, nativePolicy, away, raised, chimed) => {
    const { center, attention } = centre(away);
    center.fromEvent({ title: "t", nativePolicy });
    expect(attention.raiseSystem).toHaveBeenCalledTimes(raised);
    expect(attention.chime).toHaveBeenCalledTimes(chimed);
  });

  it("counts unread until the panel opens, announcing each change", () => {
    const { center } = centre();
    const counts: number[] = [];
    window.addEventListener("tovrane-notification-unread-count", (event) => counts.push((event as CustomEvent).detail));
    center.fromEvent({ id: "a", title: "a" });
    center.fromEvent({ id: "b", title: "b" });
    center.openPanel();
    expect(counts.slice(-3)).toEqual([1, 2, 0]);
    expect(center.getState().list.every((entry) => entry.read)).toBe(true);
  });

  it("keeps an agent outcome apart from the list and restores it after a reload", () => {
    const { center } = centre();
    center.fromEvent({ id: "agent-1", title: "Task done", agentOutcome: true, sessionId: "s1" });
    expect(center.getState().list).toHaveLength(0);
    const next = centre().center;
    next.restoreAgentNotice();
    expect(next.getState().agentNotice?.id).toBe("agent-1");
    next.dismissAgentNotice();
    expect(localStorage.getItem("tovrane_latest_agent_notice")).toBeNull();
  });
});

describe("presentation", () => {
  it.each([
    [30_000, "Just now"],
    [5 * 60_000, "5m ago"],
    [3 * 3_600_000, "3h ago"],
    [2 * 86_400_000, "2d ago"],
  ])("%i ms ago reads %s", (elapsed, text) => {
    expect(relativeTime(1_000_000_000_000 - elapsed, 1_000_000_000_000)).toBe(text);
  });
  it("formats sizes and elides very long bodies", () => {
    expect([formatSize(1023), formatSize(1536), formatSize(5 * 1024 * 1024)]).toEqual(["1023 B", "1.5 KB", "5.0 MB"]);
    const long = "a".repeat(720) + "b".repeat(25_000 - 1200) + "c".repeat(480);
    const { text, elided } = elidedBody(long);
    expect(elided).toBe(true);
    expect(text).toBe("a".repeat(720) + "…" + "c".repeat(480));
    expect(elidedBody("short").elided).toBe(false);
  });
});

describe("saving shared files", () => {
  it.each([
    ["report.pdf", "report.pdf"],
    ["../../etc/passwd", "passwd"],
    ["C:\\Users\\x\\evil.bat", "evil.bat"],
    ["..", "shared file"],
    ["", "shared file"],
    ["a\u0000b?.txt", "ab.txt"],
  ])("%j is saved as %j", (offered, name) => {
    expect(safeBaseName(offered)).toBe(name);
  });
  it("never overwrites: the next free name gets a number", () => {
    const taken = new Set(["notes.txt", "notes (1).txt", "README"]);
    expect(freeName("notes.txt", (name) => taken.has(name))).toBe("notes (2).txt");
    expect(freeName("README", (name) => taken.has(name))).toBe("README (1)");
    expect(freeName("new.txt", (name) => taken.has(name))).toBe("new.txt");
  });
});
