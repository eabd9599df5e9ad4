// The client for model servers on this machine or network (OpenAI-style chat
// completions, and the native chat protocol some servers add). Single
// requests go through the shell's HTTP service; streams through the native
// proxy by default. It remembers servers that refused thinking controls and
// remote servers that could not stream, through the settings store.

import { getPersistentSetting, setPersistentSetting } from "../../frame/settings";
import { cancelLocalAiStream, followStream, newStreamId, shellHttpFetch, streamLocalAi } from "../../invoke";
import type { LocalAiStreamChunk } from "../../invoke/generated/contract";
import { BaseAIService, NO_RESPONSE } from "./aiService";
import type { ResolvedAIConfig } from "./catalog";
import { failureText } from "./failureText";
import { hostOf, isRemoteEndpoint, mayCarryKey } from "./hostRule";
import { modelBaseText, requireModelBase } from "./providerBases";
import {
  aiMessageContentToText,
  chatCompletionPrompt,
  cleanCompletion,
  isToolMessage,
  parseToolArgumentsOrRaw,
  relatedCodeBlock,
  titlePrompt,
  toOpenAIToolMessages,
} from "./messages";
import { shellData, type PostResult } from "./request";
import {
  AIRequestError,
  abortError,
  isAbortError,
  type ChatMessage,
  type CompletionOptions,
  type EditorContext,
  type ModelCallOptions,
  type ModelResponse,
  type ModelToolCall,
  type ToolSchema,
} from "./types";
import { errorText } from "../../base/errorText";
import { asRecord } from "../../base/records";
import { SseLineReader, sseField } from "../../base/sse";

export const REMOTE_STREAMING_KEY = "tovrane-remote-streaming-capabilities";
export const THINKING_REJECTED_KEY = "tovrane-local-thinking-rejected-v1";
const STREAM_RECORD_TTL_MS = 12 * 60 * 60 * 1000;
const DEFAULT_REASONING_BUDGET = 2048;
const THINKING_FIELDS = ["reasoning_effort", "reasoning", "enable_thinking", "thinking_budget"] as const;

// ---------------------------------------------------------------- addresses

export interface LocalUrls {
  root: string;
  native: string;
  openai: string;
  completions: string;
  explicitlyNative: boolean;
  explicitlyOpenAI: boolean;
}

export function getUrls(baseUrl: string): LocalUrls {
  // The form requests go to, so what is remembered per server matches the page's reading.
  const trimmed = modelBaseText(baseUrl) ?? baseUrl.trim().replace(/\/+$/, "");
  const lower = trimmed.toLowerCase();
  const explicitlyNative = lower.endsWith("/api/v1/chat");
  let root: string;
  let explicitlyOpenAI = false;
  if (explicitlyNative) root = trimmed.slice(0, -"/api/v1/chat".length);
  else if (lower.endsWith("/v1/chat/completions")) {
    explicitlyOpenAI = true;
    root = trimmed.slice(0, -"/v1/chat/completions".length);
  } else if (lower.endsWith("/chat/completions")) {
    explicitlyOpenAI = true;
    root = trimmed.slice(0, -"/chat/completions".length);
  } else root = lower.endsWith("/v1") ? trimmed.slice(0, -3) : trimmed;
  return {
    root,
    native: `${root}/api/v1/chat`,
    openai: `${root}/v1/chat/completions`,
    completions: `${root}/v1/completions`,
    explicitlyNative,
    explicitlyOpenAI,
  };
}

// ---------------------------------------------------------------- memories

function readMemory(key: string): Record<string, unknown> {
  try {
    const parsed: unknown = JSON.parse(getPersistentSetting(key) ?? "{}");
    return asRecord(parsed);
  } catch {
    return {};
  }
}

function writeMemory(key: string, value: Record<string, unknown>): void {
  setPersistentSetting(key, JSON.stringify(value)).catch((failure: unknown) => {
    console.warn(`[LMStudio] Could not keep ${key}:`, failureText(failure));
  });
}

/** Forgets remembered thinking refusals (all, or those of one server root and model). */
export async function forgetThinkingRefusals(root?: string, model?: string): Promise<void> {
  const memory = readMemory(THINKING_REJECTED_KEY);
  const prefix = root === undefined ? "" : `${root}|${model ?? ""}`;
  for (const key of Object.keys(memory)) if (key.startsWith(prefix)) delete memory[key];
  await setPersistentSetting(THINKING_REJECTED_KEY, JSON.stringify(memory));
}

const fimRefusals = new Set<string>();

// ---------------------------------------------------------------- transports

export type { PostResult } from "./request";

export interface LocalTransport {
  /** One JSON request; never throws for network failures (a 500-like result instead). */
  post(url: string, headers: Record<string, string>, body: unknown, timeoutMs?: number): Promise<PostResult>;
  /** A streamed request; `onText` receives decoded text pieces. Throws the stream's failure. */
  stream(
    url: string,
    headers: Record<string, string>,
    body: unknown,
    onText: (text: string) => void,
    signal: AbortSignal | undefined,
    requestPrefix: string,
  ): Promise<void>;
}

