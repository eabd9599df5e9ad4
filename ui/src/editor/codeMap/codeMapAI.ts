// The code map's AI answers: the request for a node, a traced flow or a
// finding (each with the code it is about), the key its answer is kept under,
// and the answer read back (fences around it dropped). The call itself is the
// chat model's, asked once through the model the page lends the editor.

import { nameOf } from "../../base/paths";
import { inlineModel } from "../inline/inlineModel";
import { CREDENTIAL_REFUSAL, NO_MODEL } from "../inline/inlineAnswer";

export { NO_MODEL };
import { EDGE_LABELS, KIND_LABELS } from "./look";
import type { CodeMapEdge, CodeMapIssue, CodeMapNode } from "./types";

export const NODE_CODE_LIMIT = 8000;
export const FLOW_NODE_CODE_LIMIT = 2500;
export const FLOW_CODE_LIMIT = 12000;
export const FINDING_CODE_LIMIT = 9000;
const NODE_LINES = 120;
const FINDING_MARGIN = 15;
const CONNECTION_LIMIT = 30;

export const NOT_READY = "The assistant is still starting. Try again in a moment.";

/** The texts of the files on the map, by path. */
export type FileTexts = ReadonlyMap<string, string>;

// The pane asks for keys on every draw: the last text's lines are kept.
let split: { text: string; lines: string[] } | null = null;
function linesOf(text: string): string[] {
  if (split?.text !== text) split = { text, lines: text.split(/\r\n|\n|\r/) };
  return split.lines;
}

/** Lines `from` to `to` (1-based, inclusive) of a text. */
function lineRange(text: string, from: number, to: number): string {
  const lines = linesOf(text);
  return lines.slice(Math.max(0, from - 1), Math.max(0, Math.min(lines.length, to))).join("\n");
}

/** A node's code: its lines, at most 120 of them; empty for imports and unknown files. */
export function nodeCode(node: CodeMapNode, texts: FileTexts, currentPath: string): string {
  const text = texts.get(node.file ?? currentPath);
  if (text === undefined || node.line <= 0) return "";
  return lineRange(text, node.line, Math.min(Math.max(node.endLine, node.line), node.line + NODE_LINES - 1));
}

const cap = (text: string, limit: number) => (text.length > limit ? text.slice(0, limit) : text);

export const nodeKey = (node: CodeMapNode, code: string) => `node:${node.id}:${code.length}`;
export const flowKey = (firstId: string) => `trace:${firstId}`;
export const findingKey = (issue: CodeMapIssue, code: string) => `fix:${issue.id}:${code.length}`;

function connections(node: CodeMapNode, nodes: readonly CodeMapNode[], edges: readonly CodeMapEdge[]): string {
  const name = (id: string) => nodes.find((entry) => entry.id === id)?.name ?? id;
  // What it leads to first, then what comes to it.
  const phrases = [
    ...edges
      .filter((edge) => edge.from === node.id && edge.to !== node.id)
      .map((edge) => `${EDGE_LABELS[edge.kind]} ${name(edge.to)}${edge.label ? ` (${edge.label})` : ""}`),
    ...edges
      .filter((edge) => edge.to === node.id && edge.from !== node.id)
      .map((edge) =>
        edge.kind === "reads" ? `reads ${name(edge.from)}` : `${EDGE_LABELS[edge.kind]} from ${name(edge.from)}`,
      ),
  ];
  return phrases.length > 0 ? phrases.slice(0, CONNECTION_LIMIT).join("; ") : "none";
}

const fileNameOf = (node: { file?: string }, currentPath: string) => nameOf(node.file ?? currentPath);

