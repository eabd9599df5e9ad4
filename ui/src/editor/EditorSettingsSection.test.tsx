import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EditorSettingsSection } from "./EditorSettingsSection";
import { editorAppearance, parseAppearance } from "./editorAppearance";
import { editorStore } from "./editorStore";
import { diffReviewMode } from "./diffReviewMode";
import { removePersistentSetting } from "../frame/settings";
import { carryOverEarlierEditorKeys } from "./earlierKeys";

beforeEach(() => {
  // The settings store keeps what it was given beside the page's storage.
  for (const key of Object.keys(localStorage)) void removePersistentSetting(key);
  localStorage.clear();
});
afterEach(cleanup);

describe("editor appearance", () => {
  it.each([
    [null, { fontSize: 13, minimap: true, diffReviewMode: "inline" }],
    ["not json", { fontSize: 13, minimap: true, diffReviewMode: "inline" }],
    ["[14]", { fontSize: 13, minimap: true, diffReviewMode: "inline" }],
    [
      '{"fontSize":16,"minimap":false,"diffReviewMode":"focused"}',
      { fontSize: 16, minimap: false, diffReviewMode: "focused" },
    ],
    [
      '{"fontSize":7,"minimap":"no","diffReviewMode":"side"}',
      { fontSize: 13, minimap: true, diffReviewMode: "inline" },
    ],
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
      diffReviewMode: "inline",
    });
    expect(editorAppearance()).toMatchObject({ fontSize: 16, minimap: false });
    expect((announced.mock.calls.at(-1)![0] as CustomEvent).detail).toMatchObject({ fontSize: 16, minimap: false });
    expect((screen.getByRole("combobox", { name: "Font size" }) as HTMLSelectElement).value).toBe("16");
    expect(screen.getByRole("switch", { name: "Minimap" }).getAttribute("aria-checked")).toBe("false");
  });

  it("keeps the review mode in the appearance and leaves word wrap and auto save to the menus", () => {
    render(<EditorSettingsSection />);
    expect(screen.queryByRole("switch", { name: "Word wrap" })).toBeNull();
    expect(screen.queryByRole("switch", { name: "Auto save" })).toBeNull();
    expect(screen.getByRole("radio", { name: /In the editor/ })).toHaveProperty("checked", true);
    fireEvent.click(screen.getByRole("radio", { name: /Focused review/ }));
    expect(JSON.parse(localStorage.getItem("tovrane-editor-appearance")!)).toMatchObject({ diffReviewMode: "focused" });
    expect(diffReviewMode()).toBe("focused");
    expect(screen.getByRole("radio", { name: /Focused review/ })).toHaveProperty("checked", true);
  });
});

describe("keys of earlier versions", () => {
  it.each([
    [
      "moves each value to the present key and drops the earlier one",
      {
        "tovrane-editor-word-wrap": "true",
        "tovrane-editor-auto-save": "true",
        "tovrane-editor-diff-review-mode": "focused",
      },
      { "tovrane-word-wrap": "true", "tovrane-auto-save-enabled": "true" },
      { wordWrap: true, autoSave: true, diffReviewMode: "focused" },
    ],
    [
      "keeps a value already under the present key",
      {
        "tovrane-editor-word-wrap": "true",
        "tovrane-word-wrap": "false",
        "tovrane-editor-diff-review-mode": "focused",
        "tovrane-editor-appearance": '{"fontSize":16,"diffReviewMode":"inline"}',
      },
      { "tovrane-word-wrap": "false", "tovrane-auto-save-enabled": null },
      { wordWrap: false, autoSave: false, diffReviewMode: "inline" },
    ],
  ])("%s", (_name, stored, keys, expected) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    carryOverEarlierEditorKeys();
    for (const key of ["tovrane-editor-word-wrap", "tovrane-editor-auto-save", "tovrane-editor-diff-review-mode"])
      expect(localStorage.getItem(key)).toBeNull();
    for (const [key, value] of Object.entries(keys)) expect(localStorage.getItem(key)).toBe(value);
    const { wordWrap, autoSave } = editorStore.getState();
    expect({ wordWrap, autoSave, diffReviewMode: diffReviewMode() }).toEqual(expected);
    // Once: a later earlier-key value (another old window) does not undo a choice made since.
    localStorage.setItem("tovrane-editor-word-wrap", "true");
    editorStore.toggleWordWrap();
    carryOverEarlierEditorKeys();
    expect(localStorage.getItem("tovrane-word-wrap")).toBe(String(!expected.wordWrap));
  });
});
