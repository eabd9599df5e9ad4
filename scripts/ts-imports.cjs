// The imports of each interface file as the TypeScript compiler reads them
// (import, export-from, import type, import(), require), for the layering
// check: a regular expression misses what comments and strings can hide.
// Reads a JSON list of paths on standard input; writes
// {path: [[line, specifier, dynamic], ...]}, dynamic true for an import() call.
"use strict";
const fs = require("node:fs");
const path = require("node:path");

const ts = require(require.resolve("typescript", { paths: [path.join(__dirname, "..", "ui")] }));

/** Whether the literal starting at `quote` is the argument of import(), comments allowed between. */
function isDynamic(text, quote) {
  let before = text.slice(Math.max(0, quote - 400), quote);
  for (;;) {
    const trimmed = before.replace(/\s+$/, "").replace(/\/\*[\s\S]*?\*\/$/, "");
    if (trimmed === before) break;
    before = trimmed;
  }
  return /\bimport\s*\($/.test(before);
}

let input = "";
process.stdin.setEncoding("utf8");
process.stdin.on("data", (chunk) => {
  input += chunk;
});
process.stdin.on("end", () => {
  const answer = {};
  for (const file of JSON.parse(input)) {
    const text = fs.readFileSync(file, "utf8");
    const found = ts.preProcessFile(text, true, true).importedFiles;
    const lineStarts = ts.computeLineStarts(text);
    answer[file] = found.map((entry) => [
      ts.computeLineAndCharacterOfPosition(lineStarts, entry.pos).line + 1,
      entry.fileName,
      isDynamic(text, entry.pos),
    ]);
  }
  process.stdout.write(JSON.stringify(answer));
});
