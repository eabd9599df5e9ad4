// Redaction of crash-report and diagnostic texts before they are stored,
// sent or shown: credentials first (bearer tokens, JWT-shaped strings,
// provider key shapes), then web addresses, secret-bearing query keys left
// outside an address (after the addresses, so a bracketed replacement never
// cuts an address short), key-like words and local paths.

import { createSeam } from "../base/seam";

const KEY_SHAPE_RULES: ReadonlyArray<[RegExp, string]> = [
  [/\bBearer\s+[A-Za-z0-9._~+/=-]+/gi, "Bearer [redacted credential]"],
  [/\beyJ[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]*/g, "[redacted credential]"],
  [
    /\b(?:sk-(?:ant-|proj-)?[A-Za-z0-9_-]{16,}|AIza[0-9A-Za-z_-]{30,}|gh[pousr]_[A-Za-z0-9]{20,}|xox[abprs]-[A-Za-z0-9-]{10,}|AKIA[0-9A-Z]{16})\b/g,
    "[redacted credential]",
  ],
];

const QUERY_KEY_RULE: [RegExp, string] = [
  /([?&](?:key|api[_-]?key|token|access_token|auth|password|secret|signature|sig|code)=)[^&\s#]+/gi,
  "$1[redacted]",
];

const CREDENTIAL_RULES: ReadonlyArray<[RegExp, string]> = [...KEY_SHAPE_RULES, QUERY_KEY_RULE];

const RULES: ReadonlyArray<[RegExp, string]> = [
  ...KEY_SHAPE_RULES,
  [/https?:\/\/[^\s)\]}>,;]+/gi, "[redacted endpoint]"],
  QUERY_KEY_RULE,
  [/\b(?:sk|key|token)-[A-Za-z0-9._-]{8,}\b/g, "[redacted credential]"],
  [/(?:[A-Za-z]:\\|\/)(?:[^\s:]+[\\/])+[^\s:]+/g, "[redacted local path]"],
];

// Secrets known by value (the cloud session token, whatever its shape); the
// page provides where to read them once at start.
const liveSecrets = createSeam<() => readonly (string | null)[]>();

export const provideLiveSecrets = liveSecrets.provide;

function redactLiveSecrets(text: string): string {
  let result = text;
  for (const secret of liveSecrets.get()?.() ?? [])
    if (secret && secret.length >= 8) result = result.split(secret).join("[redacted credential]");
  return result;
}

/** Credentials only; addresses and paths stay readable (model failure texts). */
export function redactCredentials(text: string): string {
  return CREDENTIAL_RULES.reduce(
    (current, [pattern, replacement]) => current.replace(pattern, replacement),
    redactLiveSecrets(text),
  );
}

// The desktop window's own interface files: not the user's, and what a
// refused stylesheet or script is named by.
const INTERFACE_ADDRESS = /tovrane-app:\/\/localhost\/[^\s)\]}>,;]*/g;

const redactAll = (text: string) =>
  RULES.reduce((current, [pattern, replacement]) => current.replace(pattern, replacement), text);

export function redact(given: string): string {
  const text = redactLiveSecrets(given);
  let result = "";
  let from = 0;
  for (const match of text.matchAll(INTERFACE_ADDRESS)) {
    result += redactAll(text.slice(from, match.index)) + redactCredentials(match[0]);
    from = match.index + match[0].length;
  }
  return result + redactAll(text.slice(from));
}
