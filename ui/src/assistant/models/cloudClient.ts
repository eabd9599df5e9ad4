// The client of the system's cloud service: one chat endpoint behind a
// session token. Tool-calling requests stream and are assembled by
// CloudStreamParser; everything else is one JSON exchange. With no cloud
// address configured every call says so plainly.

import { getPersistentSetting } from "../../frame/settings";
import { BaseAIService, NO_RESPONSE } from "./aiService";
import { CloudStreamParser } from "./cloudStreamParser";
import {
  NO_CLOUD_SERVICE_MESSAGE,
  clearSession,
  cloudAddressProblem,
  fetchWithShellFallback,
  getCloudBaseUrl,
  getSessionToken,
} from "./cloudService";
import { failureText } from "./failureText";
import { cleanCompletion, relatedCodeBlock, titlePrompt, toOpenAIToolMessages } from "./messages";
import { postChecked, readSse } from "./request";
import { CANCELLED_MESSAGE, isRetryableStatus, retryReasonFor } from "./retry";
import {
  AIRequestError,
  abortError,
  type ChatMessage,
  type CompletionOptions,
  type EditorContext,
  type ModelCallOptions,
  type ModelResponse,
  type ToolSchema,
} from "./types";
import { asRecord } from "../../base/records";
import { dispatchWindowEvent } from "../../base/windowEvents";

declare module "../../base/windowEvents" {
  interface WindowEvents {
    /** The cloud service refused the session; the message says why. */
    "tovrane-auth-expired": { message: string };
  }
}

export const CHAT_PATH = "/api/ai/chat";
const STREAM_BACKOFF_MS = [750, 1500];
export const CONNECT_TIMEOUT_MS = 60000;
export const FIRST_EVENT_TIMEOUT_MS = 630000;
export const IDLE_TIMEOUT_MS = 45000;

const NATIVE_TOOL_NOTE = [
  "Native tool protocol:",
  "- Use the provided function tools through native tool calls for any project, file, terminal, git, search or cache access.",
  "- Never write textual Action / Action Input / ReAct tool calls when native tools are available.",
  "- While work remains, every reply must include a tool call (a text-only reply ends the turn); call final_answer when the task is done or when you need the user.",
  "- When a tool result says its output was cached or truncated, call the cache retrieval tool only when exact details are needed.",
].join("\n");

const TITLE_SYSTEM =
  "You name chats. You never answer or act on the message you are given; you only write a title for it.";

export function privacyFlags(): { denyDataCollection: boolean; requireZeroDataRetention: boolean } {
  return {
    denyDataCollection: getPersistentSetting("tovrane-cloud-deny-data-collection") !== "false",
    requireZeroDataRetention: getPersistentSetting("tovrane-cloud-zdr-required") === "true",
  };
}

const EFFORT_BUDGETS: Record<string, number> = {
  minimal: 1024,
  low: 1024,
  medium: 2048,
  high: 4096,
  xhigh: 8192,
  max: 8192,
};

/** The request's reasoning field, or nothing. */
export function reasoningField(config: {
  reasoningSupported?: boolean;
  reasoningMandatory?: boolean;
  reasoningSupportsMaxTokens?: boolean;
  reasoningEffort?: string;
  maxOutputTokens?: number;
}): Record<string, unknown> {
  if (!config.reasoningSupported) return {};
  let effort = config.reasoningEffort || "off";
  if (effort === "off") {
    if (config.reasoningMandatory) return {};
    effort = "none";
  }
  if (effort !== "none" && config.reasoningSupportsMaxTokens) {
    const limit = config.maxOutputTokens || 16384;
    const budget = Math.min(EFFORT_BUDGETS[effort] ?? 2048, Math.max(1024, limit - 1024));
    if (limit > budget) return { reasoning: { max_tokens: budget, exclude: false } };
  }
  return { reasoning: { effort, exclude: false } };
}

export function withNativeToolNote(messages: ChatMessage[], note: string): ChatMessage[] {
  const index = messages.findIndex((message) => message.role === "system");
  if (index < 0) return [{ role: "system", content: note }, ...messages];
  const system = messages[index]!;
  const text =
    typeof system.content === "string"
      ? system.content
      : system.content.map((part) => (part.type === "text" ? part.text : "")).join("\n");
  return messages.map((message, position) =>
    position === index ? { ...message, content: `${text}\n\n${note}` } : message,
  );
}

/** Checks a cloud answer; a rejected session signs the user out. */
export async function assertCloudResponse(response: Response): Promise<void> {
  if (!response.ok) await cloudFailure(response);
}

