import { describe, expect, it } from "vitest";
import {
  selectionToolbarItems,
  TERMINAL_MENU_LABELS,
  terminalMenuItems,
  terminalOutputPrompt,
  type TerminalMenuContext,
} from "./terminalMenu";

const context = (patch: Partial<TerminalMenuContext>): TerminalMenuContext => ({
  selection: "",
  link: null,
  canAddToChat: true,
  canSendToAgent: true,
  canSendToDDA: true,
  canPaste: true,
  ...patch,
});

describe("terminal context menu", () => {
  it.each<[string, Partial<TerminalMenuContext>, string[]]>([
    ["nothing selected", {}, ["Paste"]],
    ["a selection", { selection: "npm ERR!" }, ["Copy", "Add to chat", "Send to agent", "Paste"]],
    [
      "a link and a selection",
      { selection: "x", link: "https://example.com" },
      ["Open in browser", "Copy link", "Copy", "Add to chat", "Send to agent", "Paste"],
    ],
    ["a link only", { link: "https://example.com" }, ["Open in browser", "Copy link", "Paste"]],
    [
      "a selection with no chat wired",
      { selection: "x", canAddToChat: false, canSendToAgent: false },
      ["Copy", "Paste"],
    ],
    ["no clipboard to read", { selection: "x", canPaste: false, canAddToChat: false }, ["Copy", "Send to agent"]],
  ])("with %s", (_, patch, labels) => {
    expect(terminalMenuItems(context(patch)).map((item) => TERMINAL_MENU_LABELS[item])).toEqual(labels);
  });

  it("shows the selection toolbar only for a selection, with the targets that are wired", () => {
    expect(selectionToolbarItems(context({}))).toEqual([]);
    expect(selectionToolbarItems(context({ selection: "  \n " }))).toEqual([]);
    expect(selectionToolbarItems(context({ selection: "boom" }))).toEqual(["addToChat", "sendToAgent", "dda"]);
    expect(selectionToolbarItems(context({ selection: "boom", canAddToChat: false, canSendToDDA: false }))).toEqual([
      "sendToAgent",
    ]);
  });

  it("words the agent prompt with the selection in a text block that stays closed", () => {
    expect(terminalOutputPrompt("error: boom\n")).toBe(
      "Here is output from my terminal. Take a look and help me with it.\n\n```text\nerror: boom\n```",
    );
    const prompt = terminalOutputPrompt("a ``` b");
    expect(prompt.endsWith("\n````")).toBe(true);
    expect(prompt).toContain("````text\na ``` b\n````");
  });
});
