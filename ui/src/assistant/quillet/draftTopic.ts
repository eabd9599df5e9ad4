// What a nearly empty file is about, for the draft hint: its title, its
// leading comment or its name; and the texts the hint and the inline
// assistant's box show for it.

import { displayKeys } from "../../frame/shortcuts";
import type { InlineCompletionSettings } from "./settings";

const MAX_TEXT = 4000;
const MAX_CODE_LINES = 3;
const COMMENT_WINDOW = 600;
const MAX_TOPIC = 120;

/** Languages a draft makes no sense in: data, notes and plain text. */
const NO_DRAFT = new Set(["plaintext", "markdown", "json", "jsonc", "yaml", "toml", "ini", "xml", "csv", "log"]);
const GENERIC_TITLES = new Set(["document", "untitled", "page", "title", "my page", "my app", "my website", "home"]);
const GENERIC_NAMES = new Set(
  (
    "index main app untitled new new file test script scripts style styles file document page temp tmp draft " +
    "note notes readme mod lib init __init__"
  ).split(" "),
);

const BLOCK_COMMENT = /\/\*[\s\S]*?\*\//g;
const MARKUP_COMMENT = /<!--[\s\S]*?-->/g;
const TRIPLE_QUOTED = /"""[\s\S]*?"""|'''[\s\S]*?'''/g;
const HTML_STRUCTURE = /<title\b[^>]*>[\s\S]*?<\/title\s*>|<\/?(?:!doctype|html|head|body|meta|link|title)\b[^>]*>/gi;

/** A line comment: "//", "--", or "#" except a "#!" line and "#include". */
const isLineComment = (line: string) => /^(?:\/\/|--|#(?!!|include\b))/.test(line);

const collapse = (text: string) => text.replace(/\s+/g, " ").trim();

function codeLineCount(text: string, language: string): number {
  let rest = text.replace(BLOCK_COMMENT, "").replace(MARKUP_COMMENT, "").replace(TRIPLE_QUOTED, "");
  if (language === "html") rest = rest.replace(HTML_STRUCTURE, "");
  return rest
    .split(/\r\n|\n|\r/)
    .map((line) => line.trim())
    .filter((line) => line !== "" && !isLineComment(line)).length;
}

function htmlTopic(text: string): string {
  const title = collapse(/<title\b[^>]*>([\s\S]*?)<\/title\s*>/i.exec(text)?.[1] ?? "");
  if (title && !GENERIC_TITLES.has(title.toLowerCase())) return title;
  return collapse((/<h1\b[^>]*>([\s\S]*?)<\/h1\s*>/i.exec(text)?.[1] ?? "").replace(/<[^>]*>/g, ""));
}

/** The first comment in the file's opening: a block, markup or triple-quoted one, or a run of line comments. */
function leadingComment(text: string): string {
  const head = text.slice(0, COMMENT_WINDOW);
  const lines = head.split(/\r\n|\n|\r/);
  const block = /\/\*([\s\S]*?)\*\/|<!--([\s\S]*?)-->|"""([\s\S]*?)"""|'''([\s\S]*?)'''/.exec(head);
  const first = lines.findIndex((line) => isLineComment(line.trim()));
  const blockLine = block ? head.slice(0, block.index).split(/\r\n|\n|\r/).length - 1 : Infinity;
  if (block && blockLine <= (first < 0 ? Infinity : first)) {
    const inner = block[1] ?? block[2] ?? block[3] ?? block[4] ?? "";
    return inner
      .split(/\r\n|\n|\r/)
      .map((line) => line.replace(/^\s*\*+/, ""))
      .join(" ");
  }
  if (first < 0) return "";
  const run: string[] = [];
  for (const line of lines.slice(first)) {
    const trimmed = line.trim();
    if (!isLineComment(trimmed)) break;
    run.push(trimmed.replace(/^(?:\/\/+|--+|#+)/, ""));
  }
  return run.join(" ");
}

function nameTopic(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  const stem = name.includes(".") ? name.slice(0, name.lastIndexOf(".")) : name;
  const lower = stem.toLowerCase();
  if (!stem || GENERIC_NAMES.has(lower) || /^untitled-\d+$/.test(lower)) return "";
  const words = collapse(stem.replace(/([a-z\d])([A-Z])/g, "$1 $2").replace(/[-_.]/g, " "));
  return words.length >= 3 ? words : "";
}

/** What a nearly empty file is about, or null when it has code already or names nothing. */
export function draftTopic(text: string, language: string, path: string): string | null {
  if (text.length > MAX_TEXT || codeLineCount(text, language) > MAX_CODE_LINES) return null;
  const topic = collapse((language === "html" ? htmlTopic(text) : "") || leadingComment(text)) || nameTopic(path);
  return topic ? collapse(topic).slice(0, MAX_TOPIC) : null;
}

export const draftRequestOf = (topic: string) => `Write a complete, working ${topic} here`;
export const draftHintText = (topic: string, mac?: boolean) => `${displayKeys("⌘K", mac)} to write: ${topic}`;

/** Whether the hint may show at all for a file of this language. */
export const draftHintWanted = (settings: InlineCompletionSettings, language: string) =>
  settings.mode !== "off" && !settings.disabledLanguages.includes(language) && !NO_DRAFT.has(language);