export async function shellPost(
  url: string,
  headers: Record<string, string>,
  body: unknown,
  timeoutMs?: number,
): Promise<PostResult> {
  const answer = await shellHttpFetch({ url, method: "POST", headers, body: JSON.stringify(body), timeoutMs });
  let data: unknown = null;
  try {
    data = answer.body ? JSON.parse(answer.body) : null;
  } catch {
    data = answer.body;
  }
  const ok = answer.status >= 200 && answer.status < 300;
  return { ok, status: answer.status, data, statusText: ok ? "OK" : `Status ${answer.status}` };
}

async function browserStream(
  url: string,
  headers: Record<string, string>,
  body: unknown,
  onText: (text: string) => void,
  signal: AbortSignal | undefined,
): Promise<void> {
  const controller = new AbortController();
  const onAbort = () => controller.abort();
  signal?.addEventListener("abort", onAbort, { once: true });
  try {
    const response = await fetch(url, {
      method: "POST",
      headers,
      body: JSON.stringify(body),
      signal: controller.signal,
    });
    if (!response.ok || !response.body) throw new Error(`HTTP ${response.status}`);
    const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      onText(value);
    }
  } finally {
    signal?.removeEventListener("abort", onAbort);
  }
}

async function proxyStream(
  url: string,
  headers: Record<string, string>,
  body: unknown,
  onText: (text: string) => void,
  signal: AbortSignal | undefined,
  requestPrefix: string,
): Promise<void> {
  const requestId = newStreamId(requestPrefix);
  let handlerFailure: unknown = null;
  await followStream<LocalAiStreamChunk>({
    event: "local-ai-stream",
    streamId: requestId,
    idOf: (payload) => payload.requestId,
    isDone: (payload) => payload.done,
    errorOf: (payload) => payload.error,
    onPayload: (payload) => {
      if (!payload.data || handlerFailure) return;
      try {
        onText(payload.data);
      } catch (failure) {
        handlerFailure = failure;
      }
    },
    start: () => streamLocalAi(requestId, url, headers, body),
    cancel: () => cancelLocalAiStream(requestId),
    ...(signal ? { signal } : {}),
  }).catch((failure: unknown) => {
    throw typeof failure === "string" ? new Error(failureText(failure)) : failure;
  });
  if (handlerFailure) throw handlerFailure;
}

export const shellLocalTransport = (transport: string | undefined): LocalTransport => ({
  post: async (url, headers, body, timeoutMs) => {
    try {
      return await shellPost(url, headers, body, timeoutMs);
    } catch (failure) {
      return { ok: false, status: 500, data: null, statusText: failureText(failure) || "Network Error" };
    }
  },
  stream: transport === "browser" ? browserStream : proxyStream,
});

// ---------------------------------------------------------------- stream parsing

export class ReasoningBudgetExceededError extends Error {
  constructor(budget: number) {
    super(`Local model reasoning exceeded the configured ${budget} token budget.`);
    this.name = "ReasoningBudgetExceededError";
  }
}

/** Splits streamed text into server-sent-event lines; data lines go to `onData`. */
export class SseLineSplitter {
  private readonly lines = new SseLineReader();
  eventType = "";
  constructor(private readonly onData: (data: string, eventType: string) => void) {}

  push(text: string): void {
    for (const line of this.lines.push(text)) this.line(line);
  }

  finish(): void {
    const rest = this.lines.finish();
    if (sseField(rest, "data") !== null) this.line(rest);
  }

  private line(line: string): void {
    const eventType = sseField(line, "event");
    if (eventType !== null) this.eventType = eventType;
    else {
      const data = sseField(line, "data");
      if (data !== null) this.onData(data, this.eventType);
    }
  }
}

interface PartialToolCall {
  id?: string;
  name?: string;
  args: string;
}

// ---------------------------------------------------------------- FIM families

interface FimFamily {
  name: string;
  matches: RegExp;
  template: (prefix: string, suffix: string) => string;
  fileSeparator?: string;
  stops: string[];
}

const QWEN_TEMPLATE = (prefix: string, suffix: string) =>
  `<|fim_prefix|>${prefix}<|fim_suffix|>${suffix}<|fim_middle|>`;

