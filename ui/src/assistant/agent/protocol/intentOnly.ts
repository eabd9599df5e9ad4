// Replies that only announce the next step ("Now let me update the router:")
// and would end the turn with nothing done. Questions and replies that wait
// for the user are never counted.

const SHORT_LIMIT = 400;
const WAITS_FOR_USER = [
  "let me know",
  "wait for",
  "waiting for",
  "approv",
  "your go-ahead",
  "your confirmation",
  "your decision",
];
const LEAD_WORDS = "(?:(?:now|next|ok|okay|great|alright|then|first),?\\s+)*";
const ANNOUNCES = new RegExp(`^${LEAD_WORDS}(?:let me|let's|i'll|i will|i'm going to|i am going to|i need to)\\b`);
const NEXT_WORD = /^next,?\s+([a-z]+)/;
const NOT_AFTER_NEXT = new Set(["you", "step", "steps", "time"]);
const ING_NOW = /^([a-z]+ing)\b[^.!?\n]*\bnow[.…!]*$/;
const NOT_ING = new Set(["nothing", "everything", "something", "anything"]);

/**
 * Whether `answer` only announces a next step. The 400-character bound does
 * not hold for a plain-text answer in a run that has already used tools.
 */
export function isIntentOnlyReply(
  answer: string,
  context: { plainTextAnswer: boolean; runUsedTools: boolean },
): boolean {
  const trimmed = answer.trim();
  if (trimmed === "") return false;
  if (trimmed.length > SHORT_LIMIT && !(context.plainTextAnswer && context.runUsedTools)) return false;
  const lines = trimmed.split("\n");
  const last = lines[lines.length - 1]!.trim()
    .toLowerCase()
    .replace(/[\u2018\u2019]/g, "'");
  if (last.endsWith("?") || WAITS_FOR_USER.some((phrase) => last.includes(phrase))) return false;
  if (last.endsWith(":") || ANNOUNCES.test(last)) return true;
  const next = NEXT_WORD.exec(last);
  if (next && !NOT_AFTER_NEXT.has(next[1]!)) return true;
  const ing = last.length <= 80 ? ING_NOW.exec(last) : null;
  return ing !== null && !NOT_ING.has(ing[1]!);
}
