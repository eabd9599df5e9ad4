// The debug assistant's recipes: fixed repairs of common build errors, made
// without any model. Each reads the failing file, tries its candidate edits,
// and proposes one only when it can verify or score it.

export interface Draft {
  errorText: string;
  failingFile?: string;
  failingLine?: number;
  badSymbol?: string;
  sourceModule?: string;
}

export interface ParsedError {
  failingFile?: string;
  failingLine?: number;
  failingColumn?: number;
  badSymbol?: string;
  sourceModule?: string;
  expectedJsxTag?: string;
  expectsOpeningBrace: boolean;
  expectsClosingBrace: boolean;
  looksLikeControlFlowBraceCascade: boolean;
  looksLikeDeclarationStatementCascade: boolean;
}

export interface Proposal {
  recipeId: string;
  title: string;
  confidence: number;
  targetPath: string;
  originalContent: string;
  modifiedContent: string;
  summary: string;
  evidence: string[];
}

export const RECIPES = [
  {
    id: "ts-named-export-mismatch",
    title: "TS named export mismatch",
    description: "Fixes cases where code imports/destructures a symbol that the source module does not export.",
  },
  {
    id: "jsx-extra-closing-tag",
    title: "Extra JSX closing tag",
    description: "Removes a likely stray standalone JSX closing tag near a parser error.",
  },
  {
    id: "ts-brace-repair",
    title: "Missing brace repair",
    description:
      "Tests safe `{` or `}` insertions around parser errors and keeps the candidate that reduces syntax failures.",
  },
  {
    id: "json-parse-repair",
    title: "JSON parse repair",
    description:
      "Repairs common JSON syntax errors such as trailing commas, missing commas, single-quoted strings, and unquoted keys.",
  },
] as const;

export const NO_RECIPE =
  "No deterministic recipe could confidently produce a fix. Add more details or use the AI agent for this case.";

export function parseError(text: string): ParsedError {
  const place = /([\w./\\@~-]+\.[A-Za-z0-9]+):(\d+):(\d+)/.exec(text);
  const missing = /Property '([^']+)' does not exist on type 'typeof import\("([^"]+)"\)'/i.exec(text);
  const jsx = /Expected corresponding JSX closing tag for ['"`]?([\w.:-]+)['"`]?/i.exec(text);
  return {
    ...(place ? { failingFile: place[1], failingLine: Number(place[2]), failingColumn: Number(place[3]) } : {}),
    ...(missing ? { badSymbol: missing[1], sourceModule: missing[2] } : {}),
    ...(jsx ? { expectedJsxTag: jsx[1] } : {}),
    expectsOpeningBrace: /(?:(?:ERROR |TS)?1005:\s*)?'\{' expected/i.test(text),
    expectsClosingBrace: /(?:(?:ERROR |TS)?1005:\s*)?'\}' expected/i.test(text),
    looksLikeControlFlowBraceCascade: /(?:TS)?1472:\s*'catch' or 'finally' expected/i.test(text),
    looksLikeDeclarationStatementCascade: /(?:TS)?1128:\s*Declaration or statement expected/i.test(text),
  };
}

/** The draft's fields, with what the error text names filling those the draft leaves empty. */
export function draftWithParsedFields(base: Partial<Draft>, errorText: string): Draft {
  const parsed = parseError(errorText);
  return {
    ...base,
    errorText,
    failingFile: base.failingFile || parsed.failingFile,
    failingLine: base.failingLine ?? parsed.failingLine,
    badSymbol: base.badSymbol || parsed.badSymbol,
    sourceModule: base.sourceModule || parsed.sourceModule,
  };
}

// Files.

export interface RecipeDoors {
  exists(path: string): Promise<boolean>;
  readText(path: string): Promise<string>;
  /** Top-level folders of the project, in listing order. */
  topFolders(project: string): Promise<string[]>;
  /** Parser score of a script's text: syntax diagnostics weighted, and the count of "expected" ones (1005). */
  score(path: string, text: string): Promise<{ score: number; missing: number }>;
}