export const FIM_FAMILIES: readonly FimFamily[] = [
  {
    name: "qwen-coder",
    matches: /qwen.*coder/i,
    template: QWEN_TEMPLATE,
    fileSeparator: "<|file_sep|>",
    stops: ["<|endoftext|>", "<|fim_pad|>", "<|file_sep|>", "<|repo_name|>", "<|fim_prefix|>", "<|im_end|>"],
  },
  {
    name: "codegemma",
    matches: /codegemma/i,
    template: QWEN_TEMPLATE,
    stops: ["<|file_separator|>", "<|fim_prefix|>", "<eos>", "<end_of_turn>"],
  },
  {
    name: "deepseek-coder",
    matches: /deepseek.*coder/i,
    template: (prefix, suffix) => `<｜fim▁begin｜>${prefix}<｜fim▁hole｜>${suffix}<｜fim▁end｜>`,
    stops: ["<｜end▁of▁sentence｜>", "<｜fim▁begin｜>", "<|EOT|>"],
  },
  {
    name: "starcoder",
    matches: /starcoder|granite.*code|stable-?code|refact/i,
    template: (prefix, suffix) => `<fim_prefix>${prefix}<fim_suffix>${suffix}<fim_middle>`,
    fileSeparator: "<file_sep>",
    stops: ["<|endoftext|>", "<file_sep>", "<fim_prefix>"],
  },
  {
    name: "codellama",
    matches: /codellama|code-llama/i,
    template: (prefix, suffix) => `<PRE> ${prefix} <SUF>${suffix} <MID>`,
    stops: ["<EOT>", "</s>"],
  },
  {
    name: "codestral",
    matches: /codestral/i,
    template: (prefix, suffix) => `[SUFFIX]${suffix}[PREFIX]${prefix}`,
    stops: ["</s>", "[PREFIX]", "[SUFFIX]"],
  },
];

export function fimFamilyOf(model: string): FimFamily | undefined {
  return FIM_FAMILIES.find((family) => family.matches.test(model));
}

// ---------------------------------------------------------------- the client

const CONTINUE_SENTENCES = [
  "Continue the current Tovrane agent task from the latest context.",
  "Do not repeat completed edits or previous tool calls.",
  "If more work is needed, call exactly one available tool.",
  "If the task is complete, respond with Final Answer: <concise answer>.",
].join(" ");

export function localContinuationPrompt(message: string): string {
  return message.trim() || CONTINUE_SENTENCES;
}

function joinContent(first: ChatMessage["content"], second: ChatMessage["content"]): ChatMessage["content"] {
  if (typeof first === "string" && typeof second === "string") return `${first}\n\n${second}`;
  const parts = (content: ChatMessage["content"]) =>
    typeof content === "string" ? [{ type: "text" as const, text: content }] : content;
  return [...parts(first), { type: "text", text: "\n\n" }, ...parts(second)];
}

export function normalizeOpenAICompatibleMessages(messages: ChatMessage[], message: string): ChatMessage[] {
  const kept = messages.filter(
    (entry) => entry.role !== "user" || isToolMessage(entry) || aiMessageContentToText(entry.content).trim() !== "",
  );
  const merged: ChatMessage[] = [];
  for (const entry of kept) {
    const last = merged[merged.length - 1];
    if (last && last.role === entry.role && !isToolMessage(last) && !isToolMessage(entry))
      merged[merged.length - 1] = { ...last, content: joinContent(last.content, entry.content) };
    else merged.push(entry);
  }
  const systems = merged.filter((entry) => entry.role === "system");
  let rest = merged.filter((entry) => entry.role !== "system");
  if (rest[0]?.role === "assistant") rest = [{ role: "user", content: "Continue from the previous context." }, ...rest];
  const hasUserText = rest.some(
    (entry) => entry.role === "user" && aiMessageContentToText(entry.content).trim() !== "",
  );
  if (!hasUserText || rest[rest.length - 1]?.role !== "user")
    rest.push({ role: "user", content: localContinuationPrompt(message) });
  if (systems.length === 0) return rest;
  const system: ChatMessage = {
    role: "system",
    content: systems.map((entry) => aiMessageContentToText(entry.content)).join("\n\n"),
  };
  return [system, ...rest];
}

export class LMStudioAIService extends BaseAIService {
  protected override readonly logName = "LMStudio";
  override readonly stopsNeedFinalAnswer = true;
  private readonly baseUrl: string;
  private readonly apiKey: string;
  private readonly model: string;
  private readonly urls: LocalUrls;
  private readonly transport: LocalTransport;

  constructor(config: ResolvedAIConfig, transport?: LocalTransport) {
    super(config);
    this.baseUrl = requireModelBase(config.baseUrl || "http://localhost:1234");
    this.apiKey = config.apiKey || "lm-studio";
    this.model = config.model || "local-model";
    this.urls = getUrls(this.baseUrl);
    this.transport = transport ?? shellLocalTransport(config.localStreamingTransport);
  }

  /** At least what the chosen thinking level asks the server to spend. */
  private get reasoningBudget(): number {
    const level = this.localThinking();
    const requested = level === "low" ? 1024 : level === "medium" ? 4096 : level === "high" ? 8192 : 0;
    return Math.max(DEFAULT_REASONING_BUDGET, requested);
  }

