// The explorer panel over the in-memory disk: what the held items offer,
// where the keyboard focus goes after an undo, the paste event, and the
// Recent activity rows.

import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { ACTIVITY_AGE_REFRESH_MS, Explorer } from "./Explorer";
import { createExplorerModel } from "./explorerModel";
import { memoryDisk } from "./testDisk";

beforeAll(() => {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function showExplorer(initial: string[]) {
  const disk = memoryDisk(initial);
  const model = createExplorerModel(
    "/p",
    disk.commands,
    {
      onFileSelect: () => undefined,
      onRefresh: () => undefined,
      onFileDelete: () => undefined,
      onItemRename: () => undefined,
    },
    { hasFocus: () => true },
  );
  await model.fullLoad();
  render(<Explorer model={model} selectedFile={null} onOpenInBrowser={() => undefined} />);
  const tree = screen.getByRole("tree", { name: "Files" });
  const row = (name: string) => within(tree).getByRole("treeitem", { name: new RegExp(`^${name}`) });
  return { disk, model, tree, row };
}

describe("the explorer panel", () => {
  it("names up to four held items, offers Paste here only where the items may go, and pastes there", async () => {
    const { disk, model, tree, row } = await showExplorer([
      "/p/a/",
      "/p/a/inner/",
      "/p/b/",
      "/p/f1.txt",
      "/p/f2.txt",
      "/p/f3.txt",
      "/p/f4.txt",
      "/p/f5.txt",
    ]);
    await act(() => model.toggleFolder("/p/a"));
    act(() => {
      for (const name of ["a", "f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt"])
        model.click({ path: `/p/${name}`, name, is_dir: name === "a" }, { mod: true, shift: false });
      model.hold("cut");
    });
    const held = screen.getByRole("list", { name: "Held items" });
    expect(
      within(held)
        .getAllByRole("listitem")
        .map((item) => item.textContent),
    ).toEqual(["a", "f1.txt", "f2.txt", "f3.txt", "+2 more"]);
    const offers = (name: string) => within(row(name)).queryByRole("button", { name: "Paste here" }) !== null;
    // The root holds them already, "a" is one of them and "inner" lies inside it; "b" may take them.
    expect([offers("a"), offers("inner"), offers("b")]).toEqual([false, false, true]);
    expect(within(tree).getAllByRole("button", { name: "Paste here" })).toHaveLength(1);

    fireEvent.click(within(row("b")).getByRole("button", { name: "Paste here" }));
    await screen.findByText("Moved 6 items to b");
    expect(disk.has("/p/b/f5.txt") && disk.has("/p/b/a/inner")).toBe(true);
    expect(screen.queryByRole("list", { name: "Held items" })).toBeNull();
  });

  it("pastes on the window's paste event, and gives the tree the focus back after the toast's Undo", async () => {
    const { disk, model, tree } = await showExplorer(["/p/src/", "/p/notes.txt"]);
    act(() => {
      model.selectOnly("/p/notes.txt");
      model.hold("copy");
      model.selectOnly("/p/src");
    });
    // The Edit menu's Paste reaches the focused tree as the event alone.
    fireEvent.paste(tree);
    await screen.findByText("Copied notes.txt to src");
    expect(disk.has("/p/src/notes.txt")).toBe(true);

    const undo = screen.getByRole("button", { name: "Undo" });
    undo.focus();
    fireEvent.click(undo);
    await screen.findByText("Undid: Copied notes.txt to src");
    expect(disk.has("/p/src/notes.txt")).toBe(false);
    expect(document.activeElement).toBe(tree);
  });

  it("shows each activity with its kind's icon and keeps its age current while shown", async () => {
    vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval"] });
    const { model, row } = await showExplorer(["/p/src/", "/p/old.txt"]);
    await act(async () => {
      await model.startCreate("folder");
      await model.commitInline("lib");
    });
    await act(() => model.deleteItem({ path: "/p/old.txt", name: "old.txt", is_dir: false }));
    await act(() => model.runTransfer([{ path: "/p/lib", name: "lib", is_dir: true }], "/p/src", "move"));
    expect(row("src")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Recent activity" }));
    const panel = screen.getByRole("region", { name: "Recent activity" });
    const rows = within(panel).getAllByRole("listitem");
    const iconOf = (item: HTMLElement) => item.querySelector("svg.activity-icon")!.getAttribute("class");
    expect(rows.map((item) => [item.dataset.kind, iconOf(item)])).toEqual([
      ["move", expect.stringContaining("lucide-folder-input")],
      ["delete", expect.stringContaining("lucide-trash")],
      ["create", expect.stringContaining("lucide-folder-plus")],
    ]);
    expect(within(rows[0]!).getByText("just now")).toBeTruthy();
    act(() => vi.advanceTimersByTime(100_000 + ACTIVITY_AGE_REFRESH_MS));
    expect(within(rows[0]!).getByText("2m ago")).toBeTruthy();
  });
});
