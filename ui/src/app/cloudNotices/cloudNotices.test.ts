import { beforeEach, describe, expect, it, vi } from "vitest";
import { createNotificationCenter } from "../../frame/notifications";
import { planCloudAnswer, pollCloudNotices, readCloudNotices } from "./cloudNotices";
import { clearSettings, setSettings } from "../../testing/settings";

const NOW = Date.parse("2026-12-15T12:00:00Z");
const ago = (ms: number) => new Date(NOW - ms).toISOString();
const MINUTE = 60_000;
const DAY = 24 * 60 * MINUTE;

const quiet = () => ({ unattended: () => false, raiseSystem: vi.fn(), chime: vi.fn() });

describe("cloud notices", () => {
  it("toasts only two new unread ones of the last three days, the first on top, and lists them all", () => {
    const notices = readCloudNotices([
      { id: "a", kind: "release", title: "A", publishedAt: ago(1 * MINUTE), read: false },
      { id: "b", kind: "warning", title: "B", publishedAt: ago(2 * MINUTE), read: false, linkUrl: "http://x.test" },
      { id: "c", kind: "info", title: "C", publishedAt: ago(3 * MINUTE), read: false },
      { id: "old", kind: "info", title: "Old", publishedAt: ago(4 * DAY), read: false },
      { id: "user:1", kind: "info", title: "Mine", publishedAt: ago(MINUTE), read: false },
      { id: "seen", kind: "info", title: "Seen", publishedAt: ago(MINUTE), read: false },
      { id: 7, title: "no id" },
    ]);
    const plan = planCloudAnswer(notices, ["seen"], NOW);
    expect(plan.takeIns.map((notice) => [notice.id, notice.kind])).toEqual([
      ["cloud-b", "warning"],
      ["cloud-a", "cloud"],
    ]);
    expect(plan.takeIns[0]!.linkUrl).toBeUndefined();
    expect(plan.toasted).toEqual(["seen", "a", "b", "c"]);
    expect(plan.entries.map((entry) => entry.id)).toEqual([
      "cloud-a",
      "cloud-b",
      "cloud-c",
      "cloud-old",
      "cloud-user:1",
      "cloud-seen",
    ]);
  });

  it("takes in recent room mentions under their dedupe key and keeps the toasted list to 200", () => {
    const notices = readCloudNotices([
      { id: "m1", kind: "room-mention", title: "Ada mentioned you", publishedAt: ago(5 * MINUTE), dedupeKey: "room:1" },
      { id: "m2", kind: "room-mention", title: "Late", publishedAt: ago(11 * MINUTE), dedupeKey: "room:2" },
      { id: "m3", kind: "room-mention", title: "Read", publishedAt: ago(MINUTE), dedupeKey: "room:3", read: true },
    ]);
    const toasted = Array.from({ length: 200 }, (_, index) => `t${index}`);
    const plan = planCloudAnswer(notices, toasted, NOW);
    expect(plan.takeIns[0]).toMatchObject({ id: "room:1", kind: "info", nativePolicy: "unattended" });
    expect(plan.toasted).toHaveLength(200);
    expect(plan.toasted.slice(-2)).toEqual(["m1", "m2"]);
    expect(plan.dedupeKeys).toEqual(["room:1", "room:2", "room:3"]);
  });

  it("merges with local notices: the answer replaces earlier cloud entries and what its dedupe keys name", () => {
    const center = createNotificationCenter(quiet());
    center.takeIn({ id: "app-1", kind: "info", title: "Local", body: "" });
    center.takeIn({ id: "room:1", kind: "info", title: "Mention, locally", body: "" });
    center.mergeCloud(
      [{ id: "cloud-gone", kind: "cloud", title: "Gone", body: "", createdAt: NOW - DAY, read: false }],
      [],
    );
    const plan = planCloudAnswer(
      readCloudNotices([
        { id: "x", kind: "room-mention", title: "Mention", publishedAt: ago(2 * DAY), dedupeKey: "room:1", read: true },
        { id: "y", kind: "success", title: "Y", publishedAt: ago(3 * DAY), read: true },
      ]),
      [],
      NOW,
    );
    center.mergeCloud(plan.entries, plan.dedupeKeys);
    expect(center.getState().list.map((entry) => [entry.id, entry.kind])).toEqual([
      ["app-1", "info"],
      ["cloud-x", "info"],
      ["cloud-y", "success"],
    ]);
  });
});

describe("polling and the service's side", () => {
  beforeEach(() => clearSettings());

  it("sends nothing without a cloud address, then reads, dismisses and marks read with the session", async () => {
    const request = vi.spyOn(globalThis, "fetch");
    const center = createNotificationCenter(quiet());
    localStorage.setItem("tovrane_jwt_token", "tok");
    await pollCloudNotices(center);
    expect(request).not.toHaveBeenCalled();

    await setSettings({ "tovrane-cloud-base-url": "https://cloud.test" });
    request.mockResolvedValueOnce(
      new Response(JSON.stringify([{ id: "n1", kind: "info", title: "Hello", publishedAt: ago(0), read: false }])),
    );
    await pollCloudNotices(center, () => NOW);
    expect(request.mock.calls[0]![0]).toBe("https://cloud.test/api/notifications");
    expect(new Headers(request.mock.calls[0]![1]!.headers).get("Authorization")).toBe("Bearer tok");
    expect(center.getState().toasts.map((toast) => toast.id)).toEqual(["cloud-n1"]);
    expect(JSON.parse(localStorage.getItem("tovrane_toasted_cloud_notices")!)).toEqual(["n1"]);

    const sync = { readAll: vi.fn(), dismiss: vi.fn() };
    center.setCloudSync(sync);
    center.openPanel();
    expect(sync.readAll).toHaveBeenCalledOnce();
    center.takeIn({ id: "app-2", kind: "info", title: "Local", body: "" });
    center.remove("app-2");
    expect(sync.dismiss).not.toHaveBeenCalled();
    center.clear();
    expect(sync.dismiss).toHaveBeenCalledWith(["n1"]);
    request.mockRestore();
  });
});
