// Clients of outside AI services reached with the user's own key: the
// OpenAI-style chat API (also xAI and compatible servers), the Anthropic
// messages API and the Gemini generate-content API. Each carries its
// configured base address; the Gemini key travels in a header, never in the
// address; keys go to plain-http servers outside this machine and network
// only with the user's explicit setting.

import { BaseAIService, NO_RESPONSE } from "./aiService";
import { anthropicThinkingRow } from "./anthropicThinking";
import type { ResolvedAIConfig } from "./catalog";
import { failureText } from "./failureText";
import { isLocalUrl, mayCarryKey } from "./hostRule";
import { shellPost } from "./localClient";
import {
  aiMessageContentToText,
  anthropicContent,
  chatCompletionPrompt,
  cleanCompletion,
  geminiParts,
  isToolMessage,
  parseToolArgumentsOrRaw,
  shortCompletionPrompt,
  toAnthropicMessages,
  toGeminiContents,
  toOpenAIToolMessages,
  toResponsesInput,
} from "./messages";
import { ANTHROPIC_BASE_URL, GEMINI_BASE_URL, OPENAI_BASE_URL, XAI_BASE_URL, requireModelBase } from "./providerBases";
import { fetchWithRetry, providerErrorText } from "./retry";
import {
  postJson,
  providerFailure,
  streamSse,
  type PostJsonOptions,
  type PostResult,
  type SinglePost,
} from "./request";
import {
  AIRequestError,
  type ChatMessage,
  type CompletionOptions,
  type ContentPart,
  type EditorContext,
  type ModelCallOptions,
  type ModelResponse,
  type ModelToolCall,
  type ToolSchema,
} from "./types";
import { asRecord } from "../../base/records";

const first = (value: unknown): Record<string, unknown> => asRecord(Array.isArray(value) ? value[0] : undefined);

export type { SinglePost } from "./request";
export const shellSinglePost: SinglePost = (url, headers, body, timeoutMs) => shellPost(url, headers, body, timeoutMs);

const providerFailed = providerFailure((response) => `Provider request failed: ${response.statusText}`);
const anthropicFailed = providerFailure((response) => `Anthropic API error: ${response.statusText}`);
const geminiToolsFailed = providerFailure((response) => response.statusText || "Gemini request failed.");

function parseJson(data: string): Record<string, unknown> | null {
  try {
    return asRecord(JSON.parse(data));
  } catch {
    return null;
  }
}

// ================================================================ OpenAI-style

const OPENAI_TOOL_NOTE = [
  "Native tool protocol:",
  "- Call one of the provided function tools whenever a project, file, terminal, search or cache action is needed.",
  "- Return tool calls through the API; never spell them out in the message text.",
  "- While work remains, every reply must include a tool call (a text-only reply ends the turn); call final_answer when the task is done or the user is needed.",
].join("\n");

function systemText(messages: ChatMessage[]): string {
  return messages
    .filter((message) => message.role === "system")
    .map((message) => aiMessageContentToText(message.content))
    .join("\n\n");
}

function withNote(messages: ChatMessage[], note: string): ChatMessage[] {
  const index = messages.findIndex((message) => message.role === "system");
  if (index < 0) return [{ role: "system", content: note }, ...messages];
  return messages.map((message, position) =>
    position === index ? { ...message, content: `${aiMessageContentToText(message.content)}\n\n${note}` } : message,
  );
}

function joinedContent(a: ChatMessage["content"], b: ChatMessage["content"]): ChatMessage["content"] {
  if (typeof a === "string" && typeof b === "string") return `${a}\n\n${b}`;
  const parts = (content: ChatMessage["content"]): ContentPart[] =>
    typeof content === "string" ? [{ type: "text", text: content }] : content;
  return [...parts(a), { type: "text", text: "\n\n" }, ...parts(b)];
}

