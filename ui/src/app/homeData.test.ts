import { projectTemplateFiles } from "../workspace/templates/projectTemplates";
import { beforeEach, describe, expect, it } from "vitest";
import {
  greeting,
  homeRelativeTime,
  kindFromEntries,
  kindFromPackage,
  parseRecentProjects,
  pinProject,
  readPinnedProjects,
  readRecentProjects,
  relocateProject,
  removeProject,
  shortenPath,
} from "./homeData";

beforeEach(() => localStorage.clear());

describe("recent projects", () => {
  it("drops entries without a text path, names them after their folder and sorts newest first", () => {
    const stored = JSON.stringify([
      { path: "C:\\Code\\App\\", name: "Old", lastOpened: 10 },
      { path: 7, name: "broken" },
      { path: "/", name: "Root" },
      { path: "/work/new", lastOpened: 30 },
      "text",
    ]);
    expect(parseRecentProjects(stored)).toEqual([
      { path: "/work/new", name: "new", lastOpened: 30 },
      { path: "C:\\Code\\App\\", name: "App", lastOpened: 10 },
      { path: "/", name: "Root", lastOpened: 0 },
    ]);
    expect(parseRecentProjects("{not json")).toEqual([]);
    expect(parseRecentProjects('{"path":"/a"}')).toEqual([]);
  });

  it("pins newest first, relocates an entry over one already at the new path, and removes from both lists", () => {
    localStorage.setItem(
      "tovrane-recent-projects",
      JSON.stringify([
        { path: "/a", name: "a", lastOpened: 3 },
        { path: "/b", name: "b", lastOpened: 2 },
        { path: "/c", name: "c", lastOpened: 1 },
      ]),
    );
    let changes = 0;
    window.addEventListener("tovrane-recent-projects-changed", () => (changes += 1));
    pinProject("/a", true);
    pinProject("/c", true);
    expect(readPinnedProjects()).toEqual(["/c", "/a"]);
    relocateProject("/a", "/b");
    expect(readRecentProjects().map((entry) => [entry.path, entry.name])).toEqual([
      ["/b", "b"],
      ["/c", "c"],
    ]);
    expect(readPinnedProjects()).toEqual(["/c", "/b"]);
    removeProject("/c");
    expect(readRecentProjects().map((entry) => entry.path)).toEqual(["/b"]);
    expect(readPinnedProjects()).toEqual(["/b"]);
    pinProject("/b", false);
    expect(readPinnedProjects()).toEqual([]);
    expect(changes).toBe(5);
    // Located onto a folder that is pinned already: it stays pinned once.
    pinProject("/b", true);
    pinProject("/gone", true);
    relocateProject("/gone", "/b");
    expect(readPinnedProjects()).toEqual(["/b"]);
  });
});

describe("texts", () => {
  const now = new Date(2026, 5, 15, 12, 0, 0).getTime();
  it.each([
    [30 * 1000, "Just now"],
    [90 * 1000, "2 min ago"],
    [59 * 60 * 1000, "59 min ago"],
    [60 * 60 * 1000, "1 hour ago"],
    [5 * 3600 * 1000, "5 hours ago"],
    [24 * 3600 * 1000, "Yesterday"],
    [36 * 3600 * 1000, "2 days ago"],
    [7 * 86400 * 1000, "Last week"],
    [20 * 86400 * 1000, "3 weeks ago"],
    [45 * 86400 * 1000, "1 May"],
    [400 * 86400 * 1000, "11 May 2025"],
  ])("%i ms ago reads %s", (elapsed, text) => {
    expect(homeRelativeTime(now - elapsed, now)).toBe(text);
  });

  it("greets by the hour and shortens paths inside the home folder only", () => {
    expect([4, 5, 12, 18].map(greeting)).toEqual(["Working late", "Good morning", "Good afternoon", "Good evening"]);
    expect(shortenPath("/home/ana/code/app", "/home/ana/")).toBe("~/code/app");
    expect(shortenPath("/home/ana", "/home/ana")).toBe("~");
    expect(shortenPath("/home/anabel/app", "/home/ana")).toBe("/home/anabel/app");
    expect(shortenPath("/x", null)).toBe("/x");
  });
});

describe("project kinds", () => {
  it.each([
    [{ dependencies: { next: "1", react: "1" } }, "next"],
    [{ scripts: { "native:build": "cmake --build native/build" }, dependencies: { react: "1" } }, "webview"],
    [{ scripts: { start: "npm run build && cmake -S native -B out" }, devDependencies: { electron: "1" } }, "webview"],
    [{ scripts: { lint: "cmake-lint x", build: "make" }, dependencies: { react: "1" } }, "react"],
    [{ scripts: { build: "cmake --build ." }, dependencies: { next: "1" } }, "next"],
    [{ devDependencies: { electron: "1" }, dependencies: { react: "1" } }, "electron"],
    [{ dependencies: { "react-native": "1", react: "1" } }, "native"],
    [{ devDependencies: { svelte: "4" } }, "svelte"],
    [{ dependencies: { vue: "3" } }, "vue"],
    [{ dependencies: { "@nestjs/core": "1" } }, "nest"],
    [{ dependencies: { react: "1" } }, "react"],
    [{ dependencies: { lodash: "1" } }, "node"],
  ])("package.json %j is %s", (manifest, id) => {
    expect(kindFromPackage(JSON.stringify(manifest)).id).toBe(id);
  });

  it("knows a new desktop webview project by its own package.json, named as the user wrote it", () => {
    const files = projectTemplateFiles("app", "Desktop Webview (C++ + React + TS)", 'Say "hi" \\ now');
    expect(kindFromPackage(files.find((file) => file.path === "package.json")!.content)).toEqual({
      id: "webview",
      label: "Desktop webview app",
    });
    // The window's title is a C++ literal: quotes and backslashes escaped.
    expect(files.find((file) => file.path === "native/main.cpp")!.content).toContain(
      'const char* const window_title = "Say \\"hi\\" \\\\ now";',
    );
  });

  it("reads an unparsable package.json as Node.js and other folders by their files", () => {
    expect(kindFromPackage("{oops")).toEqual({ id: "node", label: "Node.js" });
    expect(kindFromEntries(new Set(["Cargo.toml", "index.html"])).id).toBe("rust");
    expect(kindFromEntries(new Set(["build.gradle.kts"])).id).toBe("java");
    expect(kindFromEntries(new Set(["index.html"])).label).toBe("Website");
    expect(kindFromEntries(new Set(["notes.txt"])).label).toBe("Folder");
  });
});
