// The Local Engine page's rules that need no screen: server presets, model
// discovery against a server's model list, labels of discovered models, and
// the check of the form before a local model is saved.

import { getPersistentSetting } from "../../frame/settings";
import { shellHttpFetch } from "../../invoke";
import { getAIConfig, localThinkingChoices } from "../models/catalog";
import { mayCarryKey } from "../models/hostRule";
import { getUrls, THINKING_REJECTED_KEY } from "../models/localClient";
import { modelBaseText, requireModelBase, unreadableAddressError } from "../models/providerBases";
import { recordOrNull } from "../../base/records";

export type PresetId = "lm-studio" | "ollama" | "other";

export const LOCAL_PRESETS: readonly { id: PresetId; label: string; baseUrl: string; runtime: string }[] = [
  { id: "lm-studio", label: "LM Studio", baseUrl: "http://localhost:1234/v1", runtime: "lm-studio" },
  { id: "ollama", label: "Ollama", baseUrl: "http://localhost:11434/v1", runtime: "auto" },
  { id: "other", label: "Other", baseUrl: "", runtime: "auto" },
];

/** Which preset the stored runtime and address amount to. */
export function presetOf(runtime: string, baseUrl: string): PresetId {
  const address = baseUrl.trim();
  if (runtime === "lm-studio" || ((address === "" || address.includes(":1234")) && runtime !== "mlx-lm"))
    return "lm-studio";
  if (address.includes(":11434")) return "ollama";
  return "other";
}

/** Runtime and address after choosing a preset: "Other" keeps mlx-lm, and an address the user typed is kept. */
export function applyPreset(
  current: { runtime: string; baseUrl: string },
  id: PresetId,
): { runtime: string; baseUrl: string } {
  const preset = LOCAL_PRESETS.find((entry) => entry.id === id)!;
  const runtime = id === "other" && current.runtime === "mlx-lm" ? "mlx-lm" : preset.runtime;
  const address = current.baseUrl.trim();
  const custom = address !== "" && !LOCAL_PRESETS.some((entry) => entry.baseUrl === address);
  return { runtime, baseUrl: custom ? current.baseUrl : preset.baseUrl };
}

export interface DiscoveredModel {
  id: string;
  label: string;
  loaded: boolean;
  vision?: boolean;
  tools?: boolean;
  contextLength?: number;
  thinkingOptions?: string[];
  thinkingDefault?: string;
}

export interface DiscoveredModels {
  server: "lm-studio" | "openai-compatible";
  models: DiscoveredModel[];
}

export interface HttpAnswer {
  status: number;
  body: string | null;
}
export type HttpGet = (url: string, headers: Record<string, string>) => Promise<HttpAnswer>;

const DISCOVERY_TIMEOUT_MS = 8000;

export const shellGet: HttpGet = async (url, headers) => {
  const answer = await shellHttpFetch({ url, method: "GET", headers, timeoutMs: DISCOVERY_TIMEOUT_MS });
  return { status: answer.status, body: answer.body };
};

const ok = (status: number) => status >= 200 && status < 300;

function parsed(body: string | null): Record<string, unknown> | null {
  try {
    const value: unknown = body ? JSON.parse(body) : null;
    return recordOrNull(value);
  } catch {
    return null;
  }
}

const objects = (value: unknown): Record<string, unknown>[] =>
  Array.isArray(value)
    ? value.filter((entry): entry is Record<string, unknown> => entry !== null && typeof entry === "object")
    : [];

function lmStudioEntry(entry: Record<string, unknown>): DiscoveredModel | null {
  if (entry.type !== "llm" || typeof entry.key !== "string") return null;
  const capabilities = (entry.capabilities ?? {}) as Record<string, unknown>;
  const reasoning = (capabilities.reasoning ?? {}) as Record<string, unknown>;
  const model: DiscoveredModel = {
    id: entry.key,
    label: typeof entry.display_name === "string" && entry.display_name ? entry.display_name : entry.key,
    loaded: Array.isArray(entry.loaded_instances) && entry.loaded_instances.length > 0,
  };
  if (typeof capabilities.vision === "boolean") model.vision = capabilities.vision;
  if (typeof capabilities.trained_for_tool_use === "boolean") model.tools = capabilities.trained_for_tool_use;
  if (typeof entry.max_context_length === "number") model.contextLength = entry.max_context_length;
  if (Array.isArray(reasoning.allowed_options))
    model.thinkingOptions = reasoning.allowed_options.filter((value): value is string => typeof value === "string");
  if (typeof reasoning.default === "string") model.thinkingDefault = reasoning.default;
  return model;
}

