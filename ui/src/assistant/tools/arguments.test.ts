import { describe, expect, it } from "vitest";

import { firstStringArgument, type ToolArguments } from "./arguments";

// What a model sends: any names, any values.
type Sent = Record<string, unknown>;

describe("tool arguments", () => {
  it.each<[Sent, string | undefined]>([
    [{ target: "a", old_string: "b" }, "a"],
    [{ old_string: "b", old_text: "c" }, "b"],
    [{ target: 4, old_text: "c" }, "c"],
    [{ target: null }, undefined],
  ])("reads the declared name before its other spellings: %j", (sent, expected) => {
    const args: ToolArguments<"replace_in_file"> = sent;
    expect(firstStringArgument(args, "target", "old_string", "old_text")).toBe(expected);
  });

  it("names only the parameters a tool declares", () => {
    const args: ToolArguments<"read_file"> = { path: "a.ts", startLine: 2 };
    // @ts-expect-error read_file declares no "file" parameter
    expect(args.file).toBeUndefined();
    // @ts-expect-error the declared name is the only one a handler can ask for
    expect(firstStringArgument(args, "filePath")).toBeUndefined();
    expect(firstStringArgument(args, "path")).toBe("a.ts");
  });
});
