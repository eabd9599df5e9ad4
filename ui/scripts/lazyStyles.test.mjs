// @vitest-environment node
// A part drawn by a module must find its style rules loaded with it. Modules
// load in chunks: the entry, and one per dynamic import, which brings its
// static imports and their style sheets. A class rule that lives in a sheet
// of another lazy chunk leaves the part unstyled until that chunk happens to
// load (a folder drop overlay styled by the clone dialog's sheet, say).
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { expect, it } from "vitest";

const source = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "src");
const ENTRY = path.join(source, "app", "main.tsx");

function filesUnder(folder) {
  return readdirSync(folder).flatMap((name) => {
    const full = path.join(folder, name);
    return statSync(full).isDirectory() ? filesUnder(full) : [full];
  });
}

function resolve(from, specifier) {
  if (!specifier.startsWith(".")) return null;
  const base = path.resolve(path.dirname(from), specifier);
  for (const candidate of [
    base,
    `${base}.ts`,
    `${base}.tsx`,
    path.join(base, "index.ts"),
    path.join(base, "index.tsx"),
  ])
    if (existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  return null;
}

// The imports as the layering check reads them (the TypeScript compiler's
// own pre-pass); a type-only import brings nothing when the page runs.
const sourceFiles = filesUnder(source).filter((file) => /\.tsx?$/.test(file) && !/\.test\.tsx?$/.test(file));
const importsOf = JSON.parse(
  execFileSync("node", [path.join(source, "..", "..", "scripts", "ts-imports.cjs")], {
    input: JSON.stringify(sourceFiles),
    maxBuffer: 64 * 1024 * 1024,
  }),
);

/** Whether the statement that names a module on line `at` (from 0) imports types alone. */
function typeOnly(lines, at) {
  let start = at;
  while (start > 0 && !/^\s*(import|export)\b/.test(lines[start])) start -= 1;
  return /^\s*(import|export)\s+type\b/.test(lines[start]);
}

const modules = new Map();
for (const file of sourceFiles) {
  const text = readFileSync(file, "utf8");
  const lines = text.split("\n");
  const statics = [];
  const dynamics = [];
  for (const [line, specifier, dynamic] of importsOf[file]) {
    const target = resolve(file, specifier);
    if (!target) continue;
    if (dynamic) dynamics.push(target);
    else if (!typeOnly(lines, line - 1)) statics.push(target);
  }
  const classes = new Set();
  for (const [, expression] of text.matchAll(/className=(\{[^}]*\}|"[^"]*")/g))
    for (const [, literal] of expression.matchAll(/["'`]([^"'`]*)["'`]/g))
      for (const name of literal.replace(/\$\{[^}]*\}/g, " ").split(/\s+/)) if (name) classes.add(name);
  modules.set(file, { statics, dynamics, classes });
}

// The sheets whose rules style a class itself: it leads a selector. A class
// styled only under another (".room .link") or beside one (".row.active")
// depends on that one, which brings its own sheet.
const styledBy = new Map();
for (const sheet of filesUnder(source).filter((file) => file.endsWith(".css"))) {
  const css = readFileSync(sheet, "utf8").replace(/\/\*[\s\S]*?\*\//g, "");
  for (const [, selectors] of css.matchAll(/([^{}]+)\{/g))
    for (const selector of selectors.split(",")) {
      const name = /^\.([\w-]+)/.exec(selector.trim())?.[1];
      if (name) styledBy.set(name, (styledBy.get(name) ?? new Set()).add(sheet));
    }
}

function closure(root) {
  const seen = new Set();
  const visit = (file) => {
    if (seen.has(file)) return;
    seen.add(file);
    if (file.endsWith(".css")) return;
    modules.get(file)?.statics.forEach(visit);
  };
  visit(root);
  return seen;
}

const roots = new Map([[ENTRY, closure(ENTRY)]]);
for (const { dynamics } of modules.values()) for (const target of dynamics) roots.set(target, closure(target));

// A chunk's sheets, and those of every chunk that must have loaded before it:
// the entry's, and those common to each chunk that imports it.
const loadedSheets = new Map();
function sheetsWith(root, visiting = new Set()) {
  if (loadedSheets.has(root)) return loadedSheets.get(root);
  const own = new Set([...roots.get(root)].filter((file) => file.endsWith(".css")));
  if (root === ENTRY) {
    loadedSheets.set(root, own);
    return own;
  }
  visiting.add(root);
  const importers = [...roots.keys()].filter(
    (other) => !visiting.has(other) && [...roots.get(other)].some((file) => modules.get(file)?.dynamics.includes(root)),
  );
  const before = importers
    .map((importer) => sheetsWith(importer, visiting))
    .reduce((common, sheets) => (common ? new Set([...common].filter((sheet) => sheets.has(sheet))) : sheets), null);
  visiting.delete(root);
  const all = new Set([...own, ...(before ?? sheetsWith(ENTRY))]);
  if (visiting.size === 0) loadedSheets.set(root, all);
  return all;
}

it("styles each part with the sheets that load with its module", () => {
  const problems = new Set();
  for (const [root, members] of roots) {
    const sheets = sheetsWith(root);
    for (const file of members) {
      for (const name of modules.get(file)?.classes ?? []) {
        const styling = styledBy.get(name);
        if (!styling || [...styling].some((sheet) => sheets.has(sheet))) continue;
        const where = [...styling].map((sheet) => path.relative(source, sheet)).join(", ");
        problems.add(`${path.relative(source, file)} draws .${name}, styled only in ${where}`);
      }
    }
  }
  expect([...problems].sort()).toEqual([]);
});