  headers(): Record<string, string> {
    const headers: Record<string, string> = { "Content-Type": "application/json" };
    if (this.apiKey && this.apiKey !== "lm-studio") {
      if (mayCarryKey(this.baseUrl, this.config.allowPlainHttpKey === true))
        headers.Authorization = `Bearer ${this.apiKey}`;
      else console.warn("[LMStudio] Not sending the key to a plain-http server outside this machine and network.");
    }
    return headers;
  }

  // ------------------------------------------------------------ thinking

  private thinkingKey(value: string): string {
    return `${this.urls.root}|${this.model}|${value}`;
  }

  localThinking(): string {
    const configured = this.config.localThinking;
    let value = "auto";
    if (configured && ["auto", "off", "low", "medium", "high"].includes(configured)) value = configured;
    else if (this.config.localRuntime === "mlx-vlm") {
      const effort = this.config.localReasoningEffort;
      if (effort === "off" || effort === "low" || effort === "medium") value = effort;
      else if (effort === "xhigh") value = "high";
    }
    if (value !== "auto" && readMemory(THINKING_REJECTED_KEY)[this.thinkingKey(value)]) return "auto";
    return value;
  }

  withLocalReasoning(body: Record<string, unknown>): Record<string, unknown> {
    const thinking = this.localThinking();
    if (thinking === "auto") return body;
    if (this.config.localRuntime === "mlx-vlm") {
      if (thinking === "off") return { ...body, enable_thinking: false };
      if (this.config.localNativeReasoningEffort)
        return { ...body, enable_thinking: true, reasoning_effort: thinking === "high" ? "xhigh" : thinking };
      const budget = thinking === "low" ? 1024 : thinking === "medium" ? 4096 : 8192;
      return { ...body, enable_thinking: true, thinking_budget: budget };
    }
    return { ...body, reasoning_effort: thinking === "off" ? "none" : thinking };
  }

  withLocalNativeReasoning(body: Record<string, unknown>): Record<string, unknown> {
    const thinking = this.localThinking();
    if (thinking === "auto") return body;
    if (thinking === "off") return { ...body, reasoning: "off" };
    const options = this.config.localThinkingOptions;
    if (options && !options.includes(thinking) && options.includes("on")) return { ...body, reasoning: "on" };
    return { ...body, reasoning: thinking };
  }

  private withThinkingOff(body: Record<string, unknown>): Record<string, unknown> {
    if (this.config.localRuntime === "mlx-vlm") return { ...body, enable_thinking: false };
    return { ...body, reasoning_effort: "none" };
  }

  // ------------------------------------------------------------ requests

  private urlOf(kind: "native" | "openai" | "completions"): string {
    return this.urls[kind];
  }

  async postOnce(
    kind: "native" | "openai" | "completions",
    body: unknown,
    options: { signal?: AbortSignal; timeoutMs?: number } = {},
  ): Promise<PostResult> {
    if (options.signal?.aborted) throw abortError();
    const result = await this.transport.post(this.urlOf(kind), this.headers(), body, options.timeoutMs);
    if (options.signal?.aborted) throw abortError();
    return result;
  }

  async executePost(
    kind: "native" | "openai" | "completions",
    body: Record<string, unknown>,
    options: { signal?: AbortSignal; timeoutMs?: number } = {},
  ): Promise<PostResult> {
    const result = await this.postOnce(kind, body, options);
    const hadThinking = THINKING_FIELDS.some((field) => field in body);
    if (result.ok || !hadThinking || (result.status !== 400 && result.status !== 422)) return result;
    const error = errorTextOf(result);
    if (!/reason|think/i.test(error)) return result;
    const value = this.localThinking();
    console.warn(`[LMStudio] The model did not accept thinking "${value}"; continuing with its default.`);
    if (value !== "auto") {
      const memory = readMemory(THINKING_REJECTED_KEY);
      memory[this.thinkingKey(value)] = { message: failureText(error).slice(0, 300), at: Date.now() };
      writeMemory(THINKING_REJECTED_KEY, memory);
    }
    const stripped = { ...body };
    for (const field of THINKING_FIELDS) delete stripped[field];
    return this.postOnce(kind, stripped, options);
  }

  shouldStreamLocalResponse(): boolean {
    if (this.config.localStreaming === false) return false;
    if (!isRemoteEndpoint(this.baseUrl)) return true;
    const record = asRecord(readMemory(REMOTE_STREAMING_KEY)[`${this.urls.openai}|${this.model}`]);
    if (typeof record.supported !== "boolean") return true;
    if (record.supported) return true;
    return Date.now() - Number(record.checkedAt ?? 0) >= STREAM_RECORD_TTL_MS;
  }

  rememberRemoteStreamingCapability(supported: boolean): void {
    if (!isRemoteEndpoint(this.baseUrl)) return;
    const memory = readMemory(REMOTE_STREAMING_KEY);
    memory[`${this.urls.openai}|${this.model}`] = { supported, checkedAt: Date.now() };
    writeMemory(REMOTE_STREAMING_KEY, memory);
  }

