// Path and text rules of agent file changes: the window's path form, joins
// under a folder, and keeping a file's own line endings.

/** The display form with "/" separators and single slashes. */
export function normaliseWindowPath(path: string): string {
  let text = path;
  if (text.startsWith("\\\\?\\UNC\\")) text = `\\\\${text.slice(8)}`;
  else if (text.startsWith("\\\\?\\")) text = text.slice(4);
  return text.replace(/\\/g, "/").replace(/\/{2,}/g, "/");
}

export function isAbsolutePath(path: string): boolean {
  const text = normaliseWindowPath(path);
  return text.startsWith("/") || /^[A-Za-z]:[\\/]/.test(text);
}

/** An absolute path as it stands, a relative one under `folder`; normalised either way. */
export function resolveUnder(path: string, folder: string): string {
  if (isAbsolutePath(path)) return normaliseWindowPath(path);
  return normaliseWindowPath(`${folder}/${path}`);
}

export function parentFolder(path: string): string {
  const cut = path.lastIndexOf("/");
  if (cut < 0) return path;
  return cut === 0 ? "/" : path.slice(0, cut);
}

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
