import { describe, expect, it, vi } from "vitest";
import { ruleContext, suggestFromPacks, type UserPack } from "./packRules";

/** The suggestion with the cursor at the end of the last line of `text`. */
function suggest(text: string, languageId: string, fileName: string, packs: UserPack[] = []) {
  const lines = text.split("\n");
  const line = lines.length;
  return suggestFromPacks(ruleContext(lines, line, lines[line - 1]!.length + 1, languageId, fileName), packs);
}

describe("built-in completion packs", () => {
  it.each<[string, string, string, string, string | null]>([
    ["python head without its colon", "def run(self)", "python", "a.py", ":"],
    ["python head with its colon", "    def run(self):", "python", "a.py", "\n        "],
    ["unclosed br", "<p>one<br", "html", "a.html", " />"],
    ["unclosed div", "  <div", "html", "a.html", "></div>"],
    ["class= before close-tag", "<div class=", "html", "a.html", '""'],
    ["json value", '  "name":', "json", "a.json", ' ""'],
    ["json comma", '  "name": "x"', "json", "a.json", ","],
    ["css property", "  display:", "css", "a.css", " flex;"],
    ["script if block", "  if (ready)", "typescript", "a.ts", " {\n    \n  }"],
    [
      "map in a React file through the extension",
      "items.map(",
      "typescript",
      "a.tsx",
      "(item) => (\n  <div key={item.id}>\n    \n  </div>\n)",
    ],
    ["map elsewhere", "items.map(", "typescript", "a.ts", "(item) => "],
    ["go package", "package", "go", "main.go", " main"],
    ["rust match", "    match value", "rust", "a.rs", " {\n      _ => ,\n    }"],
    ["nothing for plain text", "hello", "plaintext", "a.txt", null],
  ])("%s", (_name, text, language, file, expected) =>
    expect(suggest(text, language, file)?.insertText ?? null).toBe(expected),
  );

  it("suggests the component for rfc in a .tsx file, replacing the typed word", () => {
    expect(suggest("rfc", "typescript", "View.tsx")).toEqual({
      insertText: "export function Component() {\n  return (\n    <div>\n      \n    </div>\n  );\n}",
      currentWord: "rfc",
    });
  });

  it("suggests nothing with text after the cursor", () => {
    const context = ruleContext(["def run(self) x"], 1, 14, "python", "a.py");
    expect(suggestFromPacks(context, [])).toBeNull();
  });
});

describe("the user's packs", () => {
  const pack = (extra: Partial<UserPack> = {}): UserPack => ({
    id: "mine",
    name: "Mine",
    languageIds: ["*"],
    rules: [
      {
        id: "todo",
        linePrefixPattern: "^\\s*todo$",
        flags: "gi",
        insertText: ": ${currentWord} at ${indent}|",
        replace: "currentWord",
      },
    ],
    ...extra,
  });

  it("apply to every file with '*', before the built-in packs, with placeholders filled", () => {
    expect(suggest("  TODO", "python", "a.py", [pack()])).toEqual({ insertText: ": TODO at   |", currentWord: "TODO" });
  });

  it.each<[string, Partial<UserPack>]>([
    ["disabled", { enabled: false }],
    ["without a name", { name: "" }],
    ["with rules that are not a list", { rules: "x" as unknown as UserPack["rules"] }],
    ["with a broken pattern", { rules: [{ id: "bad", linePrefixPattern: "(", insertText: "x" }] }],
  ])("are skipped when %s", (_name, extra) =>
    expect(suggest("  todo", "plaintext", "a.txt", [pack(extra)])).toBeNull(),
  );

  it("log a rule that throws and go on", () => {
    const warn = vi.fn();
    const broken = {
      ...pack(),
      rules: [
        {
          id: "boom",
          linePrefixPattern: "x",
          get insertText(): string {
            throw new Error("no");
          },
        },
      ],
    };
    const context = ruleContext(["x"], 1, 2, "plaintext", "a.txt");
    expect(suggestFromPacks(context, [broken as UserPack], warn)).toBeNull();
    expect(warn).toHaveBeenCalledWith("[Completions] Rule failed: mine/boom");
  });
});
