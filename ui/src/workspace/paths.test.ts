import { describe, expect, it } from "vitest";
import { compareSiblings, projectDisplayName } from "./paths";

describe("explorer paths", () => {
  it("names the project by its last segment", () => {
    expect(projectDisplayName("/home/me/proj/")).toBe("proj");
    expect(projectDisplayName("")).toBe("Workspace");
  });

  it("orders folders first, then names without letter case", () => {
    const nodes = [
      { path: "/p/b.txt", name: "b.txt", is_dir: false },
      { path: "/p/Z", name: "Z", is_dir: true },
      { path: "/p/A.txt", name: "A.txt", is_dir: false },
      { path: "/p/a", name: "a", is_dir: true },
    ];
    expect(nodes.sort(compareSiblings).map((node) => node.name)).toEqual(["a", "Z", "A.txt", "b.txt"]);
  });
});