  /** Streams `body` and feeds data lines to `onData`; stops and fails when reasoning exceeds the budget. */
  private async streamLines(
    url: string,
    body: unknown,
    signal: AbortSignal | undefined,
    requestPrefix: string,
    onData: (data: string, eventType: string, countReasoning: (text: string) => void) => void,
  ): Promise<void> {
    const controller = new AbortController();
    const onAbort = () => controller.abort();
    if (signal?.aborted) controller.abort();
    signal?.addEventListener("abort", onAbort, { once: true });
    let reasoningChars = 0;
    let budgetFailure: ReasoningBudgetExceededError | null = null;
    const countReasoning = (text: string) => {
      reasoningChars += text.length;
      if (!budgetFailure && Math.ceil(reasoningChars / 4) > this.reasoningBudget) {
        budgetFailure = new ReasoningBudgetExceededError(this.reasoningBudget);
        controller.abort();
      }
    };
    const splitter = new SseLineSplitter((data, eventType) => {
      if (budgetFailure) return;
      onData(data, eventType, countReasoning);
    });
    try {
      await this.transport.stream(
        url,
        this.headers(),
        body,
        (text) => splitter.push(text),
        controller.signal,
        requestPrefix,
      );
      splitter.finish();
    } catch (failure) {
      if (budgetFailure) throw budgetFailure;
      if (signal?.aborted) throw abortError();
      throw failure;
    } finally {
      signal?.removeEventListener("abort", onAbort);
    }
    if (budgetFailure) throw budgetFailure;
    if (signal?.aborted) throw abortError();
  }

  async streamOpenAIMessageWithTools(
    url: string,
    body: Record<string, unknown>,
    options: ModelCallOptions = {},
  ): Promise<ModelResponse> {
    let content = "";
    let reasoning = "";
    let finishReason: string | null | undefined;
    const calls: PartialToolCall[] = [];
    const placeCall = (piece: Record<string, unknown>, whole: boolean) => {
      const index = typeof piece.index === "number" ? piece.index : calls.length;
      const slot = (calls[index] ??= { args: "" });
      const fn = asRecord(piece.function);
      if (!slot.id && typeof piece.id === "string") slot.id = piece.id;
      const name = fn.name ?? piece.name;
      if (!slot.name && typeof name === "string") slot.name = name;
      const args = fn.arguments ?? piece.arguments ?? piece.args;
      if (typeof args === "string") slot.args = whole ? args : slot.args + args;
      else if (args !== undefined) slot.args = JSON.stringify(args);
    };
    await this.streamLines(url, body, options.signal, "local-ai-tools-", (data, eventType, countReasoning) => {
      if (data === "" || data === "[DONE]") return;
      let payload: Record<string, unknown>;
      try {
        payload = asRecord(JSON.parse(data));
      } catch {
        throw new Error("Malformed JSON in the local AI stream; incomplete tool calls were not executed.");
      }
      const type = payload.type ?? eventType;
      const result = asRecord(payload.result);
      if (type === "chat.end" && Array.isArray(result.output)) {
        for (const raw of result.output) {
          const item = asRecord(raw);
          if (item.type === "reasoning" && typeof item.content === "string") {
            countReasoning(item.content);
            reasoning += item.content;
          } else if (item.type === "message" && typeof item.content === "string") content += item.content;
          else if (item.type === "tool_call") placeCall({ ...item, index: calls.length }, true);
        }
        return;
      }
      const choice = asRecord(Array.isArray(payload.choices) ? payload.choices[0] : undefined);
      if ("finish_reason" in choice && choice.finish_reason !== null) finishReason = String(choice.finish_reason);
      const message = asRecord(choice.message);
      if (Object.keys(message).length > 0) {
        if (typeof message.reasoning_content === "string") reasoning += message.reasoning_content;
        if (typeof message.content === "string") content += message.content;
        if (Array.isArray(message.tool_calls)) for (const call of message.tool_calls) placeCall(asRecord(call), true);
      }
      const delta = asRecord(choice.delta);
      if (typeof delta.reasoning_content === "string") {
        countReasoning(delta.reasoning_content);
        reasoning += delta.reasoning_content;
      }
      if (typeof delta.content === "string") content += delta.content;
      if (Array.isArray(delta.tool_calls)) for (const piece of delta.tool_calls) placeCall(asRecord(piece), false);
    });
    const toolCalls: ModelToolCall[] = calls
      .filter((call): call is PartialToolCall & { name: string } => Boolean(call?.name))
      .map((call, index) => ({
        id: call.id ?? `call_${index}`,
        name: call.name,
        args: parseToolArgumentsOrRaw(call.args),
      }));
    if (!content && toolCalls.length === 0)
      throw new Error(
        reasoning
          ? "Streaming response contained only hidden reasoning; retrying with non-streaming request."
          : "Streaming response did not contain a final answer or tool call; retrying with non-streaming request.",
      );
    return {
      content,
      ...(reasoning ? { reasoning } : {}),
      ...(finishReason !== undefined ? { finishReason } : {}),
      ...(toolCalls.length ? { toolCalls } : {}),
    };
  }