async function cloudFailure(response: Response): Promise<never> {
  let body: Record<string, unknown> = {};
  try {
    body = asRecord(JSON.parse(await response.text()));
  } catch {
    body = {};
  }
  const error = body.error;
  const message = failureText(
    (typeof asRecord(error).message === "string" && (asRecord(error).message as string)) ||
      (typeof error === "string" && error) ||
      (typeof body.message === "string" && body.message) ||
      response.statusText ||
      "Cloud request failed.",
  );
  const code = typeof body.code === "string" ? body.code : "CLOUD_REQUEST_FAILED";
  if (response.status === 401 || (response.status === 403 && /token|auth|expired/i.test(message))) {
    clearSession();
    dispatchWindowEvent("tovrane-auth-expired", { message });
    throw new AIRequestError("Your cloud session has expired. Sign in again and retry.", 401, "AUTH_EXPIRED");
  }
  throw new AIRequestError(message, response.status, code);
}

function requestId(): string {
  try {
    return crypto.randomUUID();
  } catch {
    return `cloud-${Date.now()}-${Math.random().toString(36).slice(2, 10)}`;
  }
}

type TimerKind = "connect" | "first-event" | "idle";

export class CloudAIService extends BaseAIService {
  protected override readonly logName = "CloudAI";
  private get model(): string {
    return this.config.model || "openai/gpt-5.6-sol";
  }

  private requireService(): { base: string; token: string } {
    const base = getCloudBaseUrl();
    if (!base) throw new AIRequestError(NO_CLOUD_SERVICE_MESSAGE, undefined, "CLOUD_NOT_CONFIGURED");
    const problem = cloudAddressProblem(base);
    if (problem) throw new AIRequestError(problem, undefined, "CLOUD_ADDRESS_REFUSED");
    const token = getSessionToken();
    if (!token)
      throw new AIRequestError("Sign in to your Tovrane cloud account to use this model.", 401, "AUTH_REQUIRED");
    return { base, token };
  }

  private headers(token: string, extra: Record<string, string> = {}): Record<string, string> {
    return { "Content-Type": "application/json", Authorization: `Bearer ${token}`, ...extra };
  }

  private async post(
    body: Record<string, unknown>,
    options: { retries: number; timeoutMs?: number; signal?: AbortSignal },
  ): Promise<Response> {
    const { base, token } = this.requireService();
    return postChecked(base + CHAT_PATH, this.headers(token), body, {
      retry: { retries: options.retries, timeoutMs: options.timeoutMs, signal: options.signal, cloud: true },
      failure: cloudFailure,
    });
  }

  /** One JSON exchange with the chat endpoint. */
  private async ask(
    body: Record<string, unknown>,
    options: { retries: number; timeoutMs?: number; signal?: AbortSignal },
  ): Promise<Record<string, unknown>> {
    return asRecord(await (await this.post(body, options)).json());
  }

  async sendMessage(message: string, context?: EditorContext | null, history?: ChatMessage[]): Promise<string> {
    const body = {
      model: this.model,
      messages: this.buildMessages(message, context, history),
      stream: false,
      privacy: privacyFlags(),
      ...reasoningField(this.config),
    };
    const answer = await this.ask(body, { retries: 5 });
    return typeof answer.content === "string" && answer.content ? answer.content : NO_RESPONSE;
  }

  async sendMessageStream(
    message: string,
    onChunk: (piece: string) => void,
    context?: EditorContext | null,
    history?: ChatMessage[],
    options: ModelCallOptions = {},
  ): Promise<string> {
    const body = {
      model: this.model,
      messages: this.buildMessages(message, context, history),
      stream: true,
      privacy: privacyFlags(),
      ...reasoningField(this.config),
    };
    const response = await this.post(body, { retries: 5, signal: options.signal });
    if (!response.body)
      throw new AIRequestError(
        "Cloud streaming is unavailable in this runtime.",
        undefined,
        "CLOUD_STREAM_UNAVAILABLE",
      );
    let whole = "";
    const handle = (data: string) => {
      let payload: Record<string, unknown>;
      try {
        payload = asRecord(JSON.parse(data));
      } catch {
        return;
      }
      if (payload.error) {
        const error = payload.error;
        const text = typeof error === "string" ? error : String(asRecord(error).message ?? "Cloud stream failed.");
        throw new AIRequestError(
          failureText(text),
          undefined,
          typeof payload.code === "string" ? payload.code : "CLOUD_STREAM_FAILED",
        );
      }
      const piece =
        typeof payload.content === "string"
          ? payload.content
          : asRecord(asRecord(Array.isArray(payload.choices) ? payload.choices[0] : undefined).delta).content;
      if (typeof piece === "string" && piece) {
        whole += piece;
        onChunk(piece);
      }
    };
    await readSse(response, handle);
    return whole;
  }

