import { beforeEach, describe, expect, it, vi } from "vitest";
import { createSettingsStore, mergeForWrite, purgeStaleKeys, type SettingsFileAccess } from "./settings";

const serialize = (values: Record<string, string>) => JSON.stringify(values, null, 2);

function memoryFile(initial: string | null = null) {
  const disk = { text: initial, writes: 0, others: new Map<string, string>() };
  const access: SettingsFileAccess = {
    resolvePath: async () => "/data/settings/settings.json",
    read: async () => disk.text,
    write: async (path, contents) => {
      if (path !== "/data/settings/settings.json") {
        disk.others.set(path, contents);
        return;
      }
      disk.writes += 1;
      disk.text = contents;
    },
  };
  return { disk, access };
}

/** A store whose file writes wait until `release` is called. */
function storeWithHeldWrites(access: SettingsFileAccess) {
  let release = () => {};
  const held = new Promise<void>((resolve) => (release = resolve));
  const store = createSettingsStore({
    ...access,
    write: async (path, contents) => {
      await held;
      await access.write(path, contents);
    },
  });
  return { store, release };
}

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});

describe("settings store start-up", () => {
  it("creates an empty file on a first start and flags the first launch", async () => {
    const { disk, access } = memoryFile();
    const store = createSettingsStore(access);
    await store.initializePersistentSettings();
    await store.whenWritten();
    expect(disk.text).toBe("{}");
    expect(store.isFirstLaunch()).toBe(true);
  });

  it("lets the file win over storage, keeps storage-only keys first, drops non-string members", async () => {
    localStorage.setItem("tovrane-app-zoom", "1.2");
    localStorage.setItem("tovrane-app-mode", "vibe");
    localStorage.setItem("tovrane_jwt_token", "secret");
    const { disk, access } = memoryFile(
      JSON.stringify({ "tovrane-app-theme": "forest", "tovrane-app-zoom": "1.1", "tovrane-n": 3, "tovrane-o": {} }),
    );
    const store = createSettingsStore(access);
    await store.initializePersistentSettings();
    await store.whenWritten();
    expect(store.isFirstLaunch()).toBe(false);
    expect(store.getPersistentSetting("tovrane-app-zoom")).toBe("1.1");
    expect(localStorage.getItem("tovrane-app-zoom")).toBe("1.1");
    expect(Object.keys(JSON.parse(disk.text!))).toEqual(["tovrane-app-zoom", "tovrane-app-mode", "tovrane-app-theme"]);
    expect(disk.text).not.toContain("jwt");
    expect(store.getPersistentSetting("tovrane_jwt_token")).toBe("secret");
  });

  it("reads the file the last start named while the path is asked, and only that file", async () => {
    const cases = [
      { remembered: "/data/settings/settings.json", reads: ["/data/settings/settings.json"], early: true },
      {
        remembered: "/old/settings/settings.json",
        reads: ["/old/settings/settings.json", "/data/settings/settings.json"],
        early: true,
      },
      { remembered: null, reads: ["/data/settings/settings.json"], early: false },
    ];
    for (const { remembered, reads, early } of cases) {
      localStorage.clear();
      if (remembered) localStorage.setItem("tovrane:settings-file", remembered);
      const disk: Record<string, string> = {
        "/data/settings/settings.json": JSON.stringify({ "tovrane-app-zoom": "1.1" }),
        "/old/settings/settings.json": JSON.stringify({ "tovrane-app-zoom": "0.9" }),
      };
      const asked: string[] = [];
      let answerPath: (path: string) => void = () => {};
      const store = createSettingsStore({
        resolvePath: () => new Promise((resolve) => (answerPath = resolve)),
        read: async (path) => {
          asked.push(path);
          return disk[path] ?? null;
        },
        write: async () => {},
      });
      const started = store.initializePersistentSettings();
      await Promise.resolve();
      expect(asked.length > 0).toBe(early);
      answerPath("/data/settings/settings.json");
      await started;
      expect(asked).toEqual(reads);
      expect(store.getPersistentSetting("tovrane-app-zoom")).toBe("1.1");
      expect(localStorage.getItem("tovrane:settings-file")).toBe("/data/settings/settings.json");
      expect(JSON.parse(localStorage.getItem("tovrane-app-zoom")!)).toBe(1.1);
    }
  });

  it.each([
    ["not an object", "[1,2]"],
    ["not JSON (a hand edit's trailing comma)", '{\n  "tovrane-onboarding-completed": "true",\n}'],
  ])("ignores a file that is %s and replaces it on the next write, keeping its text beside it", async (_kind, text) => {
    localStorage.setItem("tovrane-app-mode", "dev");
    const { disk, access } = memoryFile(text);
    const store = createSettingsStore(access);
    await store.initializePersistentSettings();
    expect(disk.text).toBe(text);
    await store.setPersistentSetting("tovrane-app-zoom", "1.3");
    expect(JSON.parse(disk.text!)).toEqual({ "tovrane-app-mode": "dev", "tovrane-app-zoom": "1.3" });
    expect(disk.others).toEqual(new Map([["/data/settings/settings.json.unreadable", text]]));
  });

  it("drops keys the start-up clean-up removed from the file as well", async () => {
    localStorage.setItem("tovrane-recent-projects", JSON.stringify([{ path: "/a" }]));
    localStorage.setItem("tovrane-tabs-/a", "[]");
    localStorage.setItem("tovrane-tabs-/gone", "[]");
    localStorage.setItem("tovrane-chat-history-x", "{}");
    const { disk, access } = memoryFile(JSON.stringify({ "tovrane-tabs-/gone": "[]", "tovrane-chat-history-x": "{}" }));
    const store = createSettingsStore(access);
    store.forgetAtStart(purgeStaleKeys(localStorage));
    await store.initializePersistentSettings();
    await store.whenWritten();
    expect(Object.keys(JSON.parse(disk.text!)).sort()).toEqual(["tovrane-recent-projects", "tovrane-tabs-/a"]);
  });

  it("drops the file's stale keys when the storage starts empty (a new origin)", async () => {
    const projects = ["/p1", "/p2", "/p3", "/p4", "/p5", "/p6", "/p7"];
    const { disk, access } = memoryFile(
      JSON.stringify({
        "tovrane-recent-projects": JSON.stringify(projects.map((path) => ({ path }))),
        ...Object.fromEntries(projects.map((path) => [`tovrane-tabs-${path}`, "[]"])),
        "tovrane-chat-history-x": "{}",
        "tovrane-app-theme": "dark",
      }),
    );
    const store = createSettingsStore(access);
    store.forgetAtStart(purgeStaleKeys(localStorage));
    await store.initializePersistentSettings();
    await store.whenWritten();
    const kept = Object.keys(JSON.parse(disk.text!));
    expect(kept.filter((key) => key.startsWith("tovrane-tabs-"))).toEqual(
      projects.slice(0, 5).map((path) => `tovrane-tabs-${path}`),
    );
    expect(kept).not.toContain("tovrane-chat-history-x");
    expect(store.getPersistentSetting("tovrane-tabs-/p6")).toBeNull();
    expect(store.getPersistentSetting("tovrane-app-theme")).toBe("dark");
  });

  it("writes nothing at start that it only read, so a window opening beside another reverts nothing", async () => {
    const { disk, access } = memoryFile(JSON.stringify({ "tovrane-app-theme": "dark" }));
    const { store, release } = storeWithHeldWrites(access);
    await store.initializePersistentSettings();
    // Another window picks a theme while this one is still starting.
    disk.text = JSON.stringify({ "tovrane-app-theme": "paper" });
    release();
    await store.whenWritten();
    expect(disk.writes).toBe(0);
    expect(JSON.parse(disk.text)).toEqual({ "tovrane-app-theme": "paper" });
  });

  it("keeps what another window set or removed in the storage while this page read the file", async () => {
    localStorage.setItem("tovrane-app-theme", "lavender");
    localStorage.setItem("tovrane-app-zoom", "1.1");
    const { disk, access } = memoryFile(JSON.stringify({ "tovrane-app-theme": "lavender", "tovrane-app-zoom": "1.1" }));
    let answer = () => {};
    const answered = new Promise<void>((resolve) => (answer = resolve));
    const store = createSettingsStore({
      ...access,
      read: async (path) => {
        await answered;
        return access.read(path);
      },
    });
    const started = store.initializePersistentSettings();
    localStorage.setItem("tovrane-app-theme", "paper");
    localStorage.removeItem("tovrane-app-zoom");
    answer();
    await started;
    await store.whenWritten();
    expect(store.getPersistentSetting("tovrane-app-theme")).toBe("paper");
    expect(localStorage.getItem("tovrane-app-theme")).toBe("paper");
    expect(store.getPersistentSetting("tovrane-app-zoom")).toBeNull();
    expect(JSON.parse(disk.text!)).toEqual({ "tovrane-app-theme": "paper" });
  });

  it("does not hold the first render on the file write, which still goes before later writes", async () => {
    localStorage.setItem("tovrane-app-mode", "dev");
    const { disk, access } = memoryFile(JSON.stringify({ "tovrane-app-theme": "paper" }));
    const writes: string[] = [];
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const store = createSettingsStore({
      ...access,
      write: async (path, contents) => {
        if (writes.length === 0) {
          writes.push(contents);
          await held;
        } else writes.push(contents);
        await access.write(path, contents);
      },
    });
    await store.initializePersistentSettings();
    expect(store.getPersistentSetting("tovrane-app-theme")).toBe("paper");
    const later = store.setPersistentSetting("tovrane-app-zoom", "1.2");
    await Promise.resolve();
    expect(writes).toHaveLength(1);
    let settled = false;
    void later.then(() => (settled = true));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(settled).toBe(false);
    release();
    await later;
    await store.whenWritten();
    // The first write read the change made while it was on its way; the later one had nothing left to write.
    expect(writes).toHaveLength(1);
    expect(JSON.parse(disk.text!)).toEqual({
      "tovrane-app-mode": "dev",
      "tovrane-app-theme": "paper",
      "tovrane-app-zoom": "1.2",
    });
  });
});

