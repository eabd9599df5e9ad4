// Shapes every model client shares: the chat history callers hand in, the
// answer of a tool-calling request, call options and the request error.

export type ChatRole = "system" | "user" | "assistant" | "tool";

export type ContentPart =
  | { type: "text"; text: string }
  | { type: "image_url"; image_url: { url: string } }
  | { type: "file"; file: { filename: string; mimeType: string; dataUrl: string } };

export type MessageContent = string | ContentPart[];

export interface ReasoningDetails {
  format: "openrouter" | "openai-responses" | "anthropic";
  items: unknown[];
}

export interface ToolCallRecord {
  id: string;
  name: string;
  args: unknown;
  batch?: string;
  preamble?: string;
  reasoning?: string;
  reasoningDetails?: ReasoningDetails;
  signature?: string;
}

export interface ChatMessage {
  role: ChatRole;
  content: MessageContent;
  toolCall?: ToolCallRecord;
  toolResult?: { id: string };
}

export interface EditorContext {
  fileName: string;
  language: string;
  selectedCode?: string;
  fullFileContent?: string;
}

export interface ModelToolCall {
  id: string;
  name: string;
  args: unknown;
  signature?: string;
}

export interface ModelUsage {
  promptTokens: number;
  completionTokens: number;
  totalTokens: number;
  cachedPromptTokens?: number;
  source: string;
}

export interface ModelResponse {
  content: string;
  reasoning?: string;
  reasoningDetails?: ReasoningDetails;
  finishReason?: string | null;
  toolCalls?: ModelToolCall[];
  usage?: ModelUsage;
}

export type RetryReasonKind = "timeout" | "rate-limit" | "provider-busy" | "network";
export interface RetryReason {
  reason: RetryReasonKind;
  status?: number;
}

export interface StreamStatus {
  phase: string;
  elapsedMs?: number;
}

export interface ModelCallOptions {
  signal?: AbortSignal;
  toolChoice?: "auto" | "required" | "none";
  onRetry?: (attempt: number, maxRetries: number, reason: RetryReason) => void;
  agentTaskId?: string;
  chatSessionId?: string;
  usageContext?: string;
  onStreamStart?: () => void;
  onStreamStatus?: (status: StreamStatus) => void;
  onReasoningDelta?: (delta: string) => void;
  onStreamActivity?: () => void;
}

/** OpenAI-style function definition, the form tools are handed in. */
// The tools declare their own schema; the clients send it as it is.
export type { ToolSchema } from "../tools/catalogue";

export interface RelatedCodeEntry {
  path: string;
  outline: string;
}

export interface CompletionOptions {
  relatedCode?: RelatedCodeEntry[];
  multiline?: boolean;
  signal?: AbortSignal;
}

export class AIRequestError extends Error {
  readonly status?: number;
  readonly code?: string;
  constructor(message: string, status?: number, code?: string) {
    super(message);
    this.name = "AIRequestError";
    this.status = status;
    this.code = code;
  }
}

/** Cancellation is told by the error's type, never by the words of a message. */
export function abortError(message = "The operation was aborted."): DOMException {
  return new DOMException(message, "AbortError");
}

export function isAbortError(failure: unknown): boolean {
  return (
    (failure instanceof DOMException && failure.name === "AbortError") ||
    (failure instanceof Error && failure.name === "AbortError")
  );
}
