// Functions of the interface longer than the limit, against the checked-in
// list (scripts/long-functions.txt) that may only shrink: a function that grows
// past the limit fails, and a listed one that no longer does must leave the
// list, so it cannot grow back unseen. Tests are not counted.
// `node scripts/long-functions.cjs --write` rewrites the list from the code.
"use strict";
const fs = require("node:fs");
const path = require("node:path");

const root = path.join(__dirname, "..");
const ts = require(require.resolve("typescript", { paths: [path.join(root, "ui")] }));

const LIMIT = 200;
const LIST = path.join(__dirname, "long-functions.txt");

function sourceFiles(folder) {
  const found = [];
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) found.push(...sourceFiles(full));
    else if (/\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) && !entry.name.endsWith(".d.ts"))
      found.push(full);
  }
  return found;
}

/** The name a reader finds the function by: its own, or the variable, property or class member holding it. */
function nameOf(node) {
  if (node.name && ts.isIdentifier(node.name)) return node.name.text;
  if (node.name) return node.name.getText();
  const parent = node.parent;
  if (
    parent &&
    (ts.isVariableDeclaration(parent) || ts.isPropertyAssignment(parent) || ts.isPropertyDeclaration(parent))
  )
    return parent.name.getText();
  if (parent && ts.isCallExpression(parent)) {
    const holder = parent.parent;
    if (holder && ts.isVariableDeclaration(holder)) return holder.name.getText();
    return `${parent.expression.getText().slice(0, 40)}(…)`;
  }
  return "(anonymous)";
}

function longFunctions() {
  const found = new Map();
  for (const file of sourceFiles(path.join(root, "ui", "src"))) {
    const text = fs.readFileSync(file, "utf8");
    const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true);
    const relative = path.relative(root, file).split(path.sep).join("/");
    const visit = (node) => {
      if (ts.isFunctionLike(node) && node.body) {
        const first = source.getLineAndCharacterOfPosition(node.getStart(source)).line;
        const last = source.getLineAndCharacterOfPosition(node.getEnd()).line;
        const lines = last - first + 1;
        if (lines > LIMIT) {
          let key = `${relative} ${nameOf(node)}`;
          for (let copy = 2; found.has(key); copy += 1) key = `${relative} ${nameOf(node)}#${copy}`;
          found.set(key, lines);
        }
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
  }
  return found;
}

const found = longFunctions();
// Each listed line is "file name length"; the length is the most the function may have.
const listed = new Map(
  fs.existsSync(LIST)
    ? fs
        .readFileSync(LIST, "utf8")
        .split("\n")
        .map((line) => line.trim())
        .filter((line) => line && !line.startsWith("#"))
        .map((line) => {
          const match = /^(.*)\s+(\d+)$/.exec(line);
          return match ? [match[1], Number(match[2])] : [line, 0];
        })
    : [],
);
const problems = [];
for (const [key, lines] of found) {
  if (!listed.has(key)) problems.push(`${key}: ${lines} lines (over ${LIMIT}); split it into named steps`);
  else if (lines > listed.get(key))
    problems.push(`${key}: ${lines} lines, grown from ${listed.get(key)}; move the new work into named steps`);
}
const shrunk = [...found].filter(([key, lines]) => listed.has(key) && lines < listed.get(key));
for (const key of listed.keys())
  if (!found.has(key))
    problems.push(`${key}: no longer over ${LIMIT} lines; remove it from scripts/long-functions.txt`);
if (process.argv.includes("--write")) {
  // Only a list that shrinks is written: growth is never recorded.
  const growth = problems.filter((problem) => !problem.includes("no longer over"));
  if (growth.length > 0) {
    for (const problem of growth) console.error(`long functions: ${problem}`);
    process.exit(1);
  }
  const lines = [...found].map(([key, count]) => `${key} ${count}`).sort((a, b) => a.localeCompare(b));
  fs.writeFileSync(
    LIST,
    `# Functions of ui/src over ${LIMIT} lines: file, name and the length each may not exceed; the list may only shrink.\n${lines.join("\n")}\n`,
  );
  process.exit(0);
}
for (const [key, lines] of shrunk)
  problems.push(`${key}: shrank to ${lines} lines; record it with node scripts/long-functions.cjs --write`);
for (const problem of problems) console.error(`long functions: ${problem}`);
process.exit(problems.length > 0 ? 1 : 0);