export function normalizeLocalOpenAIMessages(messages: ChatMessage[]): ChatMessage[] {
  const merged: ChatMessage[] = [];
  for (const message of messages) {
    const last = merged[merged.length - 1];
    if (last && last.role === message.role && !isToolMessage(last) && !isToolMessage(message))
      merged[merged.length - 1] = { ...last, content: joinedContent(last.content, message.content) };
    else merged.push(message);
  }
  if (merged[0]?.role === "system" && merged[1]?.role === "assistant")
    merged.splice(1, 0, { role: "user", content: "Begin your architecture initialization." });
  return merged;
}

/** File parts in the form the chat API reads. */
function withFileData(messages: unknown[]): unknown[] {
  return messages.map((raw) => {
    const message = asRecord(raw);
    if (!Array.isArray(message.content)) return raw;
    return {
      ...message,
      content: message.content.map((part) => {
        const record = asRecord(part);
        if (record.type !== "file") return part;
        const file = asRecord(record.file);
        return { type: "file", file: { filename: file.filename, file_data: file.dataUrl } };
      }),
    };
  });
}

export function isReasoningModel(model: string): boolean {
  return /^(?:o\d|gpt-5)(?![\w.-]*chat)/i.test(model);
}

export class OpenAIService extends BaseAIService {
  protected override readonly logName = "OpenAIService";
  readonly baseUrl: string;
  readonly local: boolean;
  private readonly post: SinglePost;

  constructor(config: ResolvedAIConfig, post: SinglePost = shellSinglePost) {
    super(config);
    if (!config.apiKey) throw new Error("OpenAI API key is required");
    const fallback = config.provider === "grok" ? XAI_BASE_URL : OPENAI_BASE_URL;
    this.baseUrl = requireModelBase(config.baseUrl || fallback);
    this.local = config.provider === "local" || isLocalUrl(this.baseUrl);
    this.post = post;
  }

  headers(): Record<string, string> {
    const headers: Record<string, string> = { "Content-Type": "application/json" };
    const key = this.config.apiKey;
    if (key && key !== "lm-studio") {
      if (mayCarryKey(this.baseUrl, this.config.allowPlainHttpKey === true)) headers.Authorization = `Bearer ${key}`;
      else console.warn("[OpenAIService] Not sending the key to a plain-http server outside this machine and network.");
    }
    return headers;
  }

  private get model(): string {
    return this.config.model || (this.local ? "local-model" : "gpt-5.6-sol");
  }

  private temperature(): Record<string, unknown> {
    return /\bgpt-5(?:\b|[.-])/i.test(this.model) ? {} : { temperature: 0.7 };
  }

  private chatBody(messages: unknown[]): Record<string, unknown> {
    return {
      model: this.model,
      messages,
      ...this.temperature(),
      stream: false,
      ...(this.local ? {} : { max_completion_tokens: this.config.maxOutputTokens || 16384 }),
    };
  }

  private prepared(
    message: string,
    context?: EditorContext | null,
    history?: ChatMessage[],
    keepTools = false,
  ): ChatMessage[] {
    const built = this.buildMessages(message, context, history, keepTools);
    return this.local ? normalizeLocalOpenAIMessages(built) : built;
  }

  /** A local server is asked once through the shell; its failure carries only the status. */
  private shellRoute(): Pick<PostJsonOptions, "shell"> {
    if (!this.local) return {};
    const failure = (result: PostResult) => new AIRequestError(`Local API error: ${result.status}`, result.status);
    return { shell: { post: this.post, failure } };
  }

  async sendMessage(message: string, context?: EditorContext | null, history?: ChatMessage[]): Promise<string> {
    const messages = this.prepared(message, context, history);
    const data = await postJson(
      `${this.baseUrl}/chat/completions`,
      this.headers(),
      this.chatBody(this.local ? messages : withFileData(messages)),
      { failure: providerFailed, ...this.shellRoute() },
    );
    return String(asRecord(first(data.choices).message).content ?? "") || NO_RESPONSE;
  }

