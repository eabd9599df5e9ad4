import { beforeEach, describe, expect, it } from "vitest";
import { getPersistentSetting, removePersistentSetting, setPersistentSetting } from "../frame/settings";
import { INTRO_KEY, shouldOfferIntro } from "./ThemeIntro";
import { applyStartupTheme, currentThemeId } from "../frame/themes";

beforeEach(async () => {
  await removePersistentSetting(INTRO_KEY);
  await removePersistentSetting("tovrane-app-theme");
});

describe("theme introduction", () => {
  it("is offered once to a user of another theme", async () => {
    await setPersistentSetting("tovrane-app-theme", "rose");
    expect(shouldOfferIntro()).toBe(true);
    await setPersistentSetting(INTRO_KEY, "shown");
    expect(shouldOfferIntro()).toBe(false);
  });

  it("is skipped, and recorded as shown, for a Lavender user", async () => {
    await setPersistentSetting("tovrane-app-theme", "lavender-light");
    expect(shouldOfferIntro()).toBe(false);
    expect(getPersistentSetting(INTRO_KEY)).toBe("shown");
  });
});

describe("start-up theme", () => {
  it("treats an unknown id as lavender, and stores dark for an existing installation with none stored", async () => {
    await setPersistentSetting("tovrane-app-theme", "neon");
    expect(currentThemeId()).toBe("lavender");
    await removePersistentSetting("tovrane-app-theme");
    expect(applyStartupTheme()).toBe("dark");
    expect(document.documentElement.dataset.tone).toBe("dark");
    expect(getPersistentSetting("tovrane-app-theme")).toBe("dark");
  });
});
