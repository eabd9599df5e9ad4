// Default public base addresses of the direct providers; a configured base
// address always wins, in the form the key rule read it.

import { normalisedAddress } from "./hostRule";
import { AIRequestError } from "./types";

export const OPENAI_BASE_URL = "https://api.openai.com/v1";
export const XAI_BASE_URL = "https://api.x.ai/v1";
export const ANTHROPIC_BASE_URL = "https://api.anthropic.com";
export const GEMINI_BASE_URL = "https://generativelanguage.googleapis.com/v1beta";

/**
 * A base address as stored and sent: the page's URL parser's reading (the one the key rule
 * checked), without trailing "/"; null when it does not parse or its authority is ambiguous.
 */
export function modelBaseText(address: string): string | null {
  return normalisedAddress(address)?.replace(/\/+$/, "") ?? null;
}

/** The refusal for a base address that does not parse, before any request. */
export function unreadableAddressError(address: string): AIRequestError {
  return new AIRequestError(
    `The model server address "${address.trim()}" cannot be used. Enter it in full, such as ` +
      'http://localhost:1234/v1, with no backslash, space or "@" before the path. Change it in AI Settings.',
    undefined,
    "MODEL_ADDRESS_UNREADABLE",
  );
}

/** The base address requests go to; one that does not parse is refused. */
export function requireModelBase(address: string): string {
  const base = modelBaseText(address);
  if (base === null) throw unreadableAddressError(address);
  return base;
}
