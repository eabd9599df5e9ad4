// The editor's "fix with AI" request: the button's label and title from the
// open file's errors and warnings, and the chat message that lists them.

export type DiagnosticSeverity = "error" | "warning";

export interface FileDiagnostic {
  /** 1-based, as the editor shows them. */
  line: number;
  column: number;
  severity: DiagnosticSeverity;
  message: string;
}

export interface FixOffer {
  label: string;
  title: string;
}

const CLOSING =
  "Please read the current file content, identify the root cause of each error, and fix them all. " +
  "Make the changes in the file with your file tools (replace_in_file for targeted edits, write_file to rewrite it).";

const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? "" : "s"}`;

/** The button of the file's problems, or null when it has none worth fixing. */
export function fixOffer(diagnostics: readonly FileDiagnostic[]): FixOffer | null {
  const errors = diagnostics.filter((entry) => entry.severity === "error").length;
  const warnings = diagnostics.length - errors;
  if (errors > 0) return { label: `${plural(errors, "error")} - fix with AI`, title: "Ask AI to fix these errors" };
  if (warnings > 0)
    return { label: `${plural(warnings, "warning")} - fix with AI`, title: "Ask AI to fix these warnings" };
  return null;
}

/** In file order, so the list reads like the file. */
export function sortDiagnostics(diagnostics: readonly FileDiagnostic[]): FileDiagnostic[] {
  return [...diagnostics].sort((a, b) => a.line - b.line || a.column - b.column);
}

/** The chat message asking the agent to fix the listed problems of `fileName`. */
export function fixRequestText(fileName: string, diagnostics: readonly FileDiagnostic[]): string {
  // One problem per line: a multi-line compiler message is folded onto its line.
  const lines = sortDiagnostics(diagnostics).map(
    (entry) =>
      `  Line ${entry.line}, Col ${entry.column} [${entry.severity.toUpperCase()}]: ${entry.message.replace(/\s*\n\s*/g, " ").trim()}`,
  );
  // A fence longer than any backtick run in the messages, so none of them ends the block.
  const longestRun = Math.max(
    0,
    ...lines.map((line) => Math.max(0, ...(line.match(/`+/g) ?? []).map((run) => run.length))),
  );
  const fence = "`".repeat(Math.max(3, longestRun + 1));
  return [
    `I have the following TypeScript/compiler errors in ${fileName}:`,
    "",
    fence,
    ...lines,
    fence,
    "",
    CLOSING,
  ].join("\n");
}
