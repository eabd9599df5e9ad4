// Conflict blocks of a file left by a merge, and the file rebuilt from the
// user's choice for each block.

export interface ConflictBlock {
  /** Index of the "<<<<<<<" line. */
  startLine: number;
  /** Index of the ">>>>>>>" line. */
  endLine: number;
  current: string;
  incoming: string;
}

/** Lines with their own endings kept, so a rebuilt file keeps CRLF or LF as it was. */
function splitKeepingEnds(text: string): string[] {
  return text.match(/[^\n]*\n|[^\n]+$/g) ?? [];
}

export function findConflictBlocks(text: string): ConflictBlock[] {
  const lines = splitKeepingEnds(text);
  const blocks: ConflictBlock[] = [];
  let index = 0;
  while (index < lines.length) {
    if (!lines[index]!.startsWith("<<<<<<<")) {
      index += 1;
      continue;
    }
    const start = index;
    let separator = -1;
    let base = -1;
    let end = -1;
    for (let scan = start + 1; scan < lines.length; scan += 1) {
      const line = lines[scan]!;
      if (line.startsWith("<<<<<<<")) break;
      if (separator < 0 && base < 0 && line.startsWith("|||||||")) base = scan;
      else if (separator < 0 && line.startsWith("=======")) separator = scan;
      else if (separator >= 0 && line.startsWith(">>>>>>>")) {
        end = scan;
        break;
      }
    }
    if (separator < 0 || end < 0) {
      index = start + 1;
      continue;
    }
    blocks.push({
      startLine: start,
      endLine: end,
      current: lines.slice(start + 1, base >= 0 ? base : separator).join(""),
      incoming: lines.slice(separator + 1, end).join(""),
    });
    index = end + 1;
  }
  return blocks;
}

/** The text with each block replaced by its chosen text; every block must have one. */
export function applyResolutions(text: string, choices: readonly (string | null)[]): string {
  const lines = splitKeepingEnds(text);
  const blocks = findConflictBlocks(text);
  if (blocks.length !== choices.length || choices.some((choice) => choice === null))
    throw new Error("Every conflict of the file needs a resolution.");
  let result = "";
  let next = 0;
  blocks.forEach((block, index) => {
    result += lines.slice(next, block.startLine).join("");
    let chosen = choices[index]!;
    const endedLine = lines[block.endLine]!.endsWith("\n");
    const newline = lines[block.endLine]!.endsWith("\r\n") ? "\r\n" : "\n";
    if (chosen !== "" && endedLine && !chosen.endsWith("\n")) chosen += newline;
    result += chosen;
    next = block.endLine + 1;
  });
  return result + lines.slice(next).join("");
}
