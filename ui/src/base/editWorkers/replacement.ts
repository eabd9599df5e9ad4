// The agent's two precise edits, as pure functions: replace an exact text
// once, or replace a range of lines guarded by the agent hash. Errors are
// worded for the model, which reads them as tool results.

import { agentHash } from "./hashes";

export type ReplacementRequest =
  | { kind: "text"; source: string; target: string; replacement: string }
  | {
      kind: "lines";
      source: string;
      startLine: number;
      endLine: number;
      replacement: string;
      expectedHash?: string | null;
    };

export type ReplacementAnswer = { content: string } | { error: string };

export const UNABLE_TO_PREPARE = "Unable to prepare replacement.";

const toLf = (text: string) => text.replace(/\r\n?/g, "\n");

const TOKEN = /[A-Za-z_$][A-Za-z0-9_$]*|[0-9]+/g;
const tokensOf = (text: string) => new Set(text.match(TOKEN) ?? []);

/** The 0-based source line the target's first line is near, or null. */
function nearLine(lines: readonly string[], first: string): number | null {
  const exact = lines.findIndex((line) => line.includes(first));
  if (exact >= 0) return exact;
  const wanted = tokensOf(first);
  let best = -1;
  let bestScore = 0;
  lines.forEach((line, index) => {
    const have = tokensOf(line);
    let shared = 0;
    for (const token of wanted) if (have.has(token)) shared += 1;
    const score = shared / Math.max(wanted.size, have.size, 1);
    if (score > bestScore) {
      bestScore = score;
      best = index;
    }
  });
  return best >= 0 && bestScore >= 0.6 ? best : null;
}

/** What follows "could not find the exact target." */
export function notFoundHint(originalSource: string, source: string, target: string): string {
  const lines = source.split("\n");
  const targetLines = target.split("\n");
  const first = targetLines.find((line) => line.trim() !== "")?.trim();
  const near = first === undefined ? null : nearLine(lines, first);
  if (near === null) return " Its first line does not appear in the file either. Read the current file and retry.";
  const from = Math.max(0, near - 4);
  const to = Math.min(lines.length, near + targetLines.length + 4);
  const shown = lines
    .slice(from, to)
    .map((line, offset) => `${from + offset + 1}: ${line}`)
    .join("\n");
  return (
    ` The target's first line is near line ${near + 1}; the file there reads:\n${shown}\n` +
    `Copy the target exactly from these lines, or use replace_lines with expectedHash "${agentHash(originalSource)}".`
  );
}

export function replaceText(originalSource: string, rawTarget: string, rawReplacement: string): ReplacementAnswer {
  const source = toLf(originalSource);
  const target = toLf(rawTarget);
  const replacement = toLf(rawReplacement);
  if (target === "") return { error: "replace_in_file requires a non-empty target." };
  if (target === replacement) return { error: "replace_in_file no-op: target and replacement are identical." };
  const first = source.indexOf(target);
  if (first < 0) {
    return { error: `replace_in_file could not find the exact target.${notFoundHint(originalSource, source, target)}` };
  }
  // A repeat that overlaps the first occurrence is the same spot.
  if (source.indexOf(target, first + target.length) >= 0) {
    return {
      error: "replace_in_file found multiple exact matches. Read a larger unique target or use replace_lines.",
    };
  }
  return { content: source.slice(0, first) + replacement + source.slice(first + target.length) };
}

export function replaceLines(
  originalSource: string,
  startLine: number,
  endLine: number,
  rawReplacement: string,
  expectedHash?: string | null,
): ReplacementAnswer {
  if (typeof expectedHash === "string" && expectedHash.trim() !== "") {
    const current = agentHash(originalSource);
    if (current !== expectedHash) {
      return {
        error:
          `replace_lines refused to edit the file because it changed since it was read ` +
          `(expected ${expectedHash}, current ${current}). Re-read the relevant lines and retry.`,
      };
    }
  }
  if (!Number.isInteger(startLine) || !Number.isInteger(endLine) || startLine < 1 || endLine < startLine) {
    return { error: UNABLE_TO_PREPARE };
  }
  const lines = toLf(originalSource).split("\n");
  if (endLine > lines.length) {
    return {
      error: `replace_lines range #L${startLine}-${endLine} is outside the file, which has ${lines.length} lines.`,
    };
  }
  const replacement = rawReplacement === "" ? [] : toLf(rawReplacement).split("\n");
  lines.splice(startLine - 1, endLine - startLine + 1, ...replacement);
  return { content: lines.join("\n") };
}

/** One worker message in, one answer out; nothing throws. */
export function answerReplacement(request: ReplacementRequest): ReplacementAnswer {
  try {
    if (request.kind === "text") return replaceText(request.source, request.target, request.replacement);
    if (request.kind === "lines") {
      return replaceLines(
        request.source,
        request.startLine,
        request.endLine,
        request.replacement,
        request.expectedHash,
      );
    }
  } catch {
    // Falls through to the generic answer.
  }
  return { error: UNABLE_TO_PREPARE };
}
