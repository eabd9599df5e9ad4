import { describe, expect, it } from "vitest";
import { createEmitter, createStore } from "./store";

describe("emitter and store", () => {
  it("calls each listener once per change in order, from a copy of the list", () => {
    const emitter = createEmitter<number>();
    const calls: string[] = [];
    let stopSecond = () => {};
    emitter.subscribe((value) => {
      calls.push(`first ${value}`);
      stopSecond();
      emitter.subscribe((late) => calls.push(`late ${late}`));
    });
    stopSecond = emitter.subscribe((value) => calls.push(`second ${value}`));
    emitter.emit(1);
    expect(calls).toEqual(["first 1", "second 1"]);
    expect(emitter.size).toBe(2);
  });

  it("stops calling a listener once it unsubscribes, and twice is harmless", () => {
    const emitter = createEmitter();
    let count = 0;
    const stop = emitter.subscribe(() => (count += 1));
    emitter.emit();
    stop();
    stop();
    emitter.emit();
    expect(count).toBe(1);
    expect(emitter.size).toBe(0);
    emitter.subscribe(() => (count += 1));
    emitter.clear();
    emitter.emit();
    expect(count).toBe(1);
  });

  it.each<[string, (store: ReturnType<typeof createStore<{ n: number } | number>>) => void, number, unknown]>([
    ["a new value", (store) => store.set(2), 1, 2],
    ["the same value", (store) => store.set(1), 0, 1],
    ["an update", (store) => store.update((value) => (value as number) + 5), 1, 6],
    ["NaN twice", (store) => (store.set(Number.NaN), store.set(Number.NaN)), 1, Number.NaN],
  ])("a store notifies on %s only when the value changes", (_, change, notices, snapshot) => {
    const store = createStore<{ n: number } | number>(1);
    let count = 0;
    store.subscribe(() => (count += 1));
    change(store);
    expect(count).toBe(notices);
    expect(store.getSnapshot()).toEqual(snapshot);
  });
});