function compatibleEntry(entry: Record<string, unknown>): DiscoveredModel | null {
  const name = [entry.id, entry.name, entry.model].find(
    (value): value is string => typeof value === "string" && value !== "",
  );
  return name === undefined ? null : { id: name, label: name, loaded: true };
}

/** The server's model list: the LM Studio list when it answers one, else the OpenAI-style list. */
export async function discoverLocalModels(
  baseUrl: string,
  key: string,
  get: HttpGet = shellGet,
): Promise<DiscoveredModels> {
  const { root } = getUrls(requireModelBase(baseUrl));
  const headers: Record<string, string> = {};
  const trimmed = key.trim();
  // The model client's rule: no key in the clear to a plain-http server outside this machine and network.
  if (trimmed !== "" && trimmed !== "lm-studio" && mayCarryKey(baseUrl, getAIConfig()?.allowPlainHttpKey === true))
    headers.Authorization = `Bearer ${trimmed}`;
  try {
    const native = await get(`${root}/api/v1/models`, headers);
    const answer = ok(native.status) ? parsed(native.body) : null;
    if (answer && Array.isArray(answer.models))
      return {
        server: "lm-studio",
        models: objects(answer.models)
          .map(lmStudioEntry)
          .filter((entry): entry is DiscoveredModel => entry !== null),
      };
  } catch {
    // Not every server has the LM Studio list; the OpenAI-style one follows.
  }
  const url = `${root}/v1/models`;
  const answer = await get(url, headers);
  if (!ok(answer.status)) throw new Error(`The server answered ${answer.status} for ${url}`);
  const body = parsed(answer.body) ?? {};
  const list = Array.isArray(body.data) ? body.data : body.models;
  return {
    server: "openai-compatible",
    models: objects(list)
      .map(compatibleEntry)
      .filter((entry): entry is DiscoveredModel => entry !== null),
  };
}

export const unreachableText = (baseUrl: string) =>
  `Couldn't reach ${getUrls(baseUrl).root}. Check the app is open and its server is started.`;

/** "32K", "131K", "1M", "1.5M". */
export function contextSizeLabel(tokens: number): string {
  if (tokens >= 1_000_000) return `${Math.round(tokens / 100_000) / 10}M`;
  return `${Math.round(tokens / 1000)}K`;
}

export function discoveredModelLabel(model: DiscoveredModel): string {
  const parts = [model.label, model.loaded ? "Loaded" : "Not loaded"];
  if (model.thinkingOptions && model.thinkingOptions.some((option) => option !== "off")) parts.push("Thinks");
  if (model.vision) parts.push("Sees images");
  if (model.contextLength) parts.push(contextSizeLabel(model.contextLength));
  return parts.join(" · ");
}

/** The thinking value to keep after the offered choices changed: the same when still offered, else auto. */
export function keptThinking(thinking: string, runtime: string, options: string[] | undefined): string {
  return localThinkingChoices(runtime, options).some((choice) => choice.value === thinking) ? thinking : "auto";
}

/** Whether the local client remembered that this server and model refused the thinking value. */
export function thinkingRefused(baseUrl: string, model: string, thinking: string): boolean {
  if (thinking === "auto" || model.trim() === "") return false;
  try {
    const memory: unknown = JSON.parse(getPersistentSetting(THINKING_REJECTED_KEY) ?? "{}");
    return Boolean(
      memory &&
      typeof memory === "object" &&
      (memory as Record<string, unknown>)[`${getUrls(baseUrl).root}|${model.trim()}|${thinking}`],
    );
  } catch {
    return false;
  }
}

export interface LocalForm {
  name: string;
  baseUrl: string;
  model: string;
  maxOutputTokens: string;
  contextWindow: string;
  repairs: number;
}

export const MODEL_NAME_REQUIRED = "Enter a model name first.";

/** The first problem of the form, or null. */
export function localFormProblem(form: LocalForm): string | null {
  if (form.model.trim() === "") return MODEL_NAME_REQUIRED;
  if (form.baseUrl.trim() !== "" && modelBaseText(form.baseUrl) === null)
    return unreadableAddressError(form.baseUrl).message;
  const output = form.maxOutputTokens.trim();
  if (output !== "" && !(/^\d+$/.test(output) && Number(output) > 0))
    return "The longest reply must be a whole number of tokens above 0.";
  const context = form.contextWindow.trim();
  if (context !== "" && !(/^\d+$/.test(context) && Number(context) >= 16000))
    return "Memory must be a whole number of at least 16,000 tokens.";
  if (!Number.isInteger(form.repairs) || form.repairs < 0 || form.repairs > 8)
    return "Repairs must be between 0 and 8.";
  return null;
}
