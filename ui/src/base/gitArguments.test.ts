import { describe, expect, it } from "vitest";
import { guardedGitArguments } from "./gitArguments";

const GUARD = ["-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "-c", "safe.bareRepository=explicit"];

describe("guardedGitArguments", () => {
  it.each([
    [
      ["status", "--porcelain"],
      [...GUARD, "status", "--porcelain"],
    ],
    [
      ["add", "--", "a.txt"],
      [...GUARD, "add", "--", "a.txt"],
    ],
    [
      ["commit", "-m", "x"],
      [...GUARD, "commit", "-m", "x"],
    ],
    [
      ["diff", "--cached", "--", "-x"],
      [...GUARD, "diff", "--no-ext-diff", "--no-textconv", "--cached", "--", "-x"],
    ],
    [
      ["show", "HEAD:a"],
      [...GUARD, "show", "--no-ext-diff", "--no-textconv", "HEAD:a"],
    ],
    [
      ["--literal-pathspecs", "diff", "--", "a"],
      [...GUARD, "--literal-pathspecs", "diff", "--no-ext-diff", "--no-textconv", "--", "a"],
    ],
    [
      ["-c", "core.editor=true", "merge", "--continue"],
      [...GUARD, "-c", "core.editor=true", "merge", "--continue"],
    ],
    [
      ["--no-pager", "log"],
      [...GUARD, "--no-pager", "log", "--no-ext-diff", "--no-textconv"],
    ],
    [
      ["blame", "--line-porcelain", "--", "f"],
      [...GUARD, "blame", "--no-ext-diff", "--no-textconv", "--line-porcelain", "--", "f"],
    ],
    [
      ["-c", "diff", "status"],
      [...GUARD, "-c", "diff", "status"],
    ],
  ])("%j runs as %j", (args, expected) => {
    expect(guardedGitArguments(args)).toEqual(expected);
  });
});