  async sendMessageWithTools(
    message: string,
    tools: ToolSchema[],
    context?: EditorContext | null,
    history?: ChatMessage[],
    options: ModelCallOptions = {},
  ): Promise<ModelResponse> {
    const hasTools = tools.length > 0;
    if (hasTools && !this.local && this.config.provider === "openai" && this.baseUrl === OPENAI_BASE_URL)
      return this.sendWithResponses(message, tools, context, history, options);
    let built = this.prepared(message, context, history, hasTools);
    if (hasTools && !this.local) built = withNote(built, OPENAI_TOOL_NOTE);
    const messages = withFileData(
      hasTools
        ? toOpenAIToolMessages(built, {
            emptyContent: this.local ? "" : null,
            reasoningAs: this.config.provider === "grok" ? "none" : "reasoning_content",
          })
        : built,
    );
    const body = {
      ...this.chatBody(messages),
      ...(hasTools ? { tools, tool_choice: options.toolChoice ?? "auto", parallel_tool_calls: false } : {}),
    };
    const data = await postJson(`${this.baseUrl}/chat/completions`, this.headers(), body, {
      retry: { signal: options.signal, onRetry: options.onRetry },
      failure: providerFailed,
      ...this.shellRoute(),
    });
    const choice = first(data.choices);
    const reply = asRecord(choice.message);
    const toolCalls: ModelToolCall[] = (Array.isArray(reply.tool_calls) ? reply.tool_calls : []).map((raw, index) => {
      const call = asRecord(raw);
      const fn = asRecord(call.function);
      return {
        id: typeof call.id === "string" ? call.id : `call_${index}`,
        name: String(fn.name ?? ""),
        args: typeof fn.arguments === "string" ? parseToolArgumentsOrRaw(fn.arguments) : (fn.arguments ?? {}),
      };
    });
    const reasoning =
      typeof reply.reasoning_content === "string"
        ? reply.reasoning_content
        : typeof reply.reasoning === "string"
          ? reply.reasoning
          : undefined;
    const details =
      Array.isArray(reply.reasoning_details) && reply.reasoning_details.length > 0
        ? reply.reasoning_details
        : undefined;
    return {
      content: typeof reply.content === "string" ? reply.content : "",
      ...(reasoning ? { reasoning } : {}),
      ...(details ? { reasoningDetails: { format: "openrouter" as const, items: details } } : {}),
      ...(toolCalls.length ? { toolCalls } : {}),
      ...(choice.finish_reason !== undefined ? { finishReason: choice.finish_reason as string | null } : {}),
    };
  }

  private async sendWithResponses(
    message: string,
    tools: ToolSchema[],
    context: EditorContext | null | undefined,
    history: ChatMessage[] | undefined,
    options: ModelCallOptions,
  ): Promise<ModelResponse> {
    const built = withNote(this.buildMessages(message, context, history, true), OPENAI_TOOL_NOTE);
    const instructions = systemText(built);
    const effort = this.config.reasoningEffort === "max" ? "xhigh" : this.config.reasoningEffort;
    const reasoningModel = isReasoningModel(this.model);
    const body: Record<string, unknown> = {
      model: this.model,
      ...(instructions ? { instructions } : {}),
      input: toResponsesInput(built),
      tools: tools.map((tool) => ({
        type: "function",
        name: tool.function.name,
        description: tool.function.description,
        parameters: tool.function.parameters,
      })),
      tool_choice: options.toolChoice ?? "auto",
      parallel_tool_calls: false,
      max_output_tokens: this.config.maxOutputTokens || 16384,
      store: false,
      ...(reasoningModel ? { include: ["reasoning.encrypted_content"] } : {}),
      ...(reasoningModel && effort && effort !== "off" ? { reasoning: { effort } } : {}),
    };
    const data = await postJson(`${this.baseUrl}/responses`, this.headers(), body, {
      retry: { signal: options.signal, onRetry: options.onRetry },
      failure: providerFailed,
    });
    const output = Array.isArray(data.output) ? data.output.map(asRecord) : [];
    const content = output
      .filter((item) => item.type === "message")
      .flatMap((item) => (Array.isArray(item.content) ? item.content.map(asRecord) : []))
      .filter((part) => part.type === "output_text")
      .map((part) => String(part.text ?? ""))
      .join("");
    const reasoningItems = output.filter((item) => item.type === "reasoning");
    const reasoning = reasoningItems
      .flatMap((item) => (Array.isArray(item.summary) ? item.summary.map(asRecord) : []))
      .map((part) => String(part.text ?? ""))
      .filter(Boolean)
      .join("\n\n");
    const toolCalls = output
      .filter((item) => item.type === "function_call")
      .map((item) => ({
        id: String(item.call_id ?? ""),
        name: String(item.name ?? ""),
        args: typeof item.arguments === "string" ? parseToolArgumentsOrRaw(item.arguments) : (item.arguments ?? {}),
      }));
    const incomplete = asRecord(data.incomplete_details);
    const usage = asRecord(data.usage);
    return {
      content,
      ...(reasoning ? { reasoning } : {}),
      ...(reasoningItems.length
        ? { reasoningDetails: { format: "openai-responses" as const, items: reasoningItems } }
        : {}),
      finishReason:
        data.status === "incomplete" && incomplete.reason === "max_output_tokens"
          ? "length"
          : toolCalls.length
            ? "tool_calls"
            : "stop",
      ...(toolCalls.length ? { toolCalls } : {}),
      ...(Object.keys(usage).length
        ? {
            usage: {
              promptTokens: Number(usage.input_tokens ?? 0),
              completionTokens: Number(usage.output_tokens ?? 0),
              totalTokens: Number(usage.total_tokens ?? 0),
              ...(asRecord(usage.input_tokens_details).cached_tokens
                ? { cachedPromptTokens: Number(asRecord(usage.input_tokens_details).cached_tokens) }
                : {}),
              source: "provider",
            },
          }
        : {}),
    };
  }