const join = (folder: string, name: string) => `${folder.replace(/\/+$/, "")}/${name.replace(/^\/+/, "")}`;

export async function resolveFailingFile(path: string, project: string, doors: RecipeDoors): Promise<string> {
  const joined = (path.startsWith("/") || /^[A-Za-z]:[\\/]/.test(path) ? path : join(project, path)).replace(
    /\/\.\//g,
    "/",
  );
  if (await doors.exists(joined)) return joined;
  const marker = `${project.replace(/\/+$/, "")}/src/`;
  if (joined.includes(marker)) {
    const rest = joined.slice(joined.indexOf(marker) + project.replace(/\/+$/, "").length + 1);
    for (const folder of await doors.topFolders(project)) {
      const candidate = join(folder, rest);
      if (await doors.exists(candidate)) return candidate;
    }
  }
  return joined;
}

// JSON repair.

const jsonError = (text: string): string | null => {
  try {
    JSON.parse(text);
    return null;
  } catch (failure) {
    return failure instanceof Error ? failure.message : String(failure);
  }
};

const dropTrailingCommas = (text: string) => text.replace(/,(\s*[}\]])/g, "$1");
const quoteKeys = (text: string) => text.replace(/([{,]\s*)([A-Za-z_$][\w$-]*)(\s*:)/g, '$1"$2"$3');
const singleToDouble = (text: string) =>
  text.replace(/'((?:\\.|[^'\\])*)'/g, (_match, inner: string) => JSON.stringify(inner.replace(/\\(.)/g, "$1")));

