// Short labels for what the agent is doing: one per status line, and one per
// tool the agent calls. The first matching rule wins.

import { toolLabel } from "../../tools/catalogue";

export { toolLabel };

type Rule = [test: (text: string) => boolean, label: string];

const startsWith =
  (...prefixes: string[]) =>
  (text: string) =>
    prefixes.some((prefix) => text.toLowerCase().startsWith(prefix.toLowerCase()));
const RATE_LIMIT = /rate.?limit|provider is rate limited/i;
const CONNECTION_TROUBLE = /timed out|network connection|temporarily unavailable/i;
const retrying = (text: string) => /retrying/i.test(text);

const RULES: Rule[] = [
  [startsWith("Local model stopped without a final answer", "Result received"), "Processing"],
  [startsWith("Run summary updated", "Updating run summary"), "Finishing up"],
  [startsWith("Reading project context"), "Loading project context"],
  [startsWith("Checking terminal state", "Checking background task output"), "Checking progress"],
  [
    startsWith(
      "Correcting model tool-call format",
      "Clarifying agent response format",
      "Resolving action",
      "The model endpoint returned text instead of a native tool call",
    ),
    "Preparing the next step",
  ],
  [startsWith("The model response was truncated"), "Continuing the response"],
  [startsWith("Connected — waiting for the model", "Queued at the model provider"), "Waiting for a response"],
  [startsWith("Awaiting user approval"), "Waiting for your approval"],
  [startsWith("Redirecting repetitive exploration"), "Changing approach"],
  [(text) => retrying(text) && RATE_LIMIT.test(text), "Waiting to retry"],
  [(text) => retrying(text) && CONNECTION_TROUBLE.test(text), "Reconnecting"],
  [startsWith("Model is responding"), "Processing"],
  [startsWith("Analyzing project structure"), "Exploring the project"],
  [startsWith("Updating project memory"), "Saving project notes"],
  [startsWith("Project memory update failed"), "Could not save project notes"],
  [startsWith("Context compacted"), "Making room for more context"],
];

const LATER_RULES: Rule[] = [
  [startsWith("Still working on"), "Still working"],
  [startsWith("Executing in"), "Running a command"],
  [startsWith("Searching the web for"), "Searching the web"],
  [startsWith("Searching for"), "Searching project files"],
  [startsWith("Finding directories matching"), "Finding project files"],
];

/** The label shown for an agent status line while the agent works. */
export function activityLabel(status: string): string {
  const text = status.trim().replace(/^>\s*/, "");
  for (const [test, label] of RULES) if (test(text)) return label;
  const using = /^using\s+([A-Za-z0-9_.-]+)/i.exec(text);
  if (using) return toolLabel(using[1]!) ?? "Working";
  for (const [test, label] of LATER_RULES) if (test(text)) return label;
  let head = text
    .split(":")[0]!
    .trim()
    .replace(/[.…]+$/u, "")
    .trim();
  if (head !== "" && head === head.toUpperCase() && head !== head.toLowerCase()) head = head.toLowerCase();
  return head === "" ? "Thinking" : head[0]!.toUpperCase() + head.slice(1);
}
