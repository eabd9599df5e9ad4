// Related code for completions: declaration outlines of other files, the
// modules the current file imports, and the ranked, budgeted collection the
// inline-completion feature hands to getCompletion as `relatedCode`.

import type { RelatedCodeEntry } from "../models/types";

const DECLARATION =
  /^ {0,4}(?:(?:export|default|declare|abstract|async|pub(?:\([^)]*\))?)\s+)*(?:function\*?|class|interface|type|enum|def|fn|struct|trait|impl|func|module|namespace)\s+[A-Za-z_$][\w$]*/;
const TOP_LEVEL_BINDING = /^(?:export\s+)?(?:const|let|var)\s+[A-Za-z_$][\w$]*/;
const METHOD =
  /^ {2,4}(?:(?:public|private|protected|static|readonly|async|get|set|override)\s+)*[A-Za-z_$][\w$]*\s*(?:<[^>]*>)?\s*\([^)]*\)?\s*(?::\s*[^{]+)?\s*\{?\s*$/;
const CONTROL = /^\s*(?:if|for|while|switch|catch|return|else)\b/;

function balanced(text: string): boolean {
  let depth = 0;
  for (const char of text) {
    if (char === "(") depth += 1;
    else if (char === ")") depth -= 1;
  }
  return depth <= 0;
}

function shorten(line: string): string {
  let text = line.replace(/\s*\{\s*$/, "").replace(/,\s*\)/g, ")");
  const binding = /^((?:export\s+)?(?:const|let|var)\s+[A-Za-z_$][\w$]*(?:\s*:[^=]+)?)\s*=\s*(.*)$/.exec(text);
  if (binding && binding[2]!.length >= 40) {
    const arrow = /^((?:async\s+)?\([^)]*\)\s*(?::\s*[^=]+)?=>)/.exec(binding[2]!);
    text = arrow ? `${binding[1]} = ${arrow[1]} …` : `${binding[1]} = …`;
  }
  return text;
}

/** Declaration lines of a text, within `limit` characters. */
export function outlineOf(text: string, limit = 700): string {
  const lines = text.split(/\r?\n/);
  const kept: string[] = [];
  let total = 0;
  for (let index = 0; index < lines.length; index += 1) {
    const line = lines[index]!;
    if (CONTROL.test(line)) continue;
    if (!DECLARATION.test(line) && !TOP_LEVEL_BINDING.test(line) && !METHOD.test(line)) continue;
    let declaration = line.trimEnd();
    for (let extra = 1; extra <= 8 && !balanced(declaration) && index + extra < lines.length; extra += 1) {
      const next = lines[index + extra]!.trim();
      declaration += declaration.endsWith("(") || next.startsWith(")") ? next : ` ${next}`;
    }
    const shown = shorten(declaration);
    if (total + shown.length + 1 > limit) break;
    total += shown.length + 1;
    kept.push(shown);
  }
  return kept.join("\n");
}

const ASSET = /\.(?:css|scss|sass|less|png|jpe?g|gif|svg|webp|ico|json|md|txt|html?|wasm)$/i;

function folderOf(path: string): string {
  const index = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return index < 0 ? "" : path.slice(0, index);
}

function resolvePath(folder: string, relative: string): string {
  const parts = folder.split(/[\\/]/);
  for (const part of relative.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  return parts.join("/");
}

/** Absolute module paths (no extension) that the file imports relatively. */
export function importedModules(text: string, filePath: string): string[] {
  const source = text.slice(0, 20000);
  const folder = folderOf(filePath);
  const found = new Set<string>();
  const javascript = /(?:from\s+|import\s*\(\s*|require\s*\(\s*|import\s+)['"]([^'"]+)['"]/g;
  for (const match of source.matchAll(javascript)) {
    const reference = match[1]!;
    if (reference.startsWith(".") && !ASSET.test(reference))
      found.add(resolvePath(folder, reference).replace(/\.(?:[cm]?[jt]sx?)$/, ""));
  }
  for (const match of source.matchAll(/^\s*from\s+(\.+)([\w.]*)\s+import\b/gm)) {
    const dots = match[1]!.length;
    let base = folder;
    for (let level = 1; level < dots; level += 1) base = folderOf(base);
    const module = match[2]!;
    found.add(module ? `${base}/${module.replace(/\./g, "/")}` : base);
  }
  return [...found];
}

export interface OpenFile {
  path: string;
  language: string;
  text: string;
}

const withoutExtension = (path: string) => path.replace(/\.[^./\\]+$/, "");

/**
 * Up to 4 entries within 2000 characters: open files the current file
 * imports, then cached outlines of imported files that are not open, then
 * open files of the same language.
 */
export function collectRelatedCode(
  current: { path: string; language: string; text: string },
  openFiles: readonly OpenFile[],
  cachedOutlines: readonly RelatedCodeEntry[],
  isCredentialPath: (path: string) => boolean = () => false,
): RelatedCodeEntry[] {
  const imports = new Set(importedModules(current.text, current.path));
  const eligible = openFiles.filter(
    (file) => file.path !== current.path && file.text.length < 400000 && !isCredentialPath(file.path),
  );
  const imported = eligible.filter(
    (file) =>
      imports.has(withoutExtension(file.path)) || imports.has(withoutExtension(file.path).replace(/\/index$/, "")),
  );
  const sameLanguage = eligible.filter((file) => !imported.includes(file) && file.language === current.language);
  const openPaths = new Set(eligible.map((file) => file.path));
  const cached = cachedOutlines.filter((entry) => !openPaths.has(entry.path));
  const candidates: Array<{ path: string; outline: () => string }> = [
    ...imported.map((file) => ({ path: file.path, outline: () => outlineOf(file.text) })),
    ...cached.map((entry) => ({ path: entry.path, outline: () => entry.outline })),
    ...sameLanguage.map((file) => ({ path: file.path, outline: () => outlineOf(file.text) })),
  ];
  const entries: RelatedCodeEntry[] = [];
  let budget = 2000;
  for (const candidate of candidates) {
    if (entries.length >= 4 || budget <= 0) break;
    const outline = candidate.outline().slice(0, Math.min(700, budget));
    if (!outline) continue;
    const cost = outline.length + candidate.path.length;
    if (cost > budget) break;
    budget -= cost;
    entries.push({ path: candidate.path, outline });
  }
  return entries;
}
