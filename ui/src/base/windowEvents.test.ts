import { afterEach, describe, expect, it } from "vitest";
import { dispatchWindowEvent, onWindowEvent, onWindowEvents } from "./windowEvents";

declare module "./windowEvents" {
  interface WindowEvents {
    "tovrane-test-payload": { value: number };
    "tovrane-test-plain": void;
  }
}

const stops: (() => void)[] = [];
afterEach(() => stops.splice(0).forEach((stop) => stop()));

describe("window events", () => {
  it("delivers the payload as the detail of a window CustomEvent, readable by plain listeners too", () => {
    const seen: unknown[] = [];
    stops.push(onWindowEvent("tovrane-test-payload", (detail) => seen.push(detail.value)));
    const raw = (event: Event) => seen.push((event as CustomEvent).detail);
    window.addEventListener("tovrane-test-payload", raw);
    dispatchWindowEvent("tovrane-test-payload", { value: 3 });
    window.removeEventListener("tovrane-test-payload", raw);
    expect(seen).toEqual([3, { value: 3 }]);
  });

  it("reads events raised by others and stops when told", () => {
    const seen: unknown[] = [];
    const stop = onWindowEvent("tovrane-test-payload", (detail) => seen.push(detail));
    window.dispatchEvent(new CustomEvent("tovrane-test-payload", { detail: { value: 1 } }));
    stop();
    dispatchWindowEvent("tovrane-test-payload", { value: 2 });
    expect(seen).toEqual([{ value: 1 }]);
  });

  it("listens on another target, and to several events with one handler", () => {
    const target = new EventTarget();
    const seen: unknown[] = [];
    stops.push(onWindowEvent("tovrane-test-plain", (detail) => seen.push(detail ?? "none"), target));
    target.dispatchEvent(new CustomEvent("tovrane-test-plain"));
    let count = 0;
    stops.push(onWindowEvents(["tovrane-test-plain", "tovrane-test-payload"], () => (count += 1)));
    dispatchWindowEvent("tovrane-test-plain");
    dispatchWindowEvent("tovrane-test-payload", { value: 0 });
    expect(seen).toEqual(["none"]);
    expect(count).toBe(2);
  });

  it("lets a listener claim a cancelable event", () => {
    stops.push(onWindowEvent("tovrane-test-plain", () => undefined));
    const claim = (event: Event) => event.preventDefault();
    window.addEventListener("tovrane-test-payload", claim);
    expect(dispatchWindowEvent("tovrane-test-payload", { value: 1 })).toBe(true);
    expect(dispatchWindowEvent("tovrane-test-payload", { value: 1 }, { cancelable: true })).toBe(false);
    window.removeEventListener("tovrane-test-payload", claim);
  });
});