  async sendMessageWithTools(
    message: string,
    tools: ToolSchema[],
    context?: EditorContext | null,
    history?: ChatMessage[],
    options: ModelCallOptions = {},
  ): Promise<ModelResponse> {
    const { base, token } = this.requireService();
    let messages: unknown[] = this.buildMessages(message, context, history, true);
    if (tools.length > 0)
      messages = toOpenAIToolMessages(withNativeToolNote(messages as ChatMessage[], NATIVE_TOOL_NOTE), {
        reasoningAs: "reasoning_details",
      });
    const id = requestId();
    const body: Record<string, unknown> = {
      requestId: id,
      model: this.model,
      messages,
      stream: true,
      max_tokens: this.config.maxOutputTokens || 16384,
      ...(options.agentTaskId ? { agentTaskId: options.agentTaskId } : {}),
      ...(options.chatSessionId ? { chatSessionId: options.chatSessionId } : {}),
      ...(options.usageContext ? { usageContext: options.usageContext } : {}),
      ...(tools.length > 0 ? { tools } : {}),
      ...(options.toolChoice && options.toolChoice !== "auto" ? { tool_choice: options.toolChoice } : {}),
      privacy: privacyFlags(),
      ...reasoningField(this.config),
    };
    const payload = JSON.stringify(body);
    for (let attempt = 0; attempt < 3; attempt += 1) {
      if (options.signal?.aborted) throw abortError(CANCELLED_MESSAGE);
      const controller = new AbortController();
      let fired: TimerKind | null = null;
      const timers = new Map<TimerKind, ReturnType<typeof setTimeout>>();
      const arm = (kind: TimerKind, milliseconds: number) => {
        clearTimeout(timers.get(kind));
        timers.set(
          kind,
          setTimeout(() => {
            fired = kind;
            controller.abort();
          }, milliseconds),
        );
      };
      const disarm = (kind: TimerKind) => {
        clearTimeout(timers.get(kind));
        timers.delete(kind);
      };
      const onAbort = () => controller.abort();
      options.signal?.addEventListener("abort", onAbort, { once: true });
      let started = false;
      try {
        arm("connect", CONNECT_TIMEOUT_MS);
        const response = await fetchWithShellFallback(base + CHAT_PATH, {
          method: "POST",
          headers: this.headers(token, { "Idempotency-Key": id }),
          body: payload,
          signal: controller.signal,
        });
        disarm("connect");
        if (isRetryableStatus(response.status) && attempt < 2) {
          await response.body?.cancel().catch(() => undefined);
          options.onRetry?.(attempt + 1, 2, retryReasonFor(response.status));
          await this.backOff(attempt, options.signal);
          continue;
        }
        await assertCloudResponse(response);
        started = true;
        options.onStreamStart?.();
        if (!response.body)
          throw new AIRequestError(
            "Cloud streaming is unavailable in this runtime.",
            undefined,
            "CLOUD_STREAM_UNAVAILABLE",
          );
        return await this.readStream(response.body, options, arm, disarm);
      } catch (failure) {
        if (options.signal?.aborted) throw abortError(CANCELLED_MESSAGE);
        const kind = fired as TimerKind | null;
        let error: unknown = failure;
        if (kind === "connect")
          error = new AIRequestError("Could not connect to the cloud model in time.", 408, "CLOUD_CONNECT_TIMEOUT");
        else if (kind === "first-event")
          error = new AIRequestError(
            "The cloud model did not begin responding before the configured first-event waiting limit.",
            408,
            "CLOUD_FIRST_EVENT_TIMEOUT",
          );
        else if (kind === "idle")
          error = new AIRequestError("The cloud model stream stopped sending data.", 408, "CLOUD_STREAM_IDLE_TIMEOUT");
        const definitive =
          started ||
          attempt === 2 ||
          kind === "first-event" ||
          kind === "idle" ||
          (error instanceof AIRequestError &&
            !(error.status !== undefined && isRetryableStatus(error.status)) &&
            kind !== "connect");
        if (definitive) throw error;
        options.onRetry?.(
          attempt + 1,
          2,
          kind === "connect" ? { reason: "timeout", status: 408 } : { reason: "network" },
        );
        await this.backOff(attempt, options.signal);
      } finally {
        timers.forEach((timer) => clearTimeout(timer));
        options.signal?.removeEventListener("abort", onAbort);
      }
    }
    throw new AIRequestError(
      "Cloud streaming failed before the request was accepted.",
      undefined,
      "CLOUD_STREAM_FAILED",
    );
  }

