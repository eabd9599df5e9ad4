import { describe, expect, it } from "vitest";
import { projectDataFolderName, projectPathHash } from "./projectData";

function referenceHash(text: string): string {
  // The same rule written with explicit 32-bit arithmetic.
  let hash = 5381n;
  const wrap = (value: bigint) => BigInt.asIntN(32, value);
  for (const unit of Array.from({ length: text.length }, (_, index) => text.charCodeAt(index))) {
    hash = wrap(wrap(wrap(hash << 5n) + hash) ^ BigInt(unit));
  }
  return BigInt.asUintN(32, hash).toString(36);
}

describe("project-data folder names", () => {
  it.each([
    ["C:\\Users\\me\\My Project\\", "My-Project"],
    ["/home/me/src/tovrane", "tovrane"],
    ["/", "workspace"],
    ["", "workspace"],
    ["/home/me/проект", "------"],
    [`/x/${"a".repeat(60)}`, "a".repeat(48)],
  ])("%s is named after %s", (project, base) => {
    const normalised = project.replace(/\\/g, "/").replace(/\/+$/, "");
    expect(projectDataFolderName(project)).toBe(`${base}-${referenceHash(normalised)}`);
  });

  it("hashes like the 32-bit rule, also for long and non-ASCII paths", () => {
    for (const text of ["", "a", "C:/Users/me/project", "/home/\u{1F600}/x".repeat(40)]) {
      expect(projectPathHash(text)).toBe(referenceHash(text));
    }
    expect(projectPathHash("")).toBe((5381).toString(36));
  });
});