  async sendMessageStream(
    message: string,
    onChunk: (piece: string) => void,
    context?: EditorContext | null,
    history?: ChatMessage[],
    options: ModelCallOptions = {},
  ): Promise<string> {
    if (this.local) {
      try {
        const reply = await this.sendMessage(message, context, history);
        onChunk(reply);
        return reply;
      } catch (failure) {
        throw new Error(`Local Stream Failed: ${failureText(failure)}`);
      }
    }
    const body = {
      model: this.model,
      messages: withFileData(this.prepared(message, context, history)),
      max_completion_tokens: 2000,
      temperature: 0.7,
      stream: true,
    };
    const failure = (response: Response): never => {
      throw new Error(failureText(`OpenAI API error: ${response.statusText || response.status}`));
    };
    let whole = "";
    await streamSse(
      `${this.baseUrl}/chat/completions`,
      this.headers(),
      body,
      { signal: options.signal, failure },
      (data) => {
        const piece = asRecord(first(parseJson(data)?.choices).delta).content;
        if (typeof piece === "string" && piece) {
          whole += piece;
          onChunk(piece);
        }
      },
    );
    return whole;
  }

  async getQuickReply(system: string, user: string): Promise<string> {
    const body = {
      model: this.model,
      messages: [
        { role: "system", content: system },
        { role: "user", content: user },
      ],
      max_tokens: 256,
      temperature: 0,
    };
    const data = await postJson(`${this.baseUrl}/chat/completions`, this.headers(), body, {
      failure: providerFailed,
      shell: {
        post: this.post,
        timeoutMs: 15000,
        failure: (result) =>
          new AIRequestError(`The model request failed with status ${result.status}.`, result.status),
      },
    });
    return cleanCompletion(String(asRecord(first(data.choices).message).content ?? ""));
  }

  async getEmbeddings(texts: string[]): Promise<number[][]> {
    const body = {
      input: texts,
      model: this.local ? this.config.model || "local-embeddings" : "text-embedding-3-small",
    };
    const data = await postJson(`${this.baseUrl}/embeddings`, this.headers(), body, {
      retry: false,
      failure: (response) => {
        throw new Error(failureText(`OpenAI embeddings error: ${response.statusText || response.status}`));
      },
      ...(this.local
        ? {
            shell: {
              post: this.post,
              failure: (result: PostResult) => new Error(`Local embeddings error: ${result.status}`),
            },
          }
        : {}),
    });
    return (Array.isArray(data.data) ? data.data : []).map((item) => asRecord(item).embedding as number[]);
  }

