import { afterEach, describe, expect, it } from "vitest";
import { guardFileDrops } from "./fileDropGuard";

function drag(type: "dragover" | "drop", types: string[]) {
  const event = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(event, "dataTransfer", { value: { types } });
  return event;
}

let stop: () => void = () => undefined;
afterEach(() => stop());

describe("file drops on the page", () => {
  it.each([
    ["dragover", ["Files"], true],
    ["drop", ["Files", "text/uri-list"], true],
    // Text and the page's own drags keep the browser's handling (a text box takes dropped words).
    ["drop", ["text/plain"], false],
    ["dragover", [], false],
  ] as const)("a %s carrying %j is cancelled: %s", (type, types, cancelled) => {
    stop = guardFileDrops();
    const element = document.createElement("div");
    document.body.append(element);
    const event = drag(type, [...types]);
    element.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(cancelled);
    element.remove();
  });
});