  private maxTokens(): Record<string, unknown> {
    return this.config.maxOutputTokens ? { max_tokens: this.config.maxOutputTokens } : {};
  }

  async sendMessageWithTools(
    message: string,
    tools: ToolSchema[],
    context?: EditorContext | null,
    history?: ChatMessage[],
    options: ModelCallOptions = {},
  ): Promise<ModelResponse> {
    const hasTools = tools.length > 0;
    const built = normalizeOpenAICompatibleMessages(this.buildMessages(message, context, history, hasTools), message);
    if (built.length === 0) throw new Error("Local model API error: no messages were available for the agent request.");
    const messages = hasTools
      ? toOpenAIToolMessages(built, { emptyContent: "", reasoningAs: "reasoning_content" })
      : built;
    const body = this.withLocalReasoning({
      model: this.model,
      messages,
      temperature: 0.6,
      top_p: 0.95,
      stream: false,
      ...(hasTools ? { tools, tool_choice: options.toolChoice ?? "auto", parallel_tool_calls: false } : {}),
      ...this.maxTokens(),
    });
    if (this.urls.explicitlyNative)
      console.warn("[LMStudio] Tool calls use the chat-completions address of this server.");
    if (this.shouldStreamLocalResponse()) {
      try {
        const answer = await this.streamOpenAIMessageWithTools(this.urls.openai, { ...body, stream: true }, options);
        this.rememberRemoteStreamingCapability(true);
        return answer;
      } catch (failure) {
        if (isAbortError(failure) || failure instanceof ReasoningBudgetExceededError) throw failure;
        const text = errorText(failure);
        const thinkingRefused = THINKING_FIELDS.some((field) => field in body) && /^HTTP (?:400|422)\b/.test(text);
        if (!thinkingRefused) this.rememberRemoteStreamingCapability(false);
        console.warn("[LMStudio] Streaming failed; retrying without streaming:", failureText(text));
      }
    }
    const result = await this.executePost("openai", body, { signal: options.signal });
    if (options.signal?.aborted) throw abortError();
    const data = shellData(
      result,
      (failed) => new AIRequestError(failureText(`Local model API error: ${errorTextOf(failed)}`), failed.status),
    );
    const choice = asRecord(Array.isArray(data.choices) ? (data.choices as unknown[])[0] : undefined);
    const reply = asRecord(choice.message);
    if (Object.keys(reply).length === 0) return { content: NO_RESPONSE };
    const toolCalls = (Array.isArray(reply.tool_calls) ? reply.tool_calls : []).map((raw, index) => {
      const call = asRecord(raw);
      const fn = asRecord(call.function);
      const args = fn.arguments;
      return {
        id: typeof call.id === "string" ? call.id : `call_${index}`,
        name: String(fn.name ?? ""),
        args: typeof args === "string" ? parseToolArgumentsOrRaw(args) : (args ?? {}),
      };
    });
    return {
      content: typeof reply.content === "string" ? reply.content : "",
      ...(typeof reply.reasoning_content === "string" ? { reasoning: reply.reasoning_content } : {}),
      ...(toolCalls.length ? { toolCalls } : {}),
      ...(choice.finish_reason !== undefined ? { finishReason: choice.finish_reason as string | null } : {}),
    };
  }

  private openAIBody(
    message: string,
    context?: EditorContext | null,
    history?: ChatMessage[],
  ): Record<string, unknown> {
    const messages = normalizeOpenAICompatibleMessages(this.buildMessages(message, context, history), message);
    return this.withLocalReasoning({
      model: this.model,
      messages,
      temperature: 0.6,
      top_p: 0.95,
      stream: false,
      ...this.maxTokens(),
    });
  }

  private nativeBody(message: string, context?: EditorContext | null): Record<string, unknown> {
    return this.withLocalNativeReasoning({
      model: this.model,
      input: localContinuationPrompt(message),
      ...(context ? { system_prompt: `Code context: ${context.fileName}` } : {}),
      stream: false,
      ...this.maxTokens(),
    });
  }

  async sendMessage(message: string, context?: EditorContext | null, history?: ChatMessage[]): Promise<string> {
    const tryNative = async () => {
      const result = await this.executePost("native", this.nativeBody(message, context));
      return nativeReplyText(shellData(result, localFailure));
    };
    const tryOpenAI = async () => {
      const result = await this.executePost("openai", this.openAIBody(message, context, history));
      return openAIReplyText(shellData(result, localFailure));
    };
    let reply: string;
    if (this.urls.explicitlyNative) reply = await tryNative();
    else if (this.urls.explicitlyOpenAI) reply = await tryOpenAI();
    else {
      try {
        reply = await tryOpenAI();
      } catch (failure) {
        console.warn(
          "[LMStudio] The chat-completions request failed; trying the native chat protocol:",
          failureText(failure),
        );
        reply = await tryNative();
      }
    }
    return reply || NO_RESPONSE;
  }

