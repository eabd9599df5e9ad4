import { afterEach, describe, expect, it } from "vitest";
import { consumeOneShotKeys, OPEN_ACCOUNT_KEY, OPEN_LOCAL_MODEL_KEY } from "./preferencesKeys";
import { getPersistentSetting } from "../../frame/settings";
import { clearSettings, setSettings } from "../../testing/settings";

afterEach(() => clearSettings());

describe("the Preferences one-shot keys", () => {
  it.each([
    [{}, null],
    [{ [OPEN_ACCOUNT_KEY]: "true" }, "profile"],
    [{ [OPEN_LOCAL_MODEL_KEY]: "true" }, "local"],
    [{ [OPEN_ACCOUNT_KEY]: "true", [OPEN_LOCAL_MODEL_KEY]: "true" }, "profile"],
    [{ [OPEN_ACCOUNT_KEY]: "false" }, null],
  ])("%o selects %s, once", async (stored, section) => {
    await setSettings(stored);
    expect(consumeOneShotKeys()).toBe(section);
    if (section !== null) {
      expect(getPersistentSetting(OPEN_ACCOUNT_KEY)).not.toBe("true");
      expect(getPersistentSetting(OPEN_LOCAL_MODEL_KEY)).toBe(null);
      expect(consumeOneShotKeys()).toBe(null);
    }
  });
});
