import { describe, expect, it } from "vitest";
import { asRecord, isRecord, recordOrNull, stringOr } from "./records";

describe("record readers", () => {
  it.each<[string, unknown, boolean]>([
    ["an object", { a: 1 }, true],
    ["an empty object", {}, true],
    ["null", null, false],
    ["an array", [1], false],
    ["a string", "x", false],
    ["undefined", undefined, false],
    ["a number", 3, false],
  ])("%s is a record: %s", (_, value, record) => {
    expect(isRecord(value)).toBe(record);
    expect(asRecord(value)).toEqual(record ? value : {});
    expect(recordOrNull(value)).toBe(record ? value : null);
  });

  it("reads strings with a fallback", () => {
    expect(stringOr("a")).toBe("a");
    expect(stringOr(1)).toBeUndefined();
    expect(stringOr(null, "")).toBe("");
  });
});