  private async streamAttempt(
    kind: "openai" | "native",
    body: Record<string, unknown>,
    onChunk: (piece: string) => void,
    signal?: AbortSignal,
  ): Promise<string> {
    let whole = "";
    const emit = (piece: string) => {
      whole += piece;
      onChunk(piece);
    };
    await this.streamLines(
      this.urls[kind],
      { ...body, stream: true },
      signal,
      "local-ai-",
      (data, eventType, countReasoning) => {
        if (data === "" || data === "[DONE]") return;
        let payload: Record<string, unknown>;
        try {
          payload = asRecord(JSON.parse(data));
        } catch {
          return;
        }
        if (kind === "openai") {
          const delta = asRecord(asRecord(Array.isArray(payload.choices) ? payload.choices[0] : undefined).delta);
          if (typeof delta.reasoning_content === "string" && delta.reasoning_content) {
            countReasoning(delta.reasoning_content);
            emit(delta.reasoning_content);
          } else if (typeof delta.content === "string" && delta.content) emit(delta.content);
          return;
        }
        const type = payload.type ?? eventType;
        if (type === "message.delta" || type === "reasoning.delta") {
          if (typeof payload.content !== "string") return;
          if (type === "reasoning.delta") countReasoning(payload.content);
          emit(payload.content);
        } else if (type === "chat.end" && whole === "") {
          const output = Array.isArray(asRecord(payload.result).output)
            ? (asRecord(payload.result).output as unknown[])
            : [];
          const texts: string[] = [];
          for (const raw of output) {
            const item = asRecord(raw);
            if ((item.type === "message" || item.type === "reasoning") && typeof item.content === "string") {
              if (item.type === "reasoning") countReasoning(item.content);
              texts.push(item.content);
            }
          }
          if (texts.length) emit(texts.join("\n"));
        } else if (type === "error") {
          const error = asRecord(payload.error);
          const text =
            typeof error.message === "string"
              ? error.message
              : typeof payload.message === "string"
                ? payload.message
                : "LM Studio streaming error";
          throw new Error(failureText(text));
        }
      },
    );
    if (!whole)
      throw new Error("Streaming response did not contain message content; retrying with non-streaming request.");
    return whole;
  }

  async sendMessageStream(
    message: string,
    onChunk: (piece: string) => void,
    context?: EditorContext | null,
    history?: ChatMessage[],
    options: ModelCallOptions = {},
  ): Promise<string> {
    const whole = async () => {
      const reply = await this.sendMessage(message, context, history);
      onChunk(reply);
      return reply;
    };
    if (!this.shouldStreamLocalResponse()) return whole();
    const attempts: Array<"openai" | "native"> = this.urls.explicitlyNative
      ? ["native"]
      : this.urls.explicitlyOpenAI
        ? ["openai"]
        : ["openai", "native"];
    for (const kind of attempts) {
      try {
        const body = kind === "openai" ? this.openAIBody(message, context, history) : this.nativeBody(message, context);
        const reply = await this.streamAttempt(kind, body, onChunk, options.signal);
        this.rememberRemoteStreamingCapability(true);
        return reply;
      } catch (failure) {
        if (isAbortError(failure) || failure instanceof ReasoningBudgetExceededError) throw failure;
        console.warn(`[LMStudio] The ${kind} stream failed:`, failureText(failure));
      }
    }
    this.rememberRemoteStreamingCapability(false);
    return whole();
  }

  protected override async askForTitle(firstMessage: string): Promise<string> {
    const result = await this.executePost(
      "openai",
      this.withThinkingOff({
        model: this.model,
        messages: [{ role: "user", content: titlePrompt(firstMessage) }],
        temperature: 0.2,
        stream: false,
        max_tokens: 64,
      }),
    );
    return openAIReplyText(shellData(result, (failed) => new Error(failed.statusText)));
  }

  private fimBody(
    prefix: string,
    suffix: string,
    fileName: string,
    family: FimFamily,
    options: CompletionOptions,
  ): Record<string, unknown> {
    const multiline = options.multiline !== false;
    const stop = [...family.stops, ...(multiline ? [] : ["\n"])];
    const common = { model: this.model, max_tokens: multiline ? 128 : 48, temperature: 0, stream: false, stop };
    let port = "";
    try {
      port = new URL(this.baseUrl).port;
    } catch {
      port = "";
    }
    if (port === "11434" || (hostOf(this.baseUrl) ?? "").includes("ollama"))
      return { ...common, prompt: prefix, suffix };
    let prompt = family.template(prefix, suffix);
    if (family.fileSeparator && options.relatedCode?.length) {
      const separator = family.fileSeparator;
      const files = options.relatedCode.map((entry) => `${separator}${entry.path}\n${entry.outline}\n`).join("");
      prompt = `${files}${separator}${fileName}\n${prompt}`;
    }
    return { ...common, prompt };
  }