function insertMissingCommas(text: string, line: number | undefined): string {
  const lines = text.split("\n");
  const endsValue = /("(?:\\.|[^"\\])*"|-?\d[\d.eE+-]*|true|false|null|[}\]])\s*$/;
  const startsEntry = /^\s*("(?:\\.|[^"\\])*"\s*:|[A-Za-z_$][\w$-]*\s*:|"|-?\d|true\b|false\b|null\b|[{[])/;
  const center = line ?? 1;
  for (let index = 0; index < lines.length - 1; index += 1) {
    if (line !== undefined && Math.abs(index + 1 - center) > 8) continue;
    const current = lines[index]!;
    if (/[,{[]\s*$/.test(current) || !endsValue.test(current)) continue;
    if (!startsEntry.test(lines[index + 1]!)) continue;
    lines[index] = current.replace(/(\s*)$/, ",$1");
  }
  return lines.join("\n");
}

function jsonRepair(path: string, text: string, line: number | undefined): Proposal | null {
  const failure = jsonError(text);
  if (failure === null) return null;
  const candidates: [number, string, string][] = [
    [0, "removed trailing commas before } or ]", dropTrailingCommas(text)],
    [1, "inserted a missing comma between adjacent JSON entries", insertMissingCommas(text, line)],
    [2, "quoted unquoted object keys", quoteKeys(text)],
    [3, "converted single-quoted strings to JSON strings", singleToDouble(text)],
    [5, "combined quote/key/trailing-comma cleanup", dropTrailingCommas(quoteKeys(singleToDouble(text)))],
  ];
  const seen = new Set<string>([text]);
  for (const [priority, strategy, candidate] of candidates) {
    if (seen.has(candidate)) continue;
    seen.add(candidate);
    if (jsonError(candidate) !== null) continue;
    return {
      recipeId: "json-parse-repair",
      title: "Repair JSON parse error",
      confidence: priority <= 1 ? 0.88 : priority <= 3 ? 0.74 : 0.62,
      targetPath: path,
      originalContent: text,
      modifiedContent: candidate,
      summary: `${strategy} near line ${line ?? firstChangedLine(text, candidate)}.`,
      evidence: [
        `Original JSON parse error: ${failure}`,
        `Candidate strategy: ${strategy}.`,
        "The repaired content was validated with JSON.parse before proposing the change.",
      ],
    };
  }
  return null;
}

function firstChangedLine(before: string, after: string): number {
  const a = before.split("\n");
  const b = after.split("\n");
  let index = 0;
  while (index < a.length && a[index] === b[index]) index += 1;
  return index + 1;
}

// Named-export mismatch.

function editDistance(a: string, b: string): number {
  let previous = Array.from({ length: b.length + 1 }, (_, index) => index);
  for (let i = 1; i <= a.length; i += 1) {
    const row = [i];
    for (let j = 1; j <= b.length; j += 1) {
      row[j] = Math.min(previous[j]! + 1, row[j - 1]! + 1, previous[j - 1]! + (a[i - 1] === b[j - 1] ? 0 : 1));
    }
    previous = row;
  }
  return previous[b.length]!;
}

export function exportNames(source: string): string[] {
  const names = new Set<string>();
  for (const match of source.matchAll(/export\s+(?:declare\s+)?(?:const|let|var)\s+([^=;]+)/g)) {
    for (const part of match[1]!.split(",")) {
      const name = /^\s*([A-Za-z_$][\w$]*)/.exec(part)?.[1];
      if (name) names.add(name);
    }
  }
  for (const match of source.matchAll(
    /export\s+(?:default\s+)?(?:declare\s+)?(?:abstract\s+)?(?:async\s+)?(?:function\*?|class|interface|type|enum)\s+([A-Za-z_$][\w$]*)/g,
  )) {
    names.add(match[1]!);
  }
  for (const match of source.matchAll(/export\s*(?:type\s*)?\{([^}]*)\}/g)) {
    for (const part of match[1]!.split(",")) {
      const name = /(?:\bas\s+)?([A-Za-z_$][\w$]*)\s*$/.exec(part.trim())?.[1];
      if (name) names.add(name);
    }
  }
  return [...names];
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

async function namedExportMismatch(
  path: string,
  text: string,
  line: number,
  symbol: string,
  module: string,
  project: string,
  doors: RecipeDoors,
): Promise<Proposal | null> {
  let base: string;
  if (module.startsWith("/")) base = module;
  else if (module.startsWith("@/")) {
    const at = path.lastIndexOf("/src/");
    base = at >= 0 ? `${path.slice(0, at + 5)}${module.slice(2)}` : join(project, module.slice(2));
  } else base = join(project, module);
  const candidates = /\.(?:[cm]?[jt]sx?)$/.test(base)
    ? [base]
    : [".ts", ".tsx", ".js", ".jsx", ""].map((ext) => base + ext);
  let modulePath = candidates[0]!;
  for (const candidate of candidates) {
    if (await doors.exists(candidate)) {
      modulePath = candidate;
      break;
    }
  }
  const source = await doors.readText(modulePath);
  let best: { name: string; score: number } | null = null;
  for (const name of exportNames(source)) {
    const distance = editDistance(symbol, name);
    let score = 1 - distance / Math.max(symbol.length, name.length);
    if (name.toLowerCase().includes(symbol.toLowerCase()) || symbol.toLowerCase().includes(name.toLowerCase())) {
      score += 0.25;
    }
    if (!best || score > best.score) best = { name, score };
  }
  if (!best || best.score < 0.45) return null;
  const lines = text.split("\n");
  const from = Math.max(1, line - 120);
  const to = Math.min(lines.length, line + 14);
  const word = new RegExp(`(?<![\\w$])${escapeRegExp(symbol)}(?![\\w$])`, "g");
  let count = 0;
  for (let index = from - 1; index < to; index += 1) {
    lines[index] = lines[index]!.replace(word, () => {
      count += 1;
      return best.name;
    });
  }
  if (count === 0) return null;
  return {
    recipeId: "ts-named-export-mismatch",
    title: "Fix named export mismatch",
    confidence: Math.min(0.98, Math.max(0.55, best.score)),
    targetPath: path,
    originalContent: text,
    modifiedContent: lines.join("\n"),
    summary: `Replace ${symbol} with exported symbol ${best.name} near line ${line}.`,
    evidence: [
      `Compiler says ${symbol} is not exported by ${module}.`,
      `Read ${modulePath} and found named export ${best.name}.`,
      `Prepared ${count} replacement${count === 1 ? "" : "s"} between lines ${from}-${to}.`,
    ],
  };
}

// Extra JSX closing tag.

function extraClosingTag(path: string, text: string, line: number, expected?: string): Proposal | null {
  const lines = text.split("\n");
  const closing = /^\s*<\/([\w.:-]*)>\s*[);,]?\s*$/;
  for (let index = Math.max(0, line - 5); index < Math.min(lines.length, line + 4); index += 1) {
    const match = closing.exec(lines[index]!);
    if (!match) continue;
    let above = index - 1;
    while (above >= 0 && lines[above]!.trim() === "") above -= 1;
    const sameAbove = above >= 0 && closing.exec(lines[above]!)?.[1] === match[1];
    if (!((expected !== undefined && match[1] !== expected) || sameAbove)) continue;
    const tagLine = lines[index]!.trim();
    return {
      recipeId: "jsx-extra-closing-tag",
      title: "Remove likely extra JSX closing tag",
      confidence: 0.72,
      targetPath: path,
      originalContent: text,
      modifiedContent: [...lines.slice(0, index), ...lines.slice(index + 1)].join("\n"),
      summary: `Remove ${tagLine} at line ${index + 1}.`,
      evidence: [
        "The parser reported a JSX closing-tag mismatch.",
        `The candidate line is a standalone closing tag: ${tagLine}`,
        "Removing one standalone closing tag is the smallest structural edit for this recipe.",
      ],
    };
  }
  return null;
}

// Brace repair.

const BLOCK_HEADERS = [
  /^\}?\s*else\s+if\s*\(.*\)$/,
  /^\}?\s*else$/,
  /^(?:\}\s*)?(?:try|finally)$/,
  /^(?:\}\s*)?(?:if|for|while|switch|catch|with)\s*\(.*\)$/,
  /^(?:export\s+)?(?:default\s+)?(?:async\s+)?function\b.*\)(?:\s*:\s*[^=]+)?$/,
  /^(?:export\s+)?(?:default\s+)?(?:abstract\s+)?(?:class|interface)\s+[\w$]/,
  /^(?:export\s+)?type\s+[\w$<>, ]+=$/,
  /=>$/,
  /^(?:export\s+)?(?:const|let|var)\s+[\w$]+\s*(?::[^=]+)?=\s*(?:async\s*)?\(.*\)(?:\s*:\s*[^=]+)?\s*=>$/,
];

