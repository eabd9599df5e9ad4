// Test support: the text of a back-end source file, for tests that hold the
// page's copy of a back-end table to the original.

import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const NATIVE = path.join(path.dirname(fileURLToPath(import.meta.url)), "../../../native");

export function readNativeSource(name) {
  return readFileSync(path.join(NATIVE, name), "utf8");
}
