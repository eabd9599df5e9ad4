import { afterEach, describe, expect, it } from "vitest";
import { holdKeysFor, releaseHeldKeys, takeHeldKeys } from "./heldKeys";

const FILE = "/project/made.txt";

function press(key: string) {
  const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
  (document.activeElement ?? document.body).dispatchEvent(event);
  return event.defaultPrevented;
}

afterEach(() => {
  releaseHeldKeys();
  document.body.replaceChildren();
});

describe("keys held for a file that is opening", () => {
  it("keeps what is typed for the file's editor", () => {
    holdKeysFor(FILE);
    expect([press("h"), press("i"), press("Enter")]).toEqual([true, true, true]);
    expect(takeHeldKeys(FILE)).toBe("hi\n");
    // Taken: the keys are the page's again.
    expect(press("x")).toBe(false);
  });

  it("goes on when the same file is asked for again, and starts anew for another", () => {
    holdKeysFor(FILE);
    press("a");
    // A review's last decision, then the owner's settling: one hold throughout.
    holdKeysFor(FILE);
    press("b");
    expect(takeHeldKeys(FILE)).toBe("ab");
    holdKeysFor(FILE);
    press("c");
    holdKeysFor("/project/other.txt");
    expect(takeHeldKeys(FILE)).toBe("");
  });

  it.each([
    ["a name box", true, '<input aria-label="Folder name">'],
    ["a text area", true, "<textarea></textarea>"],
    ["the editor's own field", false, '<div data-key-owner="editor"><textarea></textarea></div>'],
    ["a button", false, "<button>Go</button>"],
  ])("the focus going into %s ends the hold: %s", (_, ends, html) => {
    document.body.innerHTML = html;
    holdKeysFor(FILE);
    press("a");
    const field = document.body.querySelector<HTMLElement>("input, textarea, button")!;
    field.focus();
    if (ends) {
      // What was held goes into the field, and the next keys are left to it.
      expect((field as HTMLInputElement).value).toBe("a");
      expect(press("b")).toBe(false);
      expect(takeHeldKeys(FILE)).toBe("");
    } else {
      expect(press("b")).toBe(true);
      expect(takeHeldKeys(FILE)).toBe("ab");
    }
  });
});