export function isBlockHeader(line: string): boolean {
  const trimmed = line.trim();
  if (trimmed === "" || /[{;,]$/.test(trimmed)) return false;
  return BLOCK_HEADERS.some((pattern) => pattern.test(trimmed));
}

function appendBrace(line: string): string {
  const comment = line.indexOf("//");
  if (comment >= 0) return `${line.slice(0, comment).trimEnd()} { ${line.slice(comment)}`;
  return `${line.trimEnd()} {`;
}

interface Candidate {
  text: string;
  priority: number;
  strategy: string;
  line: number;
  score?: number;
  missing?: number;
}

async function chooseCandidate(
  path: string,
  text: string,
  candidates: Candidate[],
  target: number,
  doors: RecipeDoors,
): Promise<{ best: Candidate; improving: boolean } | null> {
  const unique: Candidate[] = [];
  const seen = new Set<string>([text]);
  for (const candidate of candidates) {
    if (seen.has(candidate.text)) continue;
    seen.add(candidate.text);
    unique.push(candidate);
  }
  if (unique.length === 0) return null;
  const start = await doors.score(path, text);
  for (const candidate of unique) Object.assign(candidate, await doors.score(path, candidate.text));
  const distance = (candidate: Candidate) => Math.abs(candidate.line - target);
  const improving = unique.filter((c) => c.score! < start.score || c.missing! < start.missing);
  const pool = improving.length > 0 ? improving : unique;
  pool.sort((a, b) =>
    improving.length > 0
      ? a.score! - b.score! || a.missing! - b.missing! || a.priority - b.priority || distance(a) - distance(b)
      : a.priority - b.priority || distance(a) - distance(b) || a.score! - b.score! || a.missing! - b.missing!,
  );
  return { best: pool[0]!, improving: improving.length > 0 };
}

async function openingBrace(
  path: string,
  text: string,
  line: number,
  column: number | undefined,
  cascade: boolean,
  doors: RecipeDoors,
): Promise<Proposal | null> {
  const lines = text.split("\n");
  const withLine = (index: number, next: string) =>
    [...lines.slice(0, index), next, ...lines.slice(index + 1)].join("\n");
  const candidates: Candidate[] = [];
  const previous = line - 2;
  if (previous >= 0 && isBlockHeader(lines[previous]!)) {
    candidates.push({
      text: withLine(previous, appendBrace(lines[previous]!)),
      priority: 0,
      strategy: "appended to previous block header",
      line: previous + 1,
    });
  }
  const reported = lines[line - 1];
  if (reported !== undefined) {
    const at = Math.min(Math.max((column ?? 1) - 1, 0), reported.length);
    const before = reported.slice(0, at);
    const after = reported.slice(at);
    const inserted = `${before}${before !== "" && !/\s$/.test(before) ? " " : ""}{${after !== "" && !/^\s/.test(after) ? " " : ""}${after}`;
    candidates.push({
      text: withLine(line - 1, inserted),
      priority: 6,
      strategy: column !== undefined ? `inserted at reported column ${column}` : "inserted at reported line",
      line,
    });
  }
  for (let index = Math.max(0, line - 6); index < Math.min(lines.length, line + 3); index += 1) {
    const current = lines[index]!;
    const trimmed = current.trim();
    if (trimmed === "" || trimmed.endsWith("{") || /^(?:\/\/|\/\*|\*)/.test(trimmed)) continue;
    const header = isBlockHeader(current);
    if (!header && Math.abs(index + 1 - line) > 1) continue;
    candidates.push({
      text: withLine(index, appendBrace(current)),
      priority: header ? 1 : 5,
      strategy: header ? "appended to likely block header" : "appended near reported line",
      line: index + 1,
    });
  }
  const chosen = await chooseCandidate(path, text, candidates, line, doors);
  if (!chosen) return null;
  const { best, improving } = chosen;
  return {
    recipeId: "ts-brace-repair",
    title: "Insert missing opening brace",
    confidence: best.score === 0 ? 0.9 : improving ? 0.72 : 0.48,
    targetPath: path,
    originalContent: text,
    modifiedContent: best.text,
    summary: `Insert { at line ${best.line}.`,
    evidence: [
      cascade
        ? "The parser cascade is consistent with a missing block opening brace."
        : "The parser reports `{` expected.",
      `Candidate strategy: ${best.strategy}.`,
      `Target line after trial: ${best.text.split("\n")[best.line - 1]?.trim() ?? ""}`,
      improving
        ? `A trial insertion reduced the TypeScript parser diagnostic score to ${best.score}.`
        : "No trial fully reduced the parser cascade, so this is a low-confidence direct proposal at the reported insertion area.",
    ],
  };
}

async function closingBrace(path: string, text: string, line: number | undefined, doors: RecipeDoors) {
  const lines = text.split("\n");
  const insertBefore = (index: number) => {
    const indent = /^[ \t]*/.exec(lines[index] ?? "")![0];
    return [...lines.slice(0, index), `${indent}}`, ...lines.slice(index)].join("\n");
  };
  const candidates: Candidate[] = [];
  if (line !== undefined) {
    for (let index = Math.max(0, line - 31); index < Math.min(lines.length, line + 10); index += 1) {
      const match = /^\s*\}?\s*(else|catch|finally)\b/.exec(lines[index]!);
      if (match) {
        candidates.push({
          text: insertBefore(index),
          priority: 0,
          strategy: `inserted before ${match[1]}`,
          line: index + 1,
        });
      }
    }
    if (line - 1 < lines.length) {
      candidates.push({ text: insertBefore(line - 1), priority: 4, strategy: "inserted before reported line", line });
    }
  }
  let last = lines.length - 1;
  while (last >= 0 && lines[last]!.trim() === "") last -= 1;
  if (last >= 0) {
    candidates.push({
      text: [...lines.slice(0, last + 1), "}", ...lines.slice(last + 1)].join("\n"),
      priority: 8,
      strategy: "inserted near end of file",
      line: last + 2,
    });
  }
  const chosen = await chooseCandidate(path, text, candidates, line ?? lines.length, doors);
  if (!chosen) return null;
  const { best, improving } = chosen;
  return {
    recipeId: "ts-brace-repair",
    title: "Insert missing closing brace",
    confidence: best.score === 0 ? 0.88 : improving ? 0.68 : 0.42,
    targetPath: path,
    originalContent: text,
    modifiedContent: best.text,
    summary: `Insert } at line ${best.line}.`,
    evidence: [
      "The parser reports `}` expected.",
      `Candidate strategy: ${best.strategy}.`,
      `Nearby line after trial: ${best.text.split("\n")[best.line - 1]?.trim() ?? ""}`,
      improving
        ? `A trial insertion reduced the TypeScript parser diagnostic score to ${best.score}.`
        : "No trial fully reduced the parser cascade, so this is a low-confidence direct proposal.",
    ],
  } satisfies Proposal;
}

