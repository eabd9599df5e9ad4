// Test fixture: a model client that plays a script, for the agent's tests and
// the chat controller's, which drive a real agent over it.

import type { ResolvedAIConfig } from "../models/catalog";
import { contentText } from "../models/historyDigest";
import { testModelConfig } from "../models/testModelConfig.mjs";
import type { ChatMessage, ModelCallOptions, ModelResponse, ToolSchema } from "../models/types";
import type { AgentModelClient } from "./PellaroAgent";

export interface SentRequest {
  tools: ToolSchema[];
  history: ChatMessage[];
  options: ModelCallOptions;
}

/** One model call: its answer, its failure, or a function of the request. */
export type Step = ModelResponse | Error | ((request: SentRequest) => ModelResponse | Promise<ModelResponse>);

export class ScriptedClient implements AgentModelClient {
  readonly requests: SentRequest[] = [];
  /** As the local server's client says (tests of its stop repair set it). */
  stopsNeedFinalAnswer?: boolean;
  constructor(readonly steps: Step[]) {}

  async sendMessageWithTools(
    _message: string,
    tools: ToolSchema[],
    _context?: unknown,
    history: ChatMessage[] = [],
    options: ModelCallOptions = {},
  ): Promise<ModelResponse> {
    const request = { tools, history: history.map((message) => ({ ...message })), options };
    this.requests.push(request);
    const step = this.steps.shift();
    if (step === undefined) throw new Error("the script ran out");
    if (step instanceof Error) throw step;
    return typeof step === "function" ? step(request) : step;
  }
}

export const call = (name: string, args: Record<string, unknown> = {}, content = ""): ModelResponse => ({
  content,
  toolCalls: [{ id: `call-${name}-${Math.random().toString(36).slice(2, 7)}`, name, args }],
});
export const finalAnswer = (content: string): ModelResponse => call("final_answer", { content });
export const text = (content: string, finishReason = "stop"): ModelResponse => ({ content, finishReason });

/** The text of the request's last user message. */
export const lastUserText = (request: SentRequest) =>
  contentText([...request.history].reverse().find((message) => message.role === "user")!.content);

/** A model call that waits until released, and rejects when the run is aborted. */
export function held(): { step: Step; release: (response: ModelResponse) => void; started: Promise<void> } {
  let release!: (response: ModelResponse) => void;
  let started!: () => void;
  const startedPromise = new Promise<void>((resolve) => (started = resolve));
  const step: Step = ({ options }) =>
    new Promise<ModelResponse>((resolve, reject) => {
      release = resolve;
      options.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
      started();
    });
  return { step, release: (response) => release(response), started: startedPromise };
}

/** A configuration that lets the agent do everything without asking. */
export const scriptedConfig = (overrides: Partial<ResolvedAIConfig> = {}): ResolvedAIConfig =>
  testModelConfig({
    provider: "openai",
    model: "scripted-model",
    apiKey: "key",
    operatingMode: "yolo",
    contextWindowTokens: 200000,
    ...overrides,
  });
