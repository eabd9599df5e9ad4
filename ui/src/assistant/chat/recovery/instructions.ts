// The instructions a recovery run sends to the agent ahead of the task. Each
// opens with a marked first line so the agent can tell the user authorised
// the resumption, not a tool result or a page it read.

export const CONTINUE_AFTER_CANCELLATION = [
  "[USER-AUTHORIZED CONTINUE AFTER CANCELLATION]",
  "The user stopped the previous operation and now asks you to continue it. Continue the cancelled operation of the immediately preceding unfinished user turn from the last verified state in your memory. Do not repeat edits, commands or tool actions that already completed; inspect only what you need to resolve work whose outcome is uncertain. If a newer user request exists, do not resume the cancelled operation.",
].join("\n");

export const REPAIR_AFTER_INTERRUPTION = [
  "[USER-AUTHORIZED REPAIR AFTER A TASK INTERRUPTION]",
  "The previous attempt at this task was interrupted by a failure. Continue the same task from the last verified state. Do not repeat work that already completed; inspect only state that is uncertain. Give the final answer when the task is complete or genuinely blocked. Do not mention this retry instruction unless the interruption matters for the result.",
].join("\n");

export const CONTINUE_AFTER_UNFINISHED_TURN = [
  "[USER-AUTHORIZED CONTINUE AFTER AN UNFINISHED TURN]",
  "Your last request stopped before it was answered. Continue from the work already done instead of starting over. Do not repeat the edits or commands listed below; re-read a file only where you need its current content. If the task is already complete, check briefly and give the final answer.",
].join("\n");