/** The best proposal for the draft, or null; file errors raise with their text. */
export async function analyse(draft: Draft, project: string, doors: RecipeDoors): Promise<Proposal | null> {
  const parsed = parseError(draft.errorText);
  const text = draft.errorText;
  const file = draft.failingFile || parsed.failingFile;
  const line = draft.failingLine ?? parsed.failingLine;
  const symbol = draft.badSymbol || parsed.badSymbol;
  const module = draft.sourceModule || parsed.sourceModule;
  const path = file ? await resolveFailingFile(file, project, doors) : null;
  const read = async () => (path ? doors.readText(path) : null);

  if (
    (path && /\.jsonc?$/i.test(path)) ||
    /json|json language server|parse error|Expected comma|Property keys must be doublequoted/i.test(text)
  ) {
    const content = path && /\.jsonc?$/i.test(path) ? await read() : null;
    const proposal = content !== null && path ? jsonRepair(path, content, line) : null;
    if (proposal) return proposal;
  }
  if (path && symbol && module) {
    const proposal = await namedExportMismatch(path, (await read())!, line ?? 1, symbol, module, project, doors);
    if (proposal) return proposal;
  }
  if (path && line !== undefined && /jsx|closing tag|Expected corresponding/i.test(text)) {
    const proposal = extraClosingTag(path, (await read())!, line, parsed.expectedJsxTag);
    if (proposal) return proposal;
  }
  const opening =
    parsed.expectsOpeningBrace ||
    parsed.looksLikeControlFlowBraceCascade ||
    parsed.looksLikeDeclarationStatementCascade;
  if (path && line !== undefined && opening) {
    const cascade = !parsed.expectsOpeningBrace;
    const proposal = await openingBrace(path, (await read())!, line, parsed.failingColumn, cascade, doors);
    if (proposal) return proposal;
  }
  if (path && parsed.expectsClosingBrace) {
    const proposal = await closingBrace(path, (await read())!, line, doors);
    if (proposal) return proposal;
  }
  return null;
}

/** The changed span of a proposal, widened by two lines each side: [first, last] 1-based, in the new text. */
export function changedSpan(
  before: string,
  after: string,
): { from: number; to: number; old: string[]; next: string[] } {
  const a = before.split("\n");
  const b = after.split("\n");
  let head = 0;
  while (head < Math.min(a.length, b.length) && a[head] === b[head]) head += 1;
  let tail = 0;
  while (tail < Math.min(a.length, b.length) - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail += 1;
  const from = Math.max(1, head + 1 - 2);
  const to = Math.min(b.length, b.length - tail + 2);
  return {
    from,
    to,
    old: a.slice(from - 1, Math.min(a.length, a.length - tail + 2)),
    next: b.slice(from - 1, to),
  };
}
