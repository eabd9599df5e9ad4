import { describe, expect, it } from "vitest";
import { exportFileName, newPack, newRule, readImport, refusalOf, tidyPack } from "./packEditor";
import type { UserPack } from "./packRules";

const pack = (extra: Partial<UserPack> = {}): UserPack => ({ ...newPack(5), ...extra });

describe("the completion pack editor", () => {
  it("starts a pack and a rule as the user expects", () => {
    expect(newPack(42)).toMatchObject({ id: "custom.pack.42", name: "New Completion Pack", enabled: true });
    expect(newRule(3)).toEqual({
      id: "rule-3",
      title: "Rule 3",
      linePrefixPattern: "^\\s*$",
      insertText: "",
      replace: "cursor",
    });
  });

  it.each<[string, Partial<UserPack>, string | null]>([
    ["a good pack", {}, null],
    ["no name", { name: " " }, "Pack id and name are required."],
    ["no rules", { rules: [] }, "Add at least one rule before saving."],
    [
      "a rule without pattern",
      { rules: [{ ...newRule(1), linePrefixPattern: "" }] },
      "Every rule needs an id and trigger pattern.",
    ],
    [
      "a broken pattern",
      { rules: [{ ...newRule(1), linePrefixPattern: "(" }] },
      expect.stringMatching(/^Invalid trigger pattern: /),
    ],
  ])("refuses %s", (_name, extra, expected) => expect(refusalOf(pack(extra))).toEqual(expected));

  it("tidies what it saves", () => {
    expect(
      tidyPack(
        pack({
          id: " a ",
          name: " B ",
          languageIds: ["Python", " "],
          fileExtensions: [".PY", ""],
          rules: [{ ...newRule(1), id: " r ", replace: "" }],
        }),
      ),
    ).toMatchObject({
      id: "a",
      name: "B",
      languageIds: ["python"],
      fileExtensions: ["py"],
      rules: [{ id: "r", replace: "cursor" }],
    });
  });

  it.each<[string, string, number, string]>([
    ["one pack object", JSON.stringify(pack()), 1, "Imported 1 completion pack."],
    [
      "a list",
      JSON.stringify([pack(), pack({ id: "b", enabled: false }), { id: "x" }]),
      2,
      "Imported 2 completion packs.",
    ],
    ["nothing valid", "[{}]", 0, "No valid completion packs found in that file."],
    ["broken JSON", "{", 0, expect.stringMatching(/^Import failed: /) as unknown as string],
  ])("imports %s", (_name, text, count, message) => {
    const result = readImport(text);
    expect(result.packs).toHaveLength(count);
    expect(result.message).toEqual(message);
  });

  it("keeps an imported pack disabled only when it says so", () => {
    const result = readImport(
      JSON.stringify([pack({ id: "on", enabled: undefined }), pack({ id: "off", enabled: false })]),
    );
    expect(result.packs.map((entry) => entry.enabled)).toEqual([true, false]);
  });

  it("names exported files", () => {
    expect(exportFileName("my.pack")).toBe("my.pack.tovrane-completions.json");
    expect(exportFileName("")).toBe("tovrane-completions.tovrane-completions.json");
  });
});
