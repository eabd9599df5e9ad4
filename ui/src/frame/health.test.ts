import { describe, expect, it } from "vitest";
import { createConsoleMirror, createGapWatch } from "./health";

describe("console mirror", () => {
  it("forwards a burst of one repeated error once, and at most 8 lines a second", () => {
    let now = 0;
    const forwarded: string[] = [];
    const mirror = createConsoleMirror(
      (_level, text) => forwarded.push(text),
      () => now,
    );
    for (let index = 0; index < 20; index += 1) mirror("error", ["same failure"]);
    expect(forwarded).toEqual(["same failure"]);
    now = 5_000;
    for (let index = 0; index < 20; index += 1) mirror("error", [`failure ${index}`]);
    expect(forwarded).toHaveLength(9);
  });
  it("joins arguments, names errors, redacts and cuts at 4,000 characters", () => {
    const forwarded: string[] = [];
    const mirror = createConsoleMirror(
      (_level, text) => forwarded.push(text),
      () => 0,
    );
    mirror("warn", ["Uncaught", new TypeError("bad"), { a: 1 }, "/home/ana/x/y.ts", "42"]);
    mirror("info", ["x".repeat(5000)]);
    mirror("info", ["   "]);
    expect(forwarded[0]).toBe("Uncaught TypeError: bad [object Object] [redacted local path] 42");
    expect(forwarded[1]).toHaveLength(4000);
    expect(forwarded).toHaveLength(2);
  });
});

describe("timer gaps", () => {
  it("reports one gap per episode and re-arms after an on-time tick", () => {
    const gaps: number[] = [];
    const tick = createGapWatch((gap) => gaps.push(gap), 0);
    tick(1000);
    tick(7000);
    tick(13000);
    tick(14000);
    tick(20000);
    expect(gaps).toEqual([6000, 6000]);
  });
});
