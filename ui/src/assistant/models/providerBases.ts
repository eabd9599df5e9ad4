// Default public base addresses of the direct providers; a configured base
// address always wins.

export const OPENAI_BASE_URL = "https://api.openai.com/v1";
export const XAI_BASE_URL = "https://api.x.ai/v1";
export const ANTHROPIC_BASE_URL = "https://api.anthropic.com";
export const GEMINI_BASE_URL = "https://generativelanguage.googleapis.com/v1beta";

export function trimBase(address: string): string {
  return address.trim().replace(/\/+$/, "");
}