  async getCompletion(
    prefix: string,
    suffix: string,
    fileName: string,
    language: string,
    options: CompletionOptions = {},
  ): Promise<string> {
    try {
      const model = this.config.model || (this.local ? "local-model" : "gpt-3.5-turbo-instruct");
      const prompt = chatCompletionPrompt(prefix, suffix, fileName, language, {
        relatedCode: options.relatedCode,
        relatedBudget: 2000,
        multiline: options.multiline,
        currentLineGuideline: true,
      });
      const instruct = /instruct/i.test(model);
      // A prompt-style body belongs on the completions path; the chat path refuses it.
      const [path, body] = instruct
        ? ["/completions", { model, prompt, max_tokens: 256, temperature: 0, stop: ["<SUFFIX>"] }]
        : [
            "/chat/completions",
            {
              model,
              messages: [{ role: "user", content: prompt }],
              max_tokens: 384,
              temperature: 0,
              stop: ["<SUFFIX>"],
              enable_thinking: false,
              chat_template_kwargs: { enable_thinking: false },
            },
          ];
      const result = await this.post(`${this.baseUrl}${path}`, this.headers(), body, 15000);
      if (!result.ok) return "";
      const choice = first(asRecord(result.data).choices);
      const text = asRecord(choice.message).content ?? choice.text;
      return cleanCompletion(typeof text === "string" ? text : "");
    } catch {
      return "";
    }
  }
}

// ================================================================ Anthropic

export class AnthropicService extends BaseAIService {
  protected override readonly logName = "AnthropicService";
  readonly baseUrl: string;
  private readonly post: SinglePost;

  constructor(config: ResolvedAIConfig, post: SinglePost = shellSinglePost) {
    super(config);
    this.baseUrl = requireModelBase(config.baseUrl || ANTHROPIC_BASE_URL);
    this.post = post;
  }

  private get model(): string {
    return this.config.model || "claude-sonnet-5";
  }

  private headers(binding = false): Record<string, string> {
    const headers: Record<string, string> = { "Content-Type": "application/json", "anthropic-version": "2023-06-01" };
    if (mayCarryKey(this.baseUrl, this.config.allowPlainHttpKey === true)) headers["X-API-Key"] = this.config.apiKey;
    else
      console.warn("[AnthropicService] Not sending the key to a plain-http server outside this machine and network.");
    if (binding) headers["anthropic-beta"] = "thinking-binding-controls-2026-08-01";
    return headers;
  }

  thinkingFields(effortGiven: string, binding = false): Record<string, unknown> {
    const row = anthropicThinkingRow(this.model);
    if (!row) return {};
    if (effortGiven === "off" && row.offForm) return { thinking: { type: row.offForm } };
    const effort = effortGiven === "off" ? "low" : row.efforts.includes(effortGiven) ? effortGiven : "high";
    return {
      thinking: {
        type: "adaptive",
        ...(row.summarized ? { display: "summarized" } : {}),
        ...(binding ? { block_binding: { prefix_mismatch_behavior: "drop_block" } } : {}),
      },
      output_config: { effort },
    };
  }

  private url(): string {
    return `${this.baseUrl}/v1/messages`;
  }

  private plainMessages(built: ChatMessage[]): Record<string, unknown>[] {
    return built
      .filter((message) => message.role !== "system")
      .map((message) => ({
        role: message.role === "assistant" ? "assistant" : "user",
        content: anthropicContent(message),
      }));
  }

  async sendMessage(message: string, context?: EditorContext | null, history?: ChatMessage[]): Promise<string> {
    const built = this.buildMessages(message, context, history);
    const body = {
      model: this.model,
      messages: this.plainMessages(built),
      system: systemText(built),
      max_tokens: this.config.maxOutputTokens || 16000,
      ...this.thinkingFields(this.config.reasoningEffort),
    };
    const data = await postJson(this.url(), this.headers(), body, { failure: anthropicFailed });
    const text = (Array.isArray(data.content) ? data.content.map(asRecord) : [])
      .filter((block) => block.type === "text")
      .map((block) => String(block.text ?? ""))
      .join("");
    return text || NO_RESPONSE;
  }