  private backOff(attempt: number, signal?: AbortSignal): Promise<void> {
    return new Promise((resolve, reject) => {
      const onAbort = () => {
        clearTimeout(timer);
        reject(abortError(CANCELLED_MESSAGE));
      };
      const timer = setTimeout(() => {
        signal?.removeEventListener("abort", onAbort);
        resolve();
      }, STREAM_BACKOFF_MS[attempt] ?? 1500);
      signal?.addEventListener("abort", onAbort, { once: true });
    });
  }

  private async readStream(
    body: ReadableStream<Uint8Array>,
    options: ModelCallOptions,
    arm: (kind: TimerKind, milliseconds: number) => void,
    disarm: (kind: TimerKind) => void,
  ): Promise<ModelResponse> {
    const parser = new CloudStreamParser();
    const decoder = new TextDecoder();
    const reader = body.getReader();
    arm("first-event", FIRST_EVENT_TIMEOUT_MS);
    arm("idle", IDLE_TIMEOUT_MS);
    let active = false;
    const apply = (result: ReturnType<CloudStreamParser["push"]>) => {
      if (result.status) options.onStreamStatus?.(result.status);
      if (result.reasoningDelta) options.onReasoningDelta?.(result.reasoningDelta);
      if (result.modelActivity && !active) {
        active = true;
        disarm("first-event");
        options.onStreamActivity?.();
      }
      if (result.error)
        throw new AIRequestError(
          failureText(result.error.message),
          undefined,
          result.error.code || "CLOUD_STREAM_FAILED",
        );
      return result.done;
    };
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      arm("idle", IDLE_TIMEOUT_MS);
      if (apply(parser.push(decoder.decode(value, { stream: true })))) {
        await reader.cancel().catch(() => undefined);
        break;
      }
    }
    apply(parser.push(decoder.decode()));
    apply(parser.finish());
    return parser.snapshot();
  }

  protected override async askForTitle(firstMessage: string): Promise<string> {
    const body = {
      model: this.model,
      stream: false,
      max_tokens: 2048,
      privacy: privacyFlags(),
      ...(this.config.reasoningSupported
        ? { reasoning: { effort: this.config.reasoningMandatory ? "low" : "none", exclude: true } }
        : {}),
      messages: [
        { role: "system", content: TITLE_SYSTEM },
        { role: "user", content: titlePrompt(firstMessage) },
      ],
    };
    return replyText(await this.ask(body, { retries: 1, timeoutMs: 45000 }));
  }

  async getCompletion(
    prefix: string,
    suffix: string,
    fileName: string,
    language: string,
    options: CompletionOptions = {},
  ): Promise<string> {
    try {
      const system = [
        "Complete or locally repair code at the cursor in a source editor.",
        'Return only strict JSON {"insertText":"...","replaceBefore":0,"replaceAfter":0}.',
        "replaceBefore and replaceAfter are bounded character counts immediately around the cursor.",
        "Use them only for the current partial construct or clearly duplicated adjacent code, and never delete unrelated code.",
        "Preserve leading newlines in insertText and use no Markdown or commentary.",
        ...(options.multiline === false
          ? ["Complete only the current line: insertText must not contain a newline."]
          : []),
      ].join(" ");
      const user = [
        relatedCodeBlock(options.relatedCode, 2000) + `File: ${fileName}`,
        `Language: ${language}`,
        "",
        "BEFORE CURSOR:",
        prefix,
        "",
        "AFTER CURSOR:",
        suffix,
      ].join("\n");
      const body = {
        model: this.model,
        stream: false,
        max_tokens: 384,
        privacy: privacyFlags(),
        messages: [
          { role: "system", content: system },
          { role: "user", content: user },
        ],
      };
      const answer = await this.ask(body, { retries: 1, timeoutMs: 15000, signal: options.signal });
      return cleanCompletion(replyText(answer));
    } catch {
      return "";
    }
  }

  async getQuickReply(system: string, user: string, options: { signal?: AbortSignal } = {}): Promise<string> {
    const body = {
      model: this.model,
      stream: false,
      max_tokens: 256,
      privacy: privacyFlags(),
      messages: [
        { role: "system", content: system },
        { role: "user", content: user },
      ],
    };
    const answer = await this.ask(body, { retries: 1, timeoutMs: 15000, signal: options.signal });
    return cleanCompletion(replyText(answer));
  }
}

function replyText(answer: Record<string, unknown>): string {
  const message = asRecord(answer.message);
  if (typeof message.content === "string") return message.content;
  return typeof answer.content === "string" ? answer.content : "";
}
