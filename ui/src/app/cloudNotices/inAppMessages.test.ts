import { beforeEach, describe, expect, it } from "vitest";
import { addClosed, readClosed, readInAppMessage } from "./inAppMessages";

beforeEach(() => localStorage.clear());

describe("in-app messages", () => {
  const base = { id: "m1", title: "Hello", body: "Body" };

  it.each<[string, object, object | null]>([
    ["without a text body", { body: 7 }, null],
    ["plain", {}, { tone: "info", action: null, dismissible: true, image: null }],
    [
      "an http link loses its action and stays dismissible",
      { action: { label: "Open", url: "http://x.test" }, dismissible: false },
      { action: null, dismissible: true },
    ],
    [
      "an https link that may not be dismissed",
      {
        action: { label: "  Read the notes about this release now please  ", url: "https://x.test" },
        dismissible: false,
      },
      { action: { label: "Read the notes about this release now pl", url: "https://x.test" }, dismissible: false },
    ],
    [
      "a known route",
      { action: { label: "Settings", route: "settings/account" } },
      { action: { label: "Settings", route: "settings/account" } },
    ],
    ["an unknown route", { action: { label: "Go", route: "../../etc" } }, { action: null }],
    ["an action without a label", { action: { label: " ", route: "guide" } }, { action: null }],
    ["an unknown tone", { tone: "loud" }, { tone: "info" }],
    [
      "the service's own image path",
      { image: { src: "/api/in-app-messages/images/0123abcd-0123-4567-89ab-0123456789ab.png", alt: "A" } },
      { image: { src: "/api/in-app-messages/images/0123abcd-0123-4567-89ab-0123456789ab.png", alt: "A" } },
    ],
    ["another path", { image: { src: "/api/other/x.png" } }, { image: null }],
  ])("%s", (_name, change, expected) => {
    const message = readInAppMessage({ ...base, ...change });
    if (expected === null) expect(message).toBeNull();
    else expect(message).toMatchObject(expected);
  });

  it("cuts texts and keeps the last 50 closed ids", () => {
    const message = readInAppMessage({ id: "m", title: "t".repeat(200), body: "b".repeat(5000) })!;
    expect([message.title.length, message.body.length]).toEqual([120, 4000]);
    for (let index = 0; index < 55; index += 1) addClosed(`m${index}`);
    addClosed("m10");
    expect(readClosed()).toHaveLength(50);
    expect(readClosed().at(-1)).toBe("m10");
  });
});
