import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EditorSettingsSection } from "./EditorSettingsSection";
import { editorAppearance, parseAppearance } from "./editorAppearance";
import { editorStore } from "./editorStore";

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe("editor appearance", () => {
  it.each([
    [null, { fontSize: 13, minimap: true }],
    ["not json", { fontSize: 13, minimap: true }],
    ["[14]", { fontSize: 13, minimap: true }],
    ['{"fontSize":16,"minimap":false}', { fontSize: 16, minimap: false }],
    ['{"fontSize":7,"minimap":"no"}', { fontSize: 13, minimap: true }],
  ])("reads %s", (stored, expected) => {
    expect(parseAppearance(stored)).toEqual(expected);
  });
});

describe("the Editor section", () => {
  it("stores the font size and minimap, keeps other stored fields and tells open editors", () => {
    localStorage.setItem("tovrane-editor-appearance", '{"minimap":true,"later":"kept"}');
    const announced = vi.fn();
    window.addEventListener("tovrane-editor-appearance-changed", announced);
    render(<EditorSettingsSection />);
    fireEvent.change(screen.getByRole("combobox", { name: "Font size" }), { target: { value: "16" } });
    fireEvent.click(screen.getByRole("switch", { name: "Minimap" }));
    window.removeEventListener("tovrane-editor-appearance-changed", announced);
    expect(JSON.parse(localStorage.getItem("tovrane-editor-appearance")!)).toEqual({
      later: "kept",
      fontSize: 16,
      minimap: false,
    });
    expect(editorAppearance()).toEqual({ fontSize: 16, minimap: false });
    expect((announced.mock.calls.at(-1)![0] as CustomEvent).detail).toEqual({ fontSize: 16, minimap: false });
    expect((screen.getByRole("combobox", { name: "Font size" }) as HTMLSelectElement).value).toBe("16");
    expect(screen.getByRole("switch", { name: "Minimap" }).getAttribute("aria-checked")).toBe("false");
  });

  it("switches word wrap and auto save in the editor, and keeps the review mode", () => {
    const before = editorStore.getState();
    render(<EditorSettingsSection />);
    fireEvent.click(screen.getByRole("switch", { name: "Word wrap" }));
    fireEvent.click(screen.getByRole("switch", { name: "Auto save" }));
    expect(editorStore.getState().wordWrap).toBe(!before.wordWrap);
    expect(editorStore.getState().autoSave).toBe(!before.autoSave);
    expect(screen.getByRole("switch", { name: "Word wrap" }).getAttribute("aria-checked")).toBe(
      String(!before.wordWrap),
    );
    expect(screen.getByRole("radio", { name: /In the editor/ })).toHaveProperty("checked", true);
    fireEvent.click(screen.getByRole("radio", { name: /Focused review/ }));
    expect(localStorage.getItem("tovrane-editor-diff-review-mode")).toBe("focused");
  });
});
