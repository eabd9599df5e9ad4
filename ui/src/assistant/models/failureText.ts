// The one place a model failure becomes text that is stored, logged or shown:
// credentials (bearer tokens, JWT shapes, provider key shapes, secret query
// keys) are redacted first.

import { redactCredentials } from "../../frame/redact";
import { errorText } from "../../base/errorText";

export function failureText(failure: unknown): string {
  return redactCredentials(errorText(failure));
}
