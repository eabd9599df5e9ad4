import { expect, it } from "vitest";
import { fileKind } from "./fileIcons";

it.each([
  ["main.ts", "code"],
  ["App.TSX", "code"],
  ["package.json", "json"],
  ["package-lock.json", "lock"],
  ["README.md", "text"],
  ["README", "text"],
  ["logo.svg", "image"],
  [".env", "config"],
  [".gitignore", "config"],
  ["Dockerfile", "config"],
  ["archive.tar.gz", "archive"],
  ["Cargo.lock", "lock"],
  ["build.sh", "shell"],
  ["data.csv", "table"],
  ["notes", "other"],
  ["weird.", "other"],
  ["file.unknownext", "other"],
])("%s is %s", (name, kind) => {
  expect(fileKind(name)).toBe(kind);
});
