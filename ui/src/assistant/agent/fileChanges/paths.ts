// Text rules of agent file changes: keeping a file's own line endings. Their
// path rules (the window's path form, joins under a folder) are in base/paths.

export const toLf = (text: string) => text.replace(/\r\n?/g, "\n");

/**
 * The new text with the old file's line endings: CRLF files stay CRLF, CR-only
 * files stay CR, anything else gets LF. A new file (no old text) keeps the
 * text exactly as given.
 */
export function keepLineEndings(oldText: string | null, next: string): string {
  if (oldText === null) return next;
  const lf = toLf(next);
  if (oldText.includes("\r\n")) return lf.replace(/\n/g, "\r\n");
  if (oldText.includes("\r") && !oldText.includes("\n")) return lf.replace(/\n/g, "\r");
  return lf;
}
