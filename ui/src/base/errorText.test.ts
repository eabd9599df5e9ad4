import { describe, expect, it } from "vitest";
import { errorText, jsonOrString } from "./errorText";

const cycle: Record<string, unknown> = {};
cycle.self = cycle;

describe("error text", () => {
  it.each<[string, unknown, string, string]>([
    ["an error", new Error("disk full"), "disk full", "disk full"],
    ["a string", "Permission denied", "Permission denied", "Permission denied"],
    ["an object", { code: 5 }, "[object Object]", '{"code":5}'],
    ["a number", 42, "42", "42"],
    ["undefined", undefined, "undefined", "undefined"],
    ["null", null, "null", "null"],
    ["a cycle", cycle, "[object Object]", "[object Object]"],
  ])("%s", (_, failure, plain, json) => {
    expect(errorText(failure)).toBe(plain);
    expect(errorText(failure, { other: jsonOrString })).toBe(json);
  });

  it("lets a caller choose the text of values that are neither errors nor strings", () => {
    expect(errorText(7, { other: () => "" })).toBe("");
    expect(errorText("kept", { other: () => "" })).toBe("kept");
  });
});
