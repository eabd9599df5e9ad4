import { describe, expect, it } from "vitest";
import { PALETTE_COMMANDS, paletteRows, rowTitle } from "./palette";
import { displayKeys, keyOwnerOf, matchGlobalShortcut, shortcutKeys, type KeyPress } from "./shortcuts";
import { parseZoom, zoomedIn, zoomedOut } from "./zoom";

const key = (keyName: string, modifiers: Partial<KeyPress> = {}): KeyPress => ({
  key: keyName,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...modifiers,
});

describe("global shortcuts", () => {
  it.each([
    [key("o", { ctrlKey: true }), "openProject"],
    [key("O", { ctrlKey: true, shiftKey: true }), "openProject"],
    [key("n", { ctrlKey: true, altKey: true }), "newWindow"],
    [key("n", { ctrlKey: true }), "newFile"],
    [key("N", { ctrlKey: true, shiftKey: true }), "newFolder"],
    [key("s", { ctrlKey: true }), "save"],
    [key("S", { ctrlKey: true, shiftKey: true }), "saveAll"],
    [key("P", { ctrlKey: true, shiftKey: true }), "openPalette"],
    [key("b", { ctrlKey: true }), "toggleExplorer"],
    [key("b", { ctrlKey: true, altKey: true }), null],
    [key("E", { ctrlKey: true, shiftKey: true }), "toggleRoleAgents"],
    [key("E", { ctrlKey: true, shiftKey: true, altKey: true }), null],
    [key("`", { ctrlKey: true }), "toggleTerminal"],
    [key("Dead", { ctrlKey: true, code: "Backquote" }), "toggleTerminal"],
    [key("=", { ctrlKey: true }), "zoomIn"],
    [key("+", { ctrlKey: true, shiftKey: true }), "zoomIn"],
    [key("-", { ctrlKey: true }), "zoomOut"],
    [key("0", { ctrlKey: true }), "resetZoom"],
    [key("z", { altKey: true }), "toggleWordWrap"],
    [key("V", { ctrlKey: true, shiftKey: true }), "modeVibe"],
    [key("D", { ctrlKey: true, shiftKey: true }), "modeDev"],
    [key("p", { metaKey: true, shiftKey: true }), null],
    [key("x"), null],
  ])("%j gives %s on Linux", (press, action) => {
    expect(matchGlobalShortcut(press, false)).toBe(action);
  });

  it("leaves a focused terminal its copy and paste keys, and nothing else", () => {
    const host = document.createElement("div");
    host.dataset.keyOwner = "terminal";
    host.append(document.createElement("textarea"));
    expect(keyOwnerOf(host.firstChild)).toBe("terminal");
    expect(keyOwnerOf(document.body)).toBeNull();
    const paste = key("V", { ctrlKey: true, shiftKey: true });
    expect(matchGlobalShortcut(paste, false, "terminal")).toBeNull();
    expect(matchGlobalShortcut(paste, false, "editor")).toBe("modeVibe");
    expect(matchGlobalShortcut(key("A", { ctrlKey: true, shiftKey: true }), false, "terminal")).toBe("toggleChat");
  });

  it("uses Command as the primary key on a Mac", () => {
    expect(matchGlobalShortcut(key("P", { metaKey: true, shiftKey: true }), true)).toBe("openPalette");
    expect(matchGlobalShortcut(key("P", { ctrlKey: true, shiftKey: true }), true)).toBeNull();
  });
});

describe("key display", () => {
  it.each([
    ["⌘⌥N", "Ctrl+Alt+N"],
    ["⌘+", "Ctrl++"],
    ["⌘⇧P", "Ctrl+Shift+P"],
    ["⌥Z", "Alt+Z"],
    ["⌘`", "Ctrl+`"],
    ["⌥⇧F", "Alt+Shift+F"],
  ])("%s shows as %s off a Mac", (glyphs, text) => {
    expect(displayKeys(glyphs, false)).toBe(text);
  });
  it("keeps the glyphs on a Mac, and looks entries up by id", () => {
    expect(displayKeys("⌘⇧P", true)).toBe("⌘⇧P");
    expect(shortcutKeys("view.palette", false)).toBe("Ctrl+Shift+P");
    expect(shortcutKeys("no.such", false)).toBe("");
  });
});

describe("zoom", () => {
  it.each([
    [1.45, zoomedIn, 1.5],
    [1.5, zoomedIn, 1.5],
    [0.8, zoomedOut, 0.75],
    [1, zoomedIn, 1.1],
  ])("from %d", (from, step, to) => {
    expect(step(from)).toBe(to);
  });
  it("starts at 1 for stored values out of range or not numbers", () => {
    expect([parseZoom("2"), parseZoom("abc"), parseZoom(null), parseZoom("1.2")]).toEqual([1, 1, 1, 1.2]);
  });
});

describe("palette rows", () => {
  const files = Array.from({ length: 60 }, (_, index) => ({
    path: `src/toggle/file${index}.ts`,
    name: `file${index}.ts`,
  }));

  it("lists the seven toggling commands, then at most 50 matching files", () => {
    const rows = paletteRows("TOGGLE", PALETTE_COMMANDS, files);
    expect(rows.filter((row) => row.kind === "command")).toHaveLength(7);
    expect(rows.filter((row) => row.kind === "file")).toHaveLength(50);
    expect(rows.findIndex((row) => row.kind === "file")).toBe(7);
  });
  it("caps commands at 20 in list order and matches files by name too", () => {
    const many = Array.from({ length: 30 }, (_, index) => ({ id: `c${index}`, title: `Command ${index}` }));
    expect(paletteRows("command", many, []).map((row) => row.id)).toEqual(many.slice(0, 20).map((c) => c.id));
    expect(paletteRows("readme", [], [{ path: "docs/x", name: "README.md" }])).toHaveLength(1);
    expect(paletteRows("nothing-here", PALETTE_COMMANDS, files)).toEqual([]);
    // The folders the project lies in match no file; its own do.
    const project = [
      { path: "/home/me/webshop/a/one.ts", name: "one.ts", within: "a/one.ts" },
      { path: "/home/me/webshop/zz/webshop.config.js", name: "webshop.config.js", within: "zz/webshop.config.js" },
    ];
    expect(paletteRows("webshop", [], project).map((row) => row.id)).toEqual(["/home/me/webshop/zz/webshop.config.js"]);
    expect(paletteRows("me/", [], project)).toEqual([]);
    expect(paletteRows("a/one", [], project)).toHaveLength(1);
  });
  it("shows the last path segment of a row", () => {
    expect(rowTitle("src/frame/palette.ts")).toBe("palette.ts");
  });
});