describe("settings store writes", () => {
  it("leaves the file alone when its text would not change, and writes what did change", async () => {
    const { disk, access } = memoryFile(serialize({ "tovrane-app-theme": "paper", "tovrane-app-zoom": "1.1" }));
    const store = createSettingsStore(access);
    await store.initializePersistentSettings();
    await store.setPersistentSetting("tovrane-app-theme", "paper");
    expect(disk.writes).toBe(0);
    await store.setPersistentSetting("tovrane-app-zoom", "1.2");
    expect(disk.writes).toBe(1);
    expect(JSON.parse(disk.text!)).toEqual({ "tovrane-app-theme": "paper", "tovrane-app-zoom": "1.2" });
    // The same value again, while another window had written another one: this page's wins.
    disk.text = serialize({ "tovrane-app-theme": "forest", "tovrane-app-zoom": "1.2" });
    await store.setPersistentSetting("tovrane-app-theme", "paper");
    expect(disk.writes).toBe(2);
    expect(JSON.parse(disk.text)).toEqual({ "tovrane-app-theme": "paper", "tovrane-app-zoom": "1.2" });
  });

  it("sends the changes made while a write is on its way in one more write, and settles every caller", async () => {
    const { disk, access } = memoryFile("{}");
    const { store, release } = storeWithHeldWrites(access);
    await store.initializePersistentSettings();
    const first = store.setPersistentSetting("tovrane-app-mode", "dev");
    await new Promise((resolve) => setTimeout(resolve, 0));
    const rest = ["1.1", "1.2", "1.3"].map((zoom) => store.setPersistentSetting("tovrane-app-zoom", zoom));
    rest.push(store.setPersistentSetting("tovrane-app-theme", "paper"));
    release();
    await Promise.all([first, ...rest]);
    expect(disk.writes).toBe(2);
    expect(JSON.parse(disk.text!)).toEqual({
      "tovrane-app-mode": "dev",
      "tovrane-app-zoom": "1.3",
      "tovrane-app-theme": "paper",
    });
  });

  it("keeps product keys with another separator out of the file", async () => {
    const { disk, access } = memoryFile();
    const store = createSettingsStore(access);
    await store.initializePersistentSettings();
    await store.setPersistentSetting("tovrane:vibe-sidebar-width", "300");
    await store.setPersistentSetting("tovrane-app-mode", "vibe");
    expect(JSON.parse(disk.text!)).toEqual({ "tovrane-app-mode": "vibe" });
    expect(localStorage.getItem("tovrane:vibe-sidebar-width")).toBe("300");
  });

  it("merges with what another window wrote since, instead of reverting it", async () => {
    const { disk, access } = memoryFile(JSON.stringify({ "tovrane-app-theme": "dark", "tovrane-app-zoom": "1" }));
    const first = createSettingsStore(access);
    await first.initializePersistentSettings();
    // Another window changes the theme and removes the zoom behind this page's back.
    disk.text = JSON.stringify({ "tovrane-app-theme": "paper", "tovrane-app-mode": "vibe" });
    await first.setPersistentSetting("tovrane-sidebar-width", "300");
    expect(JSON.parse(disk.text)).toEqual({
      "tovrane-app-theme": "paper",
      "tovrane-sidebar-width": "300",
      "tovrane-app-mode": "vibe",
    });
    expect(first.getPersistentSetting("tovrane-app-theme")).toBe("paper");
  });

  it("keeps a value set again while the previous write was on its way", async () => {
    const { disk, access } = memoryFile();
    const pending: Array<() => void> = [];
    const store = createSettingsStore({
      ...access,
      write: async (path, contents) => {
        await new Promise<void>((resolve) => pending.push(resolve));
        await access.write(path, contents);
      },
    });
    await store.initializePersistentSettings();
    await vi.waitFor(() => expect(pending).toHaveLength(1));
    pending.shift()!();
    const first = store.setPersistentSetting("tovrane-quillet-enabled", "false");
    await vi.waitFor(() => expect(pending).toHaveLength(1));
    // Switched back on while "false" is being written.
    const second = store.setPersistentSetting("tovrane-quillet-enabled", "true");
    pending.shift()!();
    await first;
    await vi.waitFor(() => expect(pending).toHaveLength(1));
    pending.shift()!();
    await second;
    expect(JSON.parse(disk.text!)).toEqual({ "tovrane-quillet-enabled": "true" });
    expect(store.getPersistentSetting("tovrane-quillet-enabled")).toBe("true");
  });

  it("a failed write rejects, keeps the value, and does not stop the next write", async () => {
    const { disk, access } = memoryFile();
    let fail = true;
    const store = createSettingsStore({
      ...access,
      write: async (path, contents) => {
        if (fail) throw "Unable to write settings.json";
        await access.write(path, contents);
      },
    });
    fail = false;
    await store.initializePersistentSettings();
    fail = true;
    await expect(store.setPersistentSetting("tovrane-app-zoom", "1.2")).rejects.toBe("Unable to write settings.json");
    expect(store.getPersistentSetting("tovrane-app-zoom")).toBe("1.2");
    fail = false;
    await store.setPersistentSetting("tovrane-app-mode", "dev");
    expect(JSON.parse(disk.text!)).toEqual({ "tovrane-app-zoom": "1.2", "tovrane-app-mode": "dev" });
  });

  it("takes another window's change from the storage notification without a reload", async () => {
    const store = createSettingsStore(memoryFile().access);
    await store.initializePersistentSettings();
    window.dispatchEvent(new StorageEvent("storage", { key: "tovrane-app-theme", newValue: "rose" }));
    expect(store.getPersistentSetting("tovrane-app-theme")).toBe("rose");
    window.dispatchEvent(new StorageEvent("storage", { key: "tovrane-app-theme", newValue: null }));
    expect(store.getPersistentSetting("tovrane-app-theme")).toBeNull();
  });
});

describe("mergeForWrite", () => {
  const m = (entries: Record<string, string>) => new Map(Object.entries(entries));
  it.each([
    ["own change wins", m({ a: "2" }), ["a"], m({ a: "1" }), m({ a: "1" }), { a: "2" }],
    ["other window's change wins", m({ a: "1" }), [], m({ a: "3" }), m({ a: "1" }), { a: "3" }],
    ["other window's removal stays", m({ a: "1" }), [], m({}), m({ a: "1" }), {}],
    ["own removal stays", m({}), ["a"], m({ a: "1" }), m({ a: "1" }), {}],
    ["unreadable file: the map alone", m({ a: "1" }), [], null, m({}), { a: "1" }],
  ])("%s", (_name, current, changed, onDisk, lastKnown, expected) => {
    expect(Object.fromEntries(mergeForWrite(current, new Set(changed), onDisk, lastKnown))).toEqual(expected);
  });
});
