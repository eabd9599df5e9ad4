// The editor's quick fixes into the debug assistant: every marker with a
// message and a start line offers "DDA: Try deterministic fix for …", which
// opens the assistant with a draft made from the marker.

import { OPEN_DEBUG_ASSISTANT_EVENT } from "../../base/assistantEvents";
import { dispatchWindowEvent } from "../../base/windowEvents";
import type { Draft } from "./debugRecipes";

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

/** The draft the assistant opens with: "<file>:<line>:<column> - <SOURCE>[ <code>]: <message>". */
export function quickFixDraft(path: string, marker: MarkerLike): Draft {
  const code = typeof marker.code === "string" ? marker.code : marker.code?.value;
  const source = marker.source?.trim() ? marker.source.trim().toUpperCase() : "ERROR";
  const message = marker.message.trim() === "" ? "Diagnostic reported" : marker.message;
  return {
    errorText: `${path}:${marker.startLineNumber}:${marker.startColumn} - ${source}${code ? ` ${code}` : ""}: ${message}`,
    failingFile: path,
    failingLine: marker.startLineNumber,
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
