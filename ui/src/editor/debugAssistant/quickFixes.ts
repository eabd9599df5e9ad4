// The editor's quick fixes into the debug assistant: every marker with a
// message and a start line offers "DDA: Try deterministic fix for …", which
// opens the assistant with a draft made from the marker.

import { OPEN_DEBUG_ASSISTANT_EVENT } from "../../base/assistantEvents";
import { dispatchWindowEvent } from "../../base/windowEvents";
import { parseError, type Draft } from "./debugRecipes";

export interface MarkerLike {
  message: string;
  source?: string;
  code?: string | { value: string };
  startLineNumber: number;
  startColumn: number;
}

export const QUICK_FIX_COMMAND = "tovrane.debugAssistant.quickFix";

/** The action's title: the marker's message, white space collapsed, cut when long. */
export function quickFixTitle(message: string): string {
  const text = message.replace(/\s+/g, " ").trim();
  if (text === "") return "DDA: Try deterministic quick fix";
  return `DDA: Try deterministic fix for "${text.length > 72 ? `${text.slice(0, 69)}...` : text}"`;
}

/** One problem as an error line: "<file>:<line>:<column> - <SOURCE>[ <code>]: <message>". */
export function problemErrorLine(path: string, marker: MarkerLike): string {
  const code = typeof marker.code === "string" ? marker.code : marker.code?.value;
  const source = marker.source?.trim() ? marker.source.trim().toUpperCase() : "ERROR";
  const message = marker.message.trim() === "" ? "Diagnostic reported" : marker.message;
  return `${path}:${marker.startLineNumber}:${marker.startColumn} - ${source}${code ? ` ${code}` : ""}: ${message}`;
}

/** The draft the assistant opens with for one marker. */
export function quickFixDraft(path: string, marker: MarkerLike): Draft {
  return { errorText: problemErrorLine(path, marker), failingFile: path, failingLine: marker.startLineNumber };
}

/** A problem of the Problems tab, as its list holds it. */
export interface ListedProblem {
  file: string;
  line: number;
  column: number;
  message: string;
  source?: string;
  code?: string | number;
  severity: string;
}

/**
 * The draft for problems sent from the Problems tab: one error line each, the
 * first error (else the first problem) leading, whose file and line are the
 * failing ones; the symbol and module when that error names them.
 */
export function problemsDraft(problems: readonly ListedProblem[]): Draft {
  const lead = problems.find((problem) => problem.severity === "error") ?? problems[0];
  if (!lead) return { errorText: "" };
  const ordered = [lead, ...problems.filter((problem) => problem !== lead)];
  const lines = ordered.map((problem) =>
    problemErrorLine(problem.file, {
      message: problem.message,
      source: problem.source,
      code: problem.code === undefined ? undefined : String(problem.code),
      startLineNumber: problem.line,
      startColumn: problem.column,
    }),
  );
  const parsed = parseError(lines[0]!);
  return {
    errorText: lines.join("\n"),
    failingFile: lead.file,
    failingLine: lead.line,
    ...(parsed.badSymbol && parsed.sourceModule
      ? { badSymbol: parsed.badSymbol, sourceModule: parsed.sourceModule }
      : {}),
  };
}

/** The markers of the asked range that offer a quick fix. */
export const offersQuickFix = (marker: MarkerLike) => marker.message !== "" && marker.startLineNumber > 0;

/** Offers the quick fixes in every file's editor; the command opens the assistant with the draft. */
export function registerDebugQuickFixes(monaco: typeof import("monaco-editor")) {
  monaco.editor.registerCommand(QUICK_FIX_COMMAND, (_services, draft: Draft) =>
    dispatchWindowEvent(OPEN_DEBUG_ASSISTANT_EVENT, draft),
  );
  return monaco.languages.registerCodeActionProvider("*", {
    provideCodeActions(model, _range, context) {
      if (model.uri.scheme !== "file") return { actions: [], dispose() {} };
      const actions = context.markers.filter(offersQuickFix).map((marker) => {
        const title = quickFixTitle(marker.message);
        return {
          title,
          kind: "quickfix",
          diagnostics: [marker],
          command: { id: QUICK_FIX_COMMAND, title, arguments: [quickFixDraft(model.uri.fsPath, marker)] },
        };
      });
      return { actions, dispose() {} };
    },
  });
}
