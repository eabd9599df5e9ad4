import { describe, expect, it } from "vitest";
import { createSeam } from "./seam";

describe("seam", () => {
  it("holds the lent door; taking back a replaced door leaves the newer one", () => {
    const seam = createSeam<{ name: string }>();
    let changes = 0;
    seam.subscribe(() => (changes += 1));
    expect(seam.get()).toBeNull();
    const first = { name: "first" };
    const second = { name: "second" };
    const takeBackFirst = seam.provide(first);
    seam.provide(first);
    expect(changes).toBe(1);
    const takeBackSecond = seam.provide(second);
    takeBackFirst();
    expect(seam.get()).toBe(second);
    takeBackSecond();
    takeBackSecond();
    expect(seam.get()).toBeNull();
    expect(changes).toBe(3);
  });
});