  async sendMessageWithTools(
    message: string,
    tools: ToolSchema[],
    context?: EditorContext | null,
    history?: ChatMessage[],
    options: ModelCallOptions = {},
  ): Promise<ModelResponse> {
    const built = this.buildMessages(message, context, history, true);
    const converted = toAnthropicMessages(built);
    const hasThinking = (messages: Record<string, unknown>[]) =>
      messages.some(
        (entry) =>
          Array.isArray(entry.content) && entry.content.some((block) => /thinking/.test(String(asRecord(block).type))),
      );
    const bodyFor = (messages: Record<string, unknown>[], binding: boolean) => ({
      model: this.model,
      messages,
      system: systemText(built),
      max_tokens: this.config.maxOutputTokens || 32000,
      ...this.thinkingFields(this.config.reasoningEffort, binding),
      cache_control: { type: "ephemeral" },
      tools: tools.map((tool) => ({
        name: tool.function.name,
        description: tool.function.description,
        input_schema: tool.function.parameters,
      })),
      ...(options.toolChoice === "none" ? { tool_choice: { type: "none" } } : {}),
    });
    const send = (messages: Record<string, unknown>[], binding: boolean) =>
      fetchWithRetry(
        this.url(),
        { method: "POST", headers: this.headers(binding), body: JSON.stringify(bodyFor(messages, binding)) },
        { signal: options.signal, onRetry: options.onRetry },
      );
    const binding = hasThinking(converted);
    let response = await send(converted, binding);
    if (!response.ok && response.status === 400) {
      const text = await providerErrorText(response.clone(), "");
      if (/thinking|signature|block_binding/i.test(text)) {
        const stripped = converted.map((entry) =>
          Array.isArray(entry.content)
            ? {
                ...entry,
                content: entry.content.filter(
                  (block) => !/^(?:redacted_)?thinking$/.test(String(asRecord(block).type)),
                ),
              }
            : entry,
        );
        response = await send(stripped, false);
      }
    }
    if (!response.ok) await anthropicFailed(response);
    const data = asRecord(await response.json());
    const blocks = Array.isArray(data.content) ? data.content.map(asRecord) : [];
    const toolCalls = blocks
      .filter((block) => block.type === "tool_use")
      .map((block) => ({ id: String(block.id ?? ""), name: String(block.name ?? ""), args: block.input ?? {} }));
    const thinking = blocks.filter((block) => block.type === "thinking");
    const reasoning = thinking
      .map((block) => String(block.thinking ?? ""))
      .filter(Boolean)
      .join("\n\n");
    return {
      content: blocks
        .filter((block) => block.type === "text")
        .map((block) => String(block.text ?? ""))
        .join(""),
      ...(reasoning ? { reasoning } : {}),
      ...(thinking.length && toolCalls.length
        ? { reasoningDetails: { format: "anthropic" as const, items: blocks } }
        : {}),
      ...(toolCalls.length ? { toolCalls } : {}),
      finishReason: data.stop_reason === "max_tokens" ? "length" : (data.stop_reason as string | null | undefined),
    };
  }

  async sendMessageStream(
    message: string,
    onChunk: (piece: string) => void,
    context?: EditorContext | null,
    history?: ChatMessage[],
  ): Promise<string> {
    const reply = await this.sendMessage(message, context, history);
    onChunk(reply);
    return reply;
  }

  async getCompletion(prefix: string, suffix: string, fileName: string, language: string): Promise<string> {
    try {
      const body = {
        model: this.model,
        max_tokens: 64,
        messages: [{ role: "user", content: shortCompletionPrompt(prefix, suffix, fileName, language) }],
        stop_sequences: ["<SUFFIX>", "---"],
        ...this.thinkingFields("off"),
      };
      const result = await this.post(this.url(), this.headers(), body, 15000);
      if (!result.ok) return "";
      return String(first(asRecord(result.data).content).text ?? "");
    } catch {
      return "";
    }
  }
}

