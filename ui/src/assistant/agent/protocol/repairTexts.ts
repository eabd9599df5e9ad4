// The words of the protocol repairs: what the model is told when a reply
// broke the protocol, and the failures that end a run. The bracketed markers
// at their starts are what later steps and the context budget look for.

import { cutMiddle } from "../tools/observation";
import type { MalformedCall, ProtocolMode } from "./protocolTypes";

const EXCERPT_LIMIT = 1200;

const excerpt = (text: string) => cutMiddle(text, EXCERPT_LIMIT);

function toolCallFormatError(profile: ProtocolMode, call: MalformedCall, modelText: string): string {
  const strict = profile === "native-strict";
  return [
    "[TOOL CALL FORMAT ERROR]",
    `Protocol profile: ${profile}. Problem: ${call.reason}${call.detail ? ` (${call.detail})` : ""}.`,
    "Nothing from your last message was executed. Do not report it as done.",
    `Send exactly one native tool call${strict ? " (or a non-empty final answer without any tool syntax)" : ""}, or one valid text call made of one "Action:" line and one "Action Input:" line holding a JSON object:`,
    "Action: read_file",
    'Action Input: {"path": "src/index.ts"}',
    'For replace_in_file the required keys are "path", "target" and "replacement".',
    "Never put a tool call inside prose, Markdown, code blocks or thoughts.",
    "Malformed text that was not executed:",
    excerpt(modelText),
  ].join("\n");
}

function unusableToolInput(form: "text" | "react-header", tool: string, error: string): string {
  if (form === "react-header")
    return (
      "Error: Tool input was not usable. Retry the same tool with the required fields only. For write_file, provide path " +
      `and content directly; do not switch to base64, shell heredocs, or terminal cat commands. ${error}`
    );
  const example = tool && tool !== "unknown" ? tool : "read_file";
  return [
    "Error: Tool input was not usable. Retry with a native tool call or ReAct format:",
    `Action: ${example}`,
    'Action Input: {"path": "src/index.ts"}',
    error,
  ].join("\n");
}

function finalAnswerProtocolError(tool: string | undefined): string {
  const what = tool ? `an attempted ${tool} tool call` : "internal tool syntax";
  return [
    "[FINAL ANSWER PROTOCOL ERROR]",
    `Your final answer contained ${what}. It was not shown to the user and nothing in it was executed.`,
    "If work remains, reissue the action as one native tool call or one validated text call (one Action: line and one Action Input: JSON object), never inside final_answer.",
    "If the task is finished, answer without any tool markup and do not claim an action that was not executed.",
  ].join("\n");
}

export const protocolRepairTexts = {
  excerpt,
  toolCallFormatError,
  unusableToolInput,
  finalAnswerProtocolError,
  outputLimit: [
    "[OUTPUT LIMIT] Your previous response was cut off and no partial tool call was executed.",
    "Make the next step smaller: write a smaller complete first version of the file, split the change into several smaller tool calls, or give a final answer that states the practical scope.",
  ].join("\n"),
  localStop: [
    '[CONTINUE] Your last response ended with finish_reason "stop" but did not contain a Final Answer block or a tool call.',
    "Treat it as progress and continue the task now with exactly one tool call, or with one Final Answer block if the task is done.",
  ].join("\n"),
  intentOnly: [
    "[CONTINUE] Your last message only announced a next step, and no tool ran.",
    "A final answer ends the turn. Do not announce the step: make the tool call for it now.",
  ].join("\n"),
  malformedFailure:
    "The model repeatedly returned an invalid tool protocol. Retry the same turn or choose a different protocol profile for this model.",
  markupFailure:
    "The model repeatedly returned tool-call syntax as its final answer. No tool was executed from that answer. Repair this task or choose a model with a compatible tool protocol.",
};

export const outputLimitFailureText =
  "The model hit its output limit twice while constructing this change. The run was stopped to prevent repeated billable generations. Ask it to build a smaller first version or split the work into stages.";
