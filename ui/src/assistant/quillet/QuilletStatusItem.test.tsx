import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { clearSettings, setSettings } from "../../testing/settings";
import { QuilletStatusItem } from "./QuilletStatusItem";
import { MIGRATION_KEY, readInlineSettings, SETTINGS_KEY } from "./settings";
import { setQuilletStatus } from "./status";

afterEach(async () => {
  cleanup();
  setQuilletStatus({ state: "off", detail: null, languageId: "plaintext" });
  await clearSettings();
});

async function openMenu(languageId: string, disabledLanguages: string[]): Promise<string[]> {
  await setSettings({ [MIGRATION_KEY]: "true", [SETTINGS_KEY]: { mode: "hybrid", disabledLanguages } });
  setQuilletStatus({ languageId });
  render(<QuilletStatusItem />);
  fireEvent.pointerDown(screen.getByTestId("quillet-status"), { button: 0, ctrlKey: false });
  await screen.findByRole("menu");
  return screen.getAllByRole("menuitem").map((item) => item.textContent ?? "");
}

describe("the suggestions status menu", () => {
  it.each<[string, string, string[], string[]]>([
    ["nothing off", "python", [], ["Turn suggestions off for python"]],
    [
      "other languages off",
      "python",
      ["go", "rust"],
      ["Turn suggestions off for python", "Turn suggestions back on for go", "Turn suggestions back on for rust"],
    ],
    [
      "the current language off among others",
      "go",
      ["go", "rust"],
      ["Turn suggestions back on for go", "Turn suggestions back on for rust"],
    ],
  ])("ends with the language switches: %s", async (_name, current, disabled, expected) => {
    const items = await openMenu(current, disabled);
    expect(items.slice(3)).toEqual(expected);
  });

  it("turns back on only the language picked, not the current one", async () => {
    await openMenu("python", ["go", "python", "rust"]);
    await act(async () => fireEvent.click(screen.getByRole("menuitem", { name: "Turn suggestions back on for rust" })));
    expect(readInlineSettings().disabledLanguages).toEqual(["go", "python"]);
  });
});
