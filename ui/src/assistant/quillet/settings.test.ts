import { afterEach, describe, expect, it } from "vitest";
import { getPersistentSetting } from "../../frame/settings";
import { onWindowEvent } from "../../base/windowEvents";
import { clearSettings, setSettings } from "../../testing/settings";
import {
  clampSettings,
  DEFAULT_SETTINGS,
  ENABLED_KEY,
  MIGRATION_KEY,
  readInlineSettings,
  SETTINGS_KEY,
  toggleInlineSuggestions,
  updateInlineSettings,
} from "./settings";

afterEach(() => clearSettings());

describe("inline suggestion settings", () => {
  it.each<[string, unknown, Partial<typeof DEFAULT_SETTINGS>]>([
    ["nothing", null, {}],
    ["out of range", { aiDelayMs: 10, maxLines: 99 }, { aiDelayMs: 250, maxLines: 24 }],
    ["rounded", { aiDelayMs: 700.6, maxLines: 2.4 }, { aiDelayMs: 701, maxLines: 2 }],
    ["an unknown mode", { mode: "on" }, { mode: "off" }],
    ["languages", { disabledLanguages: ["go", "go", " ", 3, "rust"] }, { disabledLanguages: ["go", "rust"] }],
    [
      "model references",
      {
        quilletModel: { id: "a", model: "m", category: "local" },
        assistantModel: { id: "a", model: "m", category: "x" },
      },
      { quilletModel: { id: "a", model: "m", category: "local" }, assistantModel: null },
    ],
  ])("clamps %s", (_name, stored, expected) =>
    expect(clampSettings(stored)).toEqual({ ...DEFAULT_SETTINGS, ...expected }),
  );

  it("starts off once for installations from before, and keeps later choices", async () => {
    await setSettings({ [SETTINGS_KEY]: { mode: "hybrid", maxLines: 5 } });
    expect(readInlineSettings()).toMatchObject({ mode: "off", maxLines: 5 });
    expect(getPersistentSetting(MIGRATION_KEY)).toBe("true");
    expect(getPersistentSetting(ENABLED_KEY)).toBe("false");
    updateInlineSettings({ mode: "local" });
    expect(readInlineSettings().mode).toBe("local");
  });

  it("reads unreadable JSON as the defaults", async () => {
    await setSettings({ [MIGRATION_KEY]: "true", [SETTINGS_KEY]: "{not json" });
    expect(readInlineSettings()).toEqual(DEFAULT_SETTINGS);
  });

  it("toggles off and on (to hybrid), writing the switch and announcing each save", async () => {
    const seen: string[] = [];
    const stop = onWindowEvent("tovrane-inline-completion-settings-changed", (settings) => seen.push(settings.mode));
    expect(toggleInlineSuggestions().mode).toBe("hybrid");
    expect(getPersistentSetting(ENABLED_KEY)).toBe("true");
    expect(toggleInlineSuggestions().mode).toBe("off");
    expect(getPersistentSetting(ENABLED_KEY)).toBe("false");
    updateInlineSettings({ mode: "local" });
    expect(toggleInlineSuggestions().mode).toBe("off");
    stop();
    expect(seen).toEqual(["hybrid", "off", "local", "off"]);
  });
});