/** The request explaining one node to a first-time reader. */
export function nodePrompt(
  node: CodeMapNode,
  nodes: readonly CodeMapNode[],
  edges: readonly CodeMapEdge[],
  code: string,
  currentPath: string,
): string {
  const what = `the ${KIND_LABELS[node.kind].toLowerCase()} "${node.name}"${node.parent ? ` inside ${node.parent}` : ""} in ${fileNameOf(node, currentPath)}`;
  const lines = [
    `In 2 to 4 plain sentences, explain what ${what} does and how it fits with what it connects to, for someone reading this code for the first time. Do not use headings or code blocks.`,
    "",
  ];
  if (node.detail) lines.push(`Detail: ${node.detail}`);
  lines.push(`Connections: ${connections(node, nodes, edges)}`);
  if (node.kind === "external") lines.push(`It is imported from "${node.source ?? node.detail ?? ""}".`);
  else lines.push("Code:", cap(code, NODE_CODE_LIMIT));
  return lines.join("\n");
}

/** The request explaining a traced flow step by step. */
export function flowPrompt(
  levels: readonly string[][],
  nodes: readonly CodeMapNode[],
  texts: FileTexts,
  currentPath: string,
) {
  const byId = new Map(nodes.map((node) => [node.id, node]));
  const lines = [
    "Explain this flow as a short numbered list, one line per step, in plain words: what happens first, what it changes, and what that causes next. Use the names from the code. Do not use headings or code blocks.",
    "",
  ];
  const steps = levels.map((level) => level.flatMap((id) => (byId.has(id) ? [byId.get(id)!] : [])));
  steps.forEach((step, index) => {
    const names = step.map((node) => `${node.name} (${node.kind}${node.detail ? `, ${node.detail}` : ""})`);
    lines.push(`Step ${index + 1}: ${names.join(", ")}`);
  });
  lines.push("", "Code:");
  let budget = FLOW_CODE_LIMIT;
  for (const node of steps.flat()) {
    const code = cap(nodeCode(node, texts, currentPath), Math.min(FLOW_NODE_CODE_LIMIT, budget));
    if (!code) continue;
    lines.push(`// ${node.name} (${fileNameOf(node, currentPath)}:${node.line})`, code);
    budget -= code.length;
    if (budget <= 0) break;
  }
  return lines.join("\n");
}

/** The code a finding is asked about: its node's code, or 15 lines either side of it. */
export function findingCode(
  issue: CodeMapIssue,
  node: CodeMapNode | undefined,
  texts: FileTexts,
  currentPath: string,
): { code: string; startLine: number } {
  if (node && node.line > 0) return { code: nodeCode(node, texts, currentPath), startLine: node.line };
  const text = texts.get(issue.file ?? currentPath) ?? "";
  const startLine = Math.max(1, issue.line - FINDING_MARGIN);
  return { code: lineRange(text, startLine, Math.max(issue.endLine, issue.line) + FINDING_MARGIN), startLine };
}

/** The request asking whether a finding is real, and for the fix. */
export function findingPrompt(issue: CodeMapIssue, code: string, startLine: number, currentPath: string): string {
  return [
    `A static check flagged a likely problem in ${nameOf(issue.file ?? currentPath)} at line ${issue.line}. Is it real, and what is the fix?`,
    "Answer in one or two plain sentences. Then give the corrected lines only, as plain text without code fences. If it is a false alarm, say why and give no code.",
    "",
    `Problem: ${issue.title}`,
    `What goes wrong: ${issue.detail}`,
    `Suggested direction: ${issue.fix}`,
    "",
    `Code (starts at line ${startLine}):`,
    cap(code, FINDING_CODE_LIMIT),
  ].join("\n");
}

/** The answer as shown: a code fence opening or closing it removed, trimmed. */
export function readAnswer(answer: string): string {
  return answer
    .trim()
    .replace(/^```[^\n]*(\n|$)/, "")
    .replace(/(^|\n)```\s*$/, "")
    .trim();
}

/**
 * Asks the chat model once. Fails plainly while the assistant is not lent yet,
 * while no model is set up (the stand-in would answer a sample), and for code
 * of a credential file.
 */
export async function askChatModel(prompt: string, paths: readonly string[], signal: AbortSignal): Promise<string> {
  const model = inlineModel();
  if (!model) throw new Error(NOT_READY);
  if (paths.some((path) => model.isCredentialPath(path))) throw new Error(CREDENTIAL_REFUSAL);
  if (!(await model.hasModel())) throw new Error(NO_MODEL);
  return model.askChat(prompt, signal, () => {});
}
