import { describe, expect, it } from "vitest";
import { fileRequest, selectionRequest } from "./shareActions";

describe("share requests from the editor", () => {
  it("shares a trimmed selection with its language, and nothing for a blank one", () => {
    expect(selectionRequest("/p/src/app.ts", "  const a = 1;\n", "typescript")).toEqual({
      title: "Selection from app.ts",
      message: "const a = 1;",
      codeLanguage: "typescript",
    });
    expect(selectionRequest("C:\\p\\notes.txt", "x", null)?.codeLanguage).toBe("plaintext");
    expect(selectionRequest("/p/a.ts", " \n\t", "typescript")).toBeNull();
  });

  it("shares the current file by its path", () => {
    expect(fileRequest("/p/src/app.ts")).toEqual({ title: "File: app.ts", filePaths: ["/p/src/app.ts"] });
  });
});
