import { describe, expect, it } from "vitest";
import { compareSiblings, projectDisplayName, sortSiblings } from "./paths";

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

  it("sorts siblings stably, whether they come in order or not", () => {
    const node = (name: string, is_dir = false) => ({ path: `/p/${name}`, name, is_dir });
    const cases = [
      // In order already, with a tie of letter case kept as it came.
      [[node("a", true), node("Z", true), node("B.txt"), node("b.txt"), node("c")], "a Z B.txt b.txt c"],
      [[node("b.txt"), node("B.txt"), node("a", true)], "a b.txt B.txt"],
      // A file before a folder, and two names out of order after an ordered run.
      [[node("x"), node("y", true)], "y x"],
      [[node("a"), node("b"), node("d"), node("c")], "a b c d"],
      [[], ""],
    ] as const;
    for (const [nodes, order] of cases) {
      const sorted = sortSiblings(nodes);
      expect(sorted.map((entry) => entry.name).join(" ")).toBe(order);
      expect(sorted).not.toBe(nodes);
    }
  });
});
