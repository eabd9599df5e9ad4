// The composer's mentions on a fake project: the "@" picker's keys and
// search, and explorer rows dropped inside or outside the composer.

import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ChatComposer, type ComposerApi } from "./ChatComposer";
import { createComposerDraft } from "./composerDraft";

const items = (...paths: string[]) =>
  paths.map((path) => ({ path, name: path.slice(path.lastIndexOf("/") + 1), is_dir: !path.includes(".") }));

const search = vi.hoisted(() => vi.fn());
vi.mock("../../../invoke", async (original) => ({
  ...(await original<typeof import("../../../invoke")>()),
  searchWorkspaceItemsForMentions: search,
}));
vi.mock("../../../workspace", async (original) => ({
  ...(await original<typeof import("../../../workspace")>()),
  useProject: () => ({ projectPath: "/p", workspaceMentionItems: items("/p/src", "/p/src/app.ts", "/p/README.md") }),
}));

afterEach(() => {
  cleanup();
  search.mockReset();
});

function showComposer() {
  const api = {
    executeVibe: vi.fn(async () => undefined),
    stopProcessing: vi.fn(),
    isProcessing: false,
    selectedModel: undefined,
    setSessionModel: vi.fn(async () => undefined),
    queueControls: {
      items: [],
      paused: false,
      steer: vi.fn(),
      queue: vi.fn(),
      remove: vi.fn(),
      sendNow: vi.fn(),
      resume: vi.fn(),
    },
  } as unknown as ComposerApi;
  const draft = createComposerDraft();
  render(<ChatComposer api={api} draft={draft} />);
  const box = screen.getByRole<HTMLTextAreaElement>("textbox", { name: "Message" });
  const type = (text: string) => {
    fireEvent.change(box, { target: { value: text } });
    box.setSelectionRange(text.length, text.length);
    fireEvent.select(box);
  };
  return { api, draft, box, type };
}

describe("composer mentions", () => {
  it("offers the project's items after @, searches the word typed, and Enter picks rather than sends", async () => {
    search.mockResolvedValue(items("/p/docs/guide.md", "/p/guides"));
    const { api, box, type } = showComposer();
    type("see @");
    const list = screen.getByRole("listbox", { name: "Mention a file or folder" });
    expect(list.textContent).toContain("app.ts");

    type("see @gui");
    expect(await screen.findByRole("option", { name: /guide\.md/ })).toBeTruthy();
    expect(search).toHaveBeenLastCalledWith("/p", "gui", "all", 30);
    fireEvent.keyDown(box, { key: "ArrowDown" });
    fireEvent.keyDown(box, { key: "Enter" });
    expect(box.value).toBe("see @guides/ ");
    expect(api.executeVibe).not.toHaveBeenCalled();

    // Escape closes the picker for that word; the next Enter sends.
    type("see @guides/ and @");
    fireEvent.keyDown(box, { key: "Escape" });
    expect(screen.queryByRole("listbox")).toBeNull();
    fireEvent.keyDown(box, { key: "Enter" });
    expect(api.executeVibe).toHaveBeenCalledWith("see @guides/ and @", undefined);
  });

  it("takes explorer rows dropped inside it as mentions and leaves drops elsewhere", () => {
    const { box } = showComposer();
    const composer = box.closest<HTMLElement>(".chat-composer")!;
    composer.getBoundingClientRect = () => new DOMRect(100, 100, 300, 120);
    const rows = [
      { path: "/p/src/app.ts", name: "app.ts", isDir: false },
      { path: "/p/my docs", name: "my docs", isDir: true },
    ];
    const drop = (x: number, y: number) => {
      let taken = false;
      act(() => {
        const event = new CustomEvent("tovrane-explorer-drop", { detail: { items: rows, x, y }, cancelable: true });
        taken = !window.dispatchEvent(event);
      });
      return taken;
    };

    act(() => {
      window.dispatchEvent(new CustomEvent("tovrane-explorer-drag-move", { detail: { items: rows, x: 150, y: 150 } }));
    });
    expect(composer.className).toContain("chat-composer-dropping");
    expect(drop(50, 150)).toBe(false);
    expect(box.value).toBe("");
    expect(drop(150, 150)).toBe(true);
    expect(box.value).toBe('@src/app.ts @"my docs/" ');
    expect(composer.className).not.toContain("chat-composer-dropping");
  });
});