// ================================================================ Gemini

function normalizeGemini(contents: Record<string, unknown>[]): Record<string, unknown>[] {
  const out: Record<string, unknown>[] = [];
  if (contents[0]?.role === "model")
    out.push({ role: "user", parts: [{ text: "Context provided above. Please continue." }] });
  for (const entry of contents) {
    const last = out[out.length - 1];
    if (last && last.role === entry.role)
      last.parts = [...(last.parts as unknown[]), { text: "\n\n" }, ...(entry.parts as unknown[])];
    else out.push({ ...entry });
  }
  if (out[out.length - 1]?.role === "model")
    out.push({ role: "user", parts: [{ text: "Please provide the next step based on the thoughts above." }] });
  return out;
}

export class GeminiService extends BaseAIService {
  protected override readonly logName = "GeminiService";
  readonly baseUrl: string;
  private readonly post: SinglePost;

  constructor(config: ResolvedAIConfig, post: SinglePost = shellSinglePost) {
    super(config);
    this.baseUrl = requireModelBase(config.baseUrl || GEMINI_BASE_URL);
    this.post = post;
  }

  private get model(): string {
    return this.config.model || "gemini-3.6-flash";
  }

  /** The key goes in a header so that it never sits in an address, a log line or a proxy's records. */
  private headers(): Record<string, string> {
    const headers: Record<string, string> = { "Content-Type": "application/json" };
    if (mayCarryKey(this.baseUrl, this.config.allowPlainHttpKey === true))
      headers["x-goog-api-key"] = this.config.apiKey;
    else console.warn("[GeminiService] Not sending the key to a plain-http server outside this machine and network.");
    return headers;
  }

  private url(model: string, action: string): string {
    return `${this.baseUrl}/models/${encodeURIComponent(model)}:${action}`;
  }

  private contents(
    built: ChatMessage[],
    tools: boolean,
  ): { contents: Record<string, unknown>[]; systemInstruction?: unknown } {
    const system = built
      .filter((message) => message.role === "system")
      .map((message) => aiMessageContentToText(message.content))
      .join("\n\n---\n\n");
    const contents = tools
      ? toGeminiContents(built)
      : built
          .filter((message) => message.role !== "system")
          .map((message) => ({ role: message.role === "assistant" ? "model" : "user", parts: geminiParts(message) }));
    return {
      contents: normalizeGemini(contents),
      ...(system ? { systemInstruction: { parts: [{ text: system }] } } : {}),
    };
  }

  private async fail(response: Response): Promise<never> {
    const message = await providerErrorText(response, response.statusText);
    throw new AIRequestError(
      failureText(`Gemini API error: ${response.status} ${message}`),
      response.status,
      "BYOK_PROVIDER_ERROR",
    );
  }

  async sendMessage(message: string, context?: EditorContext | null, history?: ChatMessage[]): Promise<string> {
    const body = {
      ...this.contents(this.buildMessages(message, context, history), false),
      generationConfig: { temperature: 0.7 },
    };
    const data = await postJson(this.url(this.model, "generateContent"), this.headers(), body, {
      failure: (response) => this.fail(response),
    });
    const text = first(asRecord(first(data.candidates).content).parts).text;
    return typeof text === "string" && text ? text : NO_RESPONSE;
  }

  private toolBody(built: ChatMessage[], tools: ToolSchema[], toolChoice?: string): Record<string, unknown> {
    return {
      ...this.contents(built, true),
      ...(this.model.includes("gemini-3")
        ? {
            generationConfig: {
              thinkingConfig: { thinkingLevel: this.config.reasoningEffort === "low" ? "low" : "high" },
            },
          }
        : {}),
      ...(tools.length
        ? {
            tools: [
              {
                functionDeclarations: tools.map((tool) => ({
                  name: tool.function.name,
                  description: tool.function.description,
                  parameters: tool.function.parameters,
                })),
              },
            ],
          }
        : {}),
      ...(toolChoice === "required" || toolChoice === "none"
        ? { toolConfig: { functionCallingConfig: { mode: toolChoice === "required" ? "ANY" : "NONE" } } }
        : {}),
    };
  }

