// The client contract every provider implements, with the defaults shared by
// all clients, the mock client (nothing configured) and the clients that only
// refuse (a provider key is missing, the server address cannot be read).

import type { ResolvedAIConfig } from "./catalog";
import { labelledSample } from "./sampleModel";
import { buildMessages, buildSystemPrompt, titleFromReply, titlePrompt } from "./messages";
import { failureText } from "./failureText";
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

/** A client's answer when the model said nothing. */
export const NO_RESPONSE = "Sorry, I could not generate a response.";

export abstract class BaseAIService {
  /** How the client's log lines are marked. */
  protected readonly logName: string = "AIService";

  /**
   * Whether a plain-text stop of this client's models is asked once for a
   * final answer instead of being taken as one (the local server's models
   * often stop mid-task without saying so).
   */
  readonly stopsNeedFinalAnswer?: boolean;

  constructor(protected readonly config: ResolvedAIConfig) {}

  abstract sendMessage(message: string, context?: EditorContext | null, history?: ChatMessage[]): Promise<string>;

  async sendMessageWithTools(
    message: string,
    _tools: ToolSchema[],
    context?: EditorContext | null,
    history?: ChatMessage[],
    _options?: ModelCallOptions,
  ): Promise<ModelResponse> {
    return { content: await this.sendMessage(message, context, history) };
  }

  abstract sendMessageStream(
    message: string,
    onChunk: (piece: string) => void,
    context?: EditorContext | null,
    history?: ChatMessage[],
    options?: ModelCallOptions,
  ): Promise<string>;

  /** A short title for a chat from its first message: the local one when the model gives none or fails. */
  async generateTitle(firstMessage: string): Promise<string> {
    try {
      return titleFromReply(await this.askForTitle(firstMessage), firstMessage);
    } catch (failure) {
      console.warn(`[${this.logName}] Title request failed; using the local title:`, failureText(failure));
      return titleFromReply("", firstMessage);
    }
  }

  /** The model's reply to the title request ("" for none). */
  protected async askForTitle(firstMessage: string): Promise<string> {
    const reply = await this.sendMessage(titlePrompt(firstMessage), null, [
      { role: "system", content: "You name chats." },
    ]);
    return reply === NO_RESPONSE ? "" : reply;
  }

  abstract getCompletion(
    prefix: string,
    suffix: string,
    fileName: string,
    language: string,
    options?: CompletionOptions,
  ): Promise<string>;

  async getQuickReply(_system: string, _user: string, _options?: { signal?: AbortSignal }): Promise<string> {
    return "";
  }

  async getEmbeddings(_texts: string[]): Promise<number[][]> {
    throw new Error("Embeddings are not supported by this AI provider.");
  }

  buildSystemPrompt(context?: EditorContext | null): string {
    return buildSystemPrompt(context);
  }

  /**
   * Set for one-shot requests whose prompt is the whole request: the prompt is
   * then the only message, with no system prompt and no history.
   */
  promptOnly = false;

  buildMessages(
    message: string,
    context?: EditorContext | null,
    history?: ChatMessage[],
    keepToolMessages = false,
  ): ChatMessage[] {
    if (this.promptOnly) return [{ role: "user", content: message }];
    return buildMessages(
      { provider: this.config.provider, baseUrl: this.config.baseUrl, supportsImages: this.config.supportsImages },
      message,
      context,
      history,
      keepToolMessages,
    );
  }

  isCloudProvider(): boolean {
    return this.config.provider === "cloud";
  }
}

function wait(milliseconds: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(resolve, milliseconds);
    signal?.addEventListener(
      "abort",
      () => {
        clearTimeout(timer);
        reject(abortError());
      },
      { once: true },
    );
  });
}

const CANNED_ANSWERS = [
  "I have reviewed the request; nothing else needs to change.",
  "The task is complete.",
  "Everything looks in order.",
  "Done: the requested change is in place.",
  "I checked the project and found nothing further to do.",
  "That is all for this request.",
];

const MOCK_SNIPPETS = ["console.log(value);", "return result;", "const items = [];", "// TODO: handle the error case"];

const pick = <T>(list: readonly T[]): T => list[Math.floor(Math.random() * list.length)]!;

/** The mock provider's answer in the agent's text protocol, chosen by keywords. */
export function mockReply(message: string): string {
  const lower = message.toLowerCase();
  if (lower.includes("install") && /npm|node|package/.test(lower)) {
    const marker = lower.includes("install") ? "install" : "package";
    const rest = message.slice(lower.lastIndexOf(marker) + marker.length).trim();
    const command = rest ? `npm install ${rest}` : "npm install";
    return `Thought: I will install the package.\nAction: run_command\nAction Input: ${JSON.stringify({ command })}`;
  }
  if (lower.includes("list") || lower.includes("files") || (lower.includes("what") && lower.includes("build")))
    return `Thought: I will look at the project files.\nAction: list_files\nAction Input: ${JSON.stringify({ path: "." })}`;
  if (lower.includes("build") || lower.includes("create")) {
    const content = "export function NewComponent() {\n  return <div>New component</div>;\n}\n";
    return `Thought: I will create the component.\nAction: write_file\nAction Input: ${JSON.stringify({
      path: "src/components/NewComponent.tsx",
      content,
    })}`;
  }
  return `Final Answer: ${labelledSample(pick(CANNED_ANSWERS))}`;
}

export class MockAIService extends BaseAIService {
  async sendMessage(message: string): Promise<string> {
    await wait(800);
    return mockReply(message);
  }

  async sendMessageStream(
    message: string,
    onChunk: (piece: string) => void,
    _context?: EditorContext | null,
    _history?: ChatMessage[],
    options?: ModelCallOptions,
  ): Promise<string> {
    const answer = await this.sendMessage(message);
    const words = answer.split(/(?<=\s)/);
    for (const word of words) {
      await wait(50, options?.signal);
      onChunk(word);
    }
    return answer;
  }

  async generateTitle(): Promise<string> {
    return "New Session Summary";
  }

  async getCompletion(): Promise<string> {
    return pick(MOCK_SNIPPETS);
  }
}

/** A client that answers every request with the same refusal, sent nowhere. */
export class RefusingAIService extends BaseAIService {
  constructor(
    config: ResolvedAIConfig,
    private readonly refusal: () => AIRequestError,
  ) {
    super(config);
  }

  async sendMessage(): Promise<string> {
    throw this.refusal();
  }

  async sendMessageStream(): Promise<string> {
    throw this.refusal();
  }

  async generateTitle(): Promise<string> {
    return "New Chat Session";
  }

  async getCompletion(): Promise<string> {
    return "";
  }
}

export class MissingKeyAIService extends RefusingAIService {
  constructor(config: ResolvedAIConfig, providerName: string) {
    super(
      config,
      () =>
        new AIRequestError(
          `Configure your ${providerName} API key in AI Settings before using this BYOK model.`,
          401,
          "BYOK_KEY_MISSING",
        ),
    );
  }
}