  async getCompletion(
    prefix: string,
    suffix: string,
    fileName: string,
    language: string,
    options: CompletionOptions = {},
  ): Promise<string> {
    const family = fimFamilyOf(this.model);
    const pairKey = `${this.baseUrl}\n${this.model}`;
    const limited = { ...options, relatedCode: limitRelated(options.relatedCode, 1000) };
    if (family && !fimRefusals.has(pairKey)) {
      const body = this.fimBody(prefix, suffix, fileName, family, limited);
      const result = await this.postOnce("completions", body, { signal: options.signal, timeoutMs: 15000 });
      if (result.ok) {
        const raw = asRecord(
          Array.isArray(asRecord(result.data).choices) ? (asRecord(result.data).choices as unknown[])[0] : undefined,
        ).text;
        let text = typeof raw === "string" ? raw : "";
        const stops = body.stop as string[];
        const cut = Math.min(...stops.map((stop) => text.indexOf(stop)).filter((index) => index >= 0), text.length);
        text = text.slice(0, cut).trimEnd();
        return text ? JSON.stringify({ insertText: text, replaceBefore: 0, replaceAfter: 0 }) : "";
      }
      if (result.data !== null && result.data !== "") {
        console.warn(`[LMStudio] ${this.model} refused fill-in-the-middle completion; using chat completion.`);
        fimRefusals.add(pairKey);
      }
    }
    const prompt = chatCompletionPrompt(prefix, suffix, fileName, language, {
      relatedCode: limited.relatedCode,
      relatedBudget: 1000,
      multiline: options.multiline,
    });
    let result = await this.postOnce(
      "openai",
      this.withThinkingOff({
        model: this.model,
        messages: [{ role: "user", content: prompt }],
        max_tokens: 384,
        temperature: 0,
        stream: false,
      }),
      { signal: options.signal, timeoutMs: 15000 },
    );
    let native = false;
    if (!result.ok && result.data !== null && result.data !== "") {
      result = await this.postOnce(
        "native",
        { model: this.model, input: prompt, stream: false },
        { signal: options.signal, timeoutMs: 15000 },
      );
      native = true;
    }
    const data = shellData(result, (failed) => {
      const detail = errorTextOf(failed, "");
      const lead =
        failed.data === null || failed.data === ""
          ? "The local model server did not answer"
          : "The local model returned an error";
      return new AIRequestError(failureText(detail ? `${lead}: ${detail}` : `${lead}.`), failed.status);
    });
    const text = native ? nativeReplyText(data) : openAIReplyText(data);
    return cleanCompletion(text).replace(/^INSERTION:\s*/, "");
  }

  async getQuickReply(system: string, user: string, options: { signal?: AbortSignal } = {}): Promise<string> {
    const body = this.withThinkingOff({
      model: this.model,
      messages: [
        { role: "system", content: system },
        { role: "user", content: user },
      ],
      max_tokens: 256,
      temperature: 0,
      stream: false,
    });
    const result = await this.postOnce("openai", body, { signal: options.signal, timeoutMs: 15000 });
    const data = shellData(result, (failed) => {
      const detail = errorTextOf(failed, "");
      return new AIRequestError(
        failureText(detail ? `The local model request failed: ${detail}` : "The local model request failed."),
        failed.status,
      );
    });
    return cleanCompletion(openAIReplyText(data));
  }
}

function limitRelated(entries: CompletionOptions["relatedCode"], budget: number) {
  if (!entries) return undefined;
  const block = relatedCodeBlock(entries, budget);
  return block ? entries.filter((entry) => block.includes(`// ${entry.path}\n`)) : [];
}

function localFailure(result: PostResult): AIRequestError {
  return new AIRequestError(failureText(`Local model API error: ${result.statusText}`), result.status);
}

function errorTextOf(result: PostResult, fallback = result.statusText): string {
  const data = asRecord(result.data);
  const error = data.error;
  if (typeof asRecord(error).message === "string") return asRecord(error).message as string;
  if (typeof error === "string" && error) return error;
  if (typeof result.data === "string" && result.data) return result.data;
  return fallback || `Status ${result.status}`;
}

function openAIReplyText(data: unknown): string {
  const choices = asRecord(data).choices;
  const message = asRecord(asRecord(Array.isArray(choices) ? choices[0] : undefined).message);
  return typeof message.content === "string" ? message.content : "";
}

function nativeReplyText(data: unknown): string {
  const output = asRecord(data).output;
  if (!Array.isArray(output)) return openAIReplyText(data);
  return output
    .map(asRecord)
    .filter((item) => item.type === "message" && typeof item.content === "string")
    .map((item) => item.content as string)
    .join("");
}
