import { afterEach, describe, expect, it } from "vitest";
import { getPersistentSetting } from "../../frame/settings";
import { clearSettings, setSettings } from "../../testing/settings";
import { acceptsAvatar, AVATAR_MAX_BYTES, storeAvatar } from "./ProfileMenu";
import { AVATAR_KEY } from "./ProfileSection";

afterEach(clearSettings);

describe("the local photo", () => {
  it.each([
    ["image/png", AVATAR_MAX_BYTES, true],
    ["image/jpeg", 1, true],
    ["image/webp", AVATAR_MAX_BYTES + 1, false],
    ["text/plain", 10, false],
    ["", 10, false],
    ["application/pdf", 10, false],
  ])("a file of type %j and %i bytes is taken: %s", (type, size, taken) => {
    expect(acceptsAvatar({ type, size })).toBe(taken);
  });

  it("stores an image as a data URL and ignores what it does not take", async () => {
    await setSettings({ [AVATAR_KEY]: "data:image/png;base64,b2xk" });
    expect(await storeAvatar(new File(["notes"], "notes.txt", { type: "text/plain" }))).toBe(false);
    expect(getPersistentSetting(AVATAR_KEY)).toBe("data:image/png;base64,b2xk");
    expect(await storeAvatar(new File([new Uint8Array([1, 2, 3])], "me.png", { type: "image/png" }))).toBe(true);
    expect(getPersistentSetting(AVATAR_KEY)).toBe("data:image/png;base64,AQID");
  });
});
