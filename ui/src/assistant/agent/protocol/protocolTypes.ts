// The shapes the response state machine and its repair texts share.

export type ProtocolMode = "auto" | "native-strict" | "text-validated";

export interface MalformedCall {
  /** The tool the broken call named, or "unknown". */
  tool: string;
  /** Why it is malformed, e.g. "incomplete-embedded-react-call". */
  reason: string;
  /** A parser's complaint to pass on, when there was one. */
  detail?: string;
}
