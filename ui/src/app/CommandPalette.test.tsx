import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { CommandPalette } from "./CommandPalette";
import { closePalette, openPalette } from "../frame/paletteStore";

afterEach(() => {
  act(() => closePalette());
  cleanup();
});

const commands = [
  { id: "view.toggleSearch", title: "View: Toggle Search Panel" },
  { id: "mode.dev", title: "Mode: Switch to Dev" },
];
const files = ["src/app.ts", "src/toggle.ts", "docs/guide.md", "src/toggle view.ts"].map((path) => ({
  path,
  name: path.split("/").pop()!,
}));

describe("CommandPalette", () => {
  it("keeps a row's element while the row moves, and the active row named by the input is the selected one", () => {
    render(<CommandPalette commands={commands} files={files} />);
    act(() => openPalette());
    const input = screen.getByRole("combobox");
    const active = () => document.getElementById(input.getAttribute("aria-activedescendant") ?? "");
    const row = (title: string) => screen.getAllByRole("option").find((option) => option.textContent?.includes(title));

    fireEvent.change(input, { target: { value: "t" } });
    const moving = row("toggle view.ts")!;
    expect(active()).toBe(row("View: Toggle Search Panel"));

    // "tog" drops the mode row and app.ts: the rows below move up and stay the same elements.
    fireEvent.change(input, { target: { value: "tog" } });
    expect(row("toggle view.ts")).toBe(moving);
    expect(row("Mode: Switch to Dev")).toBeUndefined();
    expect(screen.getAllByRole("option").indexOf(moving)).toBe(2);

    // Hovering selects the row under the pointer; the input names it, with a path holding a space.
    fireEvent.pointerMove(moving);
    expect(moving.getAttribute("aria-selected")).toBe("true");
    expect(active()).toBe(moving);
    fireEvent.keyDown(input, { key: "ArrowUp" });
    expect(active()).toBe(row("toggle.ts"));
    expect(
      screen.getAllByRole("option").filter((option) => option.getAttribute("aria-selected") === "true"),
    ).toHaveLength(1);
  });
});