  async sendMessageWithTools(
    message: string,
    tools: ToolSchema[],
    context?: EditorContext | null,
    history?: ChatMessage[],
    options: ModelCallOptions = {},
  ): Promise<ModelResponse> {
    const body = this.toolBody(this.buildMessages(message, context, history, true), tools, options.toolChoice);
    const data = await postJson(this.url(this.model, "generateContent"), this.headers(), body, {
      retry: { signal: options.signal, onRetry: options.onRetry },
      failure: geminiToolsFailed,
    });
    const list = asRecord(first(data.candidates).content).parts;
    const all = Array.isArray(list) ? list.map(asRecord) : [];
    const toolCalls = all
      .filter((part) => part.functionCall)
      .map((part) => {
        const call = asRecord(part.functionCall);
        return {
          id: "",
          name: String(call.name ?? ""),
          args: call.args ?? {},
          ...(typeof part.thoughtSignature === "string" ? { signature: part.thoughtSignature } : {}),
        };
      });
    return {
      content: all
        .filter((part) => typeof part.text === "string" && part.thought !== true)
        .map((part) => part.text as string)
        .join(""),
      ...(toolCalls.length ? { toolCalls } : {}),
    };
  }

  async sendMessageStream(
    message: string,
    onChunk: (piece: string) => void,
    context?: EditorContext | null,
    history?: ChatMessage[],
    options: ModelCallOptions = {},
  ): Promise<string> {
    const body = this.toolBody(this.buildMessages(message, context, history, true), []);
    const failure = async (response: Response): Promise<never> => {
      const text = await providerErrorText(response, response.statusText);
      throw new Error(failureText(`Gemini API error: ${response.status} ${text}`));
    };
    const url = this.url(this.model, "streamGenerateContent") + "?alt=sse";
    let whole = "";
    await streamSse(url, this.headers(), body, { signal: options.signal, failure }, (data) => {
      const text = first(asRecord(first(parseJson(data)?.candidates).content).parts).text;
      if (typeof text === "string" && text) {
        whole += text;
        onChunk(text);
      }
    });
    return whole;
  }

  async getEmbeddings(texts: string[]): Promise<number[][]> {
    const model = "text-embedding-004";
    if (texts.length === 1) {
      const body = { model: `models/${model}`, content: { parts: [{ text: texts[0] }] } };
      const data = await postJson(this.url(model, "embedContent"), this.headers(), body, {
        retry: false,
        failure: (response) => {
          throw new Error(`Gemini embeddings error: ${response.statusText || response.status}`);
        },
      });
      const values = asRecord(data.embedding).values;
      if (!Array.isArray(values)) throw new Error("No embedding values returned from Gemini");
      return [values as number[]];
    }
    const body = { requests: texts.map((text) => ({ model: `models/${model}`, content: { parts: [{ text }] } })) };
    const data = await postJson(this.url(model, "batchEmbedContents"), this.headers(), body, {
      retry: false,
      failure: (response) => {
        throw new Error(`Gemini batch embeddings error: ${response.statusText || response.status}`);
      },
    });
    const embeddings = data.embeddings;
    return (Array.isArray(embeddings) ? embeddings : []).map((entry) => asRecord(entry).values as number[]);
  }

  async getCompletion(prefix: string, suffix: string, fileName: string, language: string): Promise<string> {
    try {
      const model = this.config.model || "gemini-1.5-flash";
      const body = {
        contents: [{ role: "user", parts: [{ text: shortCompletionPrompt(prefix, suffix, fileName, language) }] }],
        generationConfig: { maxOutputTokens: 64, temperature: 0.1, stopSequences: ["<SUFFIX>", "---"] },
      };
      const result = await this.post(this.url(model, "generateContent"), this.headers(), body, 15000);
      if (!result.ok) return "";
      const text = first(asRecord(first(asRecord(result.data).candidates).content).parts).text;
      return typeof text === "string" ? text : "";
    } catch {
      return "";
    }
  }
}
