// The model catalogue and the one resolved configuration every model call
// starts from. Every setting is read afresh through the settings store, so a
// changed choice reaches the next call; every write goes through the store so
// that it survives a restart.

import { getPersistentSetting, setPersistentSetting } from "../../frame/settings";
import { anthropicThinkingRow } from "./anthropicThinking";
import { BUILT_IN_MODELS } from "./builtInModels";
import type { CatalogModel, ModelReasoning } from "./catalogModel";
import { cloudRequest, getCloudBaseUrl, getSessionToken } from "./cloudService";
import { isKeyReference, KEY_REFERENCE_PREFIX, resolveKeyReference, saveSecret } from "./secretStore";
import { recordOrNull } from "../../base/records";
import { dispatchWindowEvent } from "../../base/windowEvents";

declare module "../../base/windowEvents" {
  interface WindowEvents {
    "tovrane-ai-config-changed": Record<string, unknown>;
    "tovrane-cloud-model-catalog-changed": Record<string, unknown> | null;
    "tovrane-model-changed": CatalogModel;
    "tovrane-local-models-changed": SavedLocalModel[];
    "tovrane-model-preferences-changed": ModelPickerPreferences;
    "tovrane-model-reasoning-preferences-changed": { modelKey: string; effort: string };
  }
}

export type { CatalogModel, ModelReasoning } from "./catalogModel";

export const AI_CONFIG_KEY = "tovrane-ai-config";
export const ACTIVE_MODEL_KEY = "tovrane-active-model";
export const SAVED_LOCAL_MODELS_KEY = "tovrane-saved-local-models";
export const PICKER_PREFERENCES_KEY = "tovrane-model-picker-preferences";
export const MODEL_EFFORTS_KEY = "tovrane-model-reasoning-efforts-v1";
export const CATALOG_INITIALIZED_KEY = "tovrane-cloud-model-catalog-initialized";
export const FEATURE_SETTINGS_KEY = "tovrane-feature-settings-v2";
export const AGENT_BUDGET_KEY = "tovrane-agent-budget-settings";

/** The value of `localStreamingTransport` that streams through the native proxy. */
export const NATIVE_PROXY_TRANSPORT = "native-proxy";
export const DEFAULT_LOCAL_BASE_URL = "http://localhost:1234/v1";

export type Provider = "mock" | "cloud" | "openai" | "anthropic" | "gemini" | "grok" | "local";
export type ToolMode = "text" | "native" | "hybrid";
export type ProtocolMode = "auto" | "native-strict" | "text-validated";
export type OperatingMode = "ask" | "auto" | "yolo";
export type ReasoningEffort = "off" | "minimal" | "low" | "medium" | "high" | "xhigh" | "max";
export type LocalThinking = "auto" | "off" | "low" | "medium" | "high";

export const REASONING_EFFORTS: readonly ReasoningEffort[] = [
  "off",
  "minimal",
  "low",
  "medium",
  "high",
  "xhigh",
  "max",
];
const LOCAL_THINKING_VALUES: readonly string[] = ["auto", "off", "low", "medium", "high"];

export interface Capabilities {
  canWriteFiles: boolean;
  canDeleteFiles: boolean;
  canExecuteCommands: boolean;
}

export interface SavedLocalModel {
  id: string;
  name?: string;
  model: string;
  baseUrl: string;
  localApiKey?: string;
  supportsImages?: boolean;
  toolMode?: string;
  protocolMode?: string;
  allowTextToolFallback?: boolean;
  maxProtocolRepairs?: number;
  localRuntime?: string;
  localReasoningEffort?: string;
  localThinking?: string;
  localThinkingOptions?: string[];
  localContextWindowTokens?: number;
  maxOutputTokens?: number;
  localStreaming?: boolean;
  localStreamingTransport?: string;
}

export interface ResolvedAIConfig {
  provider: Provider | string;
  model: string;
  apiKey: string;
  baseUrl?: string;
  toolMode: ToolMode;
  protocolMode: ProtocolMode;
  allowTextToolFallback: boolean;
  maxProtocolRepairs: number;
  operatingMode: OperatingMode;
  capabilities: Capabilities;
  maxOutputTokens?: number;
  reasoningEffort: ReasoningEffort;
  reasoningSupported?: boolean;
  reasoningMandatory?: boolean;
  reasoningSupportsMaxTokens?: boolean;
  supportsImages: boolean;
  contextWindowTokens?: number;
  localStreaming?: boolean;
  localStreamingTransport?: string;
  localRuntime?: string;
  localReasoningEffort?: string;
  localThinking?: string;
  localThinkingOptions?: string[];
  localNativeReasoningEffort?: boolean;
  /** The user allowed keys to travel to plain-http servers outside this machine and network. */
  allowPlainHttpKey?: boolean;
}

// ---------------------------------------------------------------- lists

export const LOCAL_MODELS: readonly CatalogModel[] = [
  {
    id: "local-model",
    provider: "local",
    label: "Local Runner",
    model: "local-model",
    description: "LM Studio / Ollama Localhost",
    badge: "Local",
    badgeColor: "blue",
    category: "local",
  },
];

export const LOCAL_THINKING_CHOICES = [
  { value: "auto", label: "Default", hint: "Uses the model's own setting" },
  { value: "off", label: "Off", hint: "Answers right away, without thinking first" },
  { value: "low", label: "Low", hint: "A quick think; good for small edits" },
  { value: "medium", label: "Medium", hint: "Thinks through everyday tasks" },
  { value: "high", label: "High", hint: "Thinks longest; slower, for hard problems" },
] as const;

export type ThinkingChoice = { value: string; label: string; hint: string };

/** How the detailed picker names each provider, and its colour there. */
export const PROVIDER_LABELS: Readonly<Record<string, string>> = {
  openai: "OpenAI",
  anthropic: "Anthropic",
  gemini: "Google",
  grok: "xAI",
  qwen: "Qwen",
  glm: "Z.ai",
  kimi: "Moonshot AI",
  local: "Local",
};
export const PROVIDER_COLORS: Readonly<Record<string, string>> = {
  openai: "#10a37f",
  anthropic: "#d97706",
  gemini: "#4285f4",
  grok: "#e5e7eb",
  qwen: "#7c3aed",
  glm: "#38bdf8",
  kimi: "#f59e0b",
  local: "#6b7280",
};
/** The colour of an entry's badge by its `badgeColor`, in the detailed picker. */
export const BADGE_COLORS: Readonly<Record<string, string>> = {
  emerald: "#10b981",
  blue: "#3b82f6",
  orange: "#f97316",
  violet: "#8b5cf6",
  cloud: "#0ea5e9",
  byok: "#64748b",
};

/** The cloud list, fetched from the cloud service; empty until then. Replaced in place. */
export const CLOUD_MODELS: CatalogModel[] = [];
export const CLOUD_PROVIDERS: unknown[] = [];
let cloudListToken: string | null = null;

const BYOK_PREFIXES = /^(?:openai|anthropic|google|x-ai)\//;

function byokReasoning(entry: CatalogModel, model: string): ModelReasoning | undefined {
  if (entry.provider === "anthropic") {
    const row = anthropicThinkingRow(model);
    if (row)
      return {
        supportedEfforts: [...row.efforts],
        defaultEffort: "high",
        defaultEnabled: true,
        mandatory: row.offForm === null,
      };
  }
  if (entry.provider === "gemini" && model.includes("gemini-3"))
    return { supportedEfforts: ["low", "high"], defaultEffort: "high", defaultEnabled: true, mandatory: true };
  if (entry.provider === "openai" && entry.reasoning) return { ...entry.reasoning, mandatory: true };
  return entry.reasoning;
}

export const BYOK_MODELS: readonly CatalogModel[] = BUILT_IN_MODELS.filter((entry) =>
  ["openai", "anthropic", "gemini", "grok"].includes(entry.provider),
).map((entry) => {
  const model = entry.model.replace(BYOK_PREFIXES, "");
  const derived: CatalogModel = {
    ...entry,
    id: entry.id.replace(/^cloud-/, "byok-"),
    label: `${entry.label} (BYOK)`,
    model,
    description: "Direct provider API key",
    badge: "BYOK",
    badgeColor: "byok",
    category: "byok",
  };
  const reasoning = byokReasoning(entry, model);
  if (reasoning) derived.reasoning = reasoning;
  else delete derived.reasoning;
  return derived;
});

export const MODEL_PROVIDER_BYOK_ENABLED = false;
export const isByokEnabled = (): boolean => MODEL_PROVIDER_BYOK_ENABLED;
export const availableByokModels = (): CatalogModel[] => (isByokEnabled() ? [...BYOK_MODELS] : []);

// ---------------------------------------------------------------- helpers

function readJson(key: string): unknown {
  const text = getPersistentSetting(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch (failure) {
    if (key === AI_CONFIG_KEY || key === ACTIVE_MODEL_KEY)
      console.warn(`[AIConfig] Ignoring the unreadable setting ${key}:`, failure);
    return undefined;
  }
}

const str = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);
const num = (value: unknown): number | undefined =>
  typeof value === "number" && Number.isFinite(value) ? value : undefined;

function clampRepairs(value: unknown): number {
  const given = num(value);
  return given === undefined ? 4 : Math.max(0, Math.min(8, Math.floor(given)));
}

function protocolModeOf(value: unknown): ProtocolMode {
  return value === "native-strict" || value === "text-validated" ? value : "auto";
}

function knownEffort(value: unknown): ReasoningEffort | undefined {
  return typeof value === "string" && (REASONING_EFFORTS as readonly string[]).includes(value)
    ? (value as ReasoningEffort)
    : undefined;
}

function localContextWindow(value: unknown): number {
  const given = num(value);
  return given !== undefined && given >= 16000 ? Math.floor(given) : 70000;
}

export function getAIConfig(): Record<string, unknown> | null {
  return recordOrNull(readJson(AI_CONFIG_KEY));
}

export async function saveAIConfig(config: Record<string, unknown>): Promise<void> {
  await setPersistentSetting(AI_CONFIG_KEY, JSON.stringify(config));
  dispatchWindowEvent("tovrane-ai-config-changed", config);
}

/** Derived thinking value of a local model (see the local client). */
export function deriveLocalThinking(source: {
  localThinking?: unknown;
  localRuntime?: unknown;
  localReasoningEffort?: unknown;
}): LocalThinking {
  if (typeof source.localThinking === "string" && LOCAL_THINKING_VALUES.includes(source.localThinking))
    return source.localThinking as LocalThinking;
  const effort = source.localReasoningEffort;
  if (source.localRuntime === "mlx-vlm" && (effort === "off" || effort === "low" || effort === "medium")) return effort;
  if (source.localRuntime === "mlx-vlm" && effort === "xhigh") return "high";
  return "auto";
}

// ---------------------------------------------------------------- cloud list

function cloudEntryFrom(raw: unknown): CatalogModel | null {
  const entry = recordOrNull(raw);
  if (!entry || typeof entry.id !== "string" || typeof entry.model !== "string") return null;
  const model: CatalogModel = {
    ...(entry as unknown as CatalogModel),
    category: "cloud",
    toolMode: entry.model === "z-ai/glm-5" || entry.toolMode !== "hybrid" ? "native" : "hybrid",
    protocolMode: protocolModeOf(entry.protocolMode),
    allowTextToolFallback: entry.allowTextToolFallback === true,
    maxProtocolRepairs: clampRepairs(entry.maxProtocolRepairs),
  };
  return model;
}

function replaceCloudLists(models: CatalogModel[], providers: unknown[]): void {
  CLOUD_MODELS.splice(0, CLOUD_MODELS.length, ...models);
  CLOUD_PROVIDERS.splice(0, CLOUD_PROVIDERS.length, ...providers);
}

export async function refreshCloudModelCatalog(): Promise<boolean> {
  const token = getSessionToken();
  if (token !== cloudListToken && (CLOUD_MODELS.length > 0 || CLOUD_PROVIDERS.length > 0)) {
    replaceCloudLists([], []);
    dispatchWindowEvent("tovrane-cloud-model-catalog-changed", null);
  }
  cloudListToken = token;
  if (!token || !getCloudBaseUrl()) return false;
  let answer: Record<string, unknown> | null;
  try {
    const response = await cloudRequest("/api/ai/models", { method: "GET", token });
    if (!response.ok) return false;
    answer = recordOrNull(await response.json());
  } catch {
    return false;
  }
  if (!answer) return false;
  const models = (Array.isArray(answer.models) ? answer.models : [])
    .map(cloudEntryFrom)
    .filter((entry): entry is CatalogModel => entry !== null);
  replaceCloudLists(models, Array.isArray(answer.providers) ? answer.providers : []);
  if (getPersistentSetting(CATALOG_INITIALIZED_KEY) !== "true") {
    const preferences = getModelPickerPreferences();
    const hidden = new Set(preferences.hiddenModelIds);
    for (const entry of models) if (!entry.defaultEnabled) hidden.add(entry.id);
    await saveModelPickerPreferences({ ...preferences, hiddenModelIds: [...hidden] });
    await setPersistentSetting(CATALOG_INITIALIZED_KEY, "true");
  }
  dispatchWindowEvent("tovrane-cloud-model-catalog-changed", answer);
  return true;
}

// ---------------------------------------------------------------- lookups

function matches(candidate: CatalogModel, entry: Partial<CatalogModel>): boolean {
  return (
    (entry.id !== undefined && candidate.id === entry.id) ||
    (entry.category !== undefined && candidate.category === entry.category && candidate.model === entry.model)
  );
}

export function findCatalogModel(entry: Partial<CatalogModel>): CatalogModel | undefined {
  const found = [...CLOUD_MODELS, ...BYOK_MODELS, ...LOCAL_MODELS, ...BUILT_IN_MODELS].filter((candidate) =>
    matches(candidate, entry),
  );
  return found.find((candidate) => candidate.reasoning) ?? found[0];
}

function lookUpRemote(entry: Partial<CatalogModel>): CatalogModel | undefined {
  return [...CLOUD_MODELS, ...BYOK_MODELS].find((candidate) => matches(candidate, entry));
}

export function getActiveModel(): CatalogModel | undefined {
  const stored = recordOrNull(readJson(ACTIVE_MODEL_KEY)) as Partial<CatalogModel> | null;
  if (!stored) return undefined;
  if (stored.category === "local") return stored as CatalogModel;
  return lookUpRemote(stored);
}

export async function saveActiveModel(entry: CatalogModel): Promise<void> {
  await setPersistentSetting(ACTIVE_MODEL_KEY, JSON.stringify(entry));
  if (entry.category === "local") {
    const config = getAIConfig() ?? {};
    const next: Record<string, unknown> = {
      ...config,
      provider: "local",
      openaiModel: entry.model,
      baseUrl: entry.baseUrl || str(config.baseUrl) || DEFAULT_LOCAL_BASE_URL,
      // The entry's own key only: another server's key is never sent to this one.
      localApiKey: entry.localApiKey ?? "",
      localRuntime: entry.localRuntime ?? "auto",
      localReasoningEffort: entry.localReasoningEffort ?? "off",
      localThinking: deriveLocalThinking(entry),
      localThinkingOptions: entry.localThinkingOptions,
      localContextWindowTokens: entry.localContextWindowTokens,
      maxOutputTokens: entry.maxOutputTokens,
      localStreaming: entry.localStreaming !== false,
      localStreamingTransport: entry.localStreamingTransport ?? NATIVE_PROXY_TRANSPORT,
      localSupportsImages: entry.supportsImages === true,
      localToolMode: entry.toolMode === "native" ? "native" : "hybrid",
    };
    await saveAIConfig(next);
  }
  dispatchWindowEvent("tovrane-model-changed", entry);
}

// ---------------------------------------------------------------- per-model efforts

export function modelEffortKey(entry: Partial<CatalogModel>): string {
  return `${entry.category}:${entry.provider}:${entry.id ?? entry.model}`;
}

export function getModelEfforts(): Record<string, ReasoningEffort> {
  const stored = recordOrNull(readJson(MODEL_EFFORTS_KEY)) ?? {};
  const efforts: Record<string, ReasoningEffort> = {};
  for (const [key, value] of Object.entries(stored)) {
    const effort = knownEffort(value);
    if (effort) efforts[key] = effort;
  }
  return efforts;
}

// ---------------------------------------------------------------- resolution

const ALL_CAPABILITIES: Capabilities = { canWriteFiles: true, canDeleteFiles: true, canExecuteCommands: true };

function baseConfig(): ResolvedAIConfig {
  return {
    provider: "mock",
    model: "mock",
    apiKey: "",
    toolMode: "text",
    protocolMode: "auto",
    allowTextToolFallback: false,
    maxProtocolRepairs: 4,
    operatingMode: "ask",
    capabilities: { ...ALL_CAPABILITIES },
    reasoningEffort: "off",
    supportsImages: true,
  };
}

function localFields(config: Record<string, unknown>): Partial<ResolvedAIConfig> {
  const runtime = str(config.localRuntime);
  const effort = str(config.localReasoningEffort);
  return {
    baseUrl: str(config.baseUrl) || DEFAULT_LOCAL_BASE_URL,
    localStreaming: config.localStreaming !== false,
    localStreamingTransport: config.localStreamingTransport === "browser" ? "browser" : NATIVE_PROXY_TRANSPORT,
    contextWindowTokens: localContextWindow(config.localContextWindowTokens),
    localRuntime: runtime === "mlx-vlm" || runtime === "mlx-lm" || runtime === "lm-studio" ? runtime : "auto",
    localReasoningEffort: effort === "low" || effort === "medium" || effort === "xhigh" ? effort : "off",
    localThinking: str(config.localThinking),
    localThinkingOptions: Array.isArray(config.localThinkingOptions)
      ? config.localThinkingOptions.filter((value): value is string => typeof value === "string")
      : undefined,
    localNativeReasoningEffort: config.localNativeReasoningEffort === true,
    supportsImages: config.localSupportsImages === true,
    toolMode: config.localToolMode === "native" ? "native" : "hybrid",
  };
}

const PROVIDER_KEY_FIELDS: Record<string, string> = {
  openai: "openaiApiKey",
  anthropic: "anthropicApiKey",
  gemini: "geminiApiKey",
  grok: "xaiApiKey",
};

/** A key field of the configuration: a keyring reference, or (local servers only) a plain placeholder. */
function keyOf(config: Record<string, unknown>, field: string): string {
  return resolveKeyReference(config[field]);
}

function localKeyOf(value: unknown): string {
  if (isKeyReference(value)) return resolveKeyReference(value).trim();
  // "lm-studio" and the like are placeholders that servers ignore, not secrets.
  return typeof value === "string" ? value.trim() : "";
}

function stepTwo(config: Record<string, unknown> | null): ResolvedAIConfig {
  const resolved = baseConfig();
  if (!config) return resolved;
  const provider = str(config.provider) || "mock";
  resolved.provider = provider;
  const capabilities = recordOrNull(config.capabilities);
  if (capabilities) resolved.capabilities = { ...ALL_CAPABILITIES, ...(capabilities as Partial<Capabilities>) };
  const mode = config.operatingMode;
  resolved.operatingMode = mode === "auto" || mode === "yolo" ? mode : "ask";
  resolved.maxOutputTokens = num(config.maxOutputTokens);
  resolved.reasoningEffort = knownEffort(config.reasoningEffort) ?? "off";
  resolved.allowPlainHttpKey = config.allowPlainHttpKey === true;
  switch (provider) {
    case "openai":
    case "grok":
      resolved.model = str(config.openaiModel) || "gpt-5.6-sol";
      resolved.apiKey = keyOf(config, PROVIDER_KEY_FIELDS[provider]!);
      resolved.baseUrl = str(config.baseUrl);
      resolved.toolMode = "native";
      break;
    case "anthropic":
      resolved.model = str(config.anthropicModel) || "claude-sonnet-5";
      resolved.apiKey = keyOf(config, "anthropicApiKey");
      resolved.baseUrl = str(config.baseUrl);
      resolved.toolMode = "native";
      break;
    case "gemini":
      resolved.model = str(config.geminiModel) || "gemini-3.6-flash";
      resolved.apiKey = keyOf(config, "geminiApiKey");
      resolved.baseUrl = str(config.baseUrl);
      resolved.toolMode = "native";
      break;
    case "local":
      Object.assign(resolved, localFields(config));
      resolved.model = str(config.openaiModel) || "local-model";
      resolved.apiKey = localKeyOf(config.localApiKey) || "lm-studio";
      break;
    case "cloud": {
      const chosen = CLOUD_MODELS.find((entry) => entry.id === config.openaiModel) ?? CLOUD_MODELS[0];
      resolved.model = chosen ? chosen.model : "mock";
      resolved.apiKey = getSessionToken() ?? "";
      resolved.toolMode = "native";
      resolved.supportsImages = true;
      break;
    }
  }
  return resolved;
}

function defaultEffortOf(reasoning: ModelReasoning | undefined): ReasoningEffort {
  if (reasoning && (reasoning.defaultEnabled || reasoning.mandatory))
    return knownEffort(reasoning.defaultEffort) ?? "medium";
  return "off";
}

export function getResolvedAIConfig(entry?: CatalogModel | null): ResolvedAIConfig {
  const config = getAIConfig();
  const resolved = stepTwo(config);
  let chosen: Partial<CatalogModel> | null | undefined = entry;
  if (chosen === undefined) {
    const stored = readJson(ACTIVE_MODEL_KEY);
    if (stored !== undefined && !recordOrNull(stored)) {
      console.warn("[AIConfig] Ignoring an active model that is not an object.");
      return resolved;
    }
    chosen = recordOrNull(stored) as Partial<CatalogModel> | null;
  }
  if (!chosen) return resolved;
  if (typeof chosen !== "object" || (typeof chosen.id !== "string" && typeof chosen.model !== "string")) {
    console.warn("[AIConfig] Ignoring a model entry that does not parse.");
    return resolved;
  }
  const settings = config ?? {};
  const found = chosen.category === "local" ? (chosen as CatalogModel) : lookUpRemote(chosen);
  if (!found) return resolved;

  const modelEffort = getModelEfforts()[modelEffortKey(found)];
  if (found.category === "cloud") {
    const byModel = recordOrNull(settings.reasoningEffortsByModel);
    return {
      ...resolved,
      provider: "cloud",
      model: found.model,
      apiKey: getSessionToken() ?? "",
      baseUrl: undefined,
      toolMode: found.toolMode ?? "native",
      supportsImages: found.supportsImages === true,
      contextWindowTokens: found.contextWindowTokens,
      reasoningSupported: Boolean(found.reasoning),
      reasoningMandatory: found.reasoning?.mandatory === true,
      reasoningSupportsMaxTokens: found.reasoning?.supportsMaxTokens === true,
      reasoningEffort:
        modelEffort ??
        knownEffort(byModel?.[found.id]) ??
        knownEffort(settings.reasoningEffort) ??
        defaultEffortOf(found.reasoning),
    };
  }

  const common: ResolvedAIConfig = {
    ...resolved,
    provider: found.provider,
    model: found.model,
    toolMode: "native",
    protocolMode: protocolModeOf(found.protocolMode),
    allowTextToolFallback: found.allowTextToolFallback === true,
    maxProtocolRepairs: clampRepairs(found.maxProtocolRepairs),
    supportsImages: found.supportsImages === true,
    contextWindowTokens: found.contextWindowTokens,
  };

  if (found.category === "byok") {
    const reasoning = found.reasoning;
    let effort: ReasoningEffort = "off";
    if (reasoning) {
      const offered = reasoning.supportedEfforts ?? [];
      if (modelEffort && ((modelEffort === "off" && !reasoning.mandatory) || offered.includes(modelEffort)))
        effort = modelEffort;
      else effort = defaultEffortOf(reasoning);
    }
    return {
      ...common,
      apiKey: keyOf(settings, PROVIDER_KEY_FIELDS[found.provider] ?? ""),
      baseUrl: undefined,
      reasoningEffort: effort,
      reasoningSupported: reasoning ? true : common.reasoningSupported,
      reasoningMandatory: reasoning?.mandatory === true,
    };
  }

  // A local entry: the configuration's local fields, then the entry's own values.
  const local = localFields(settings);
  const merged: ResolvedAIConfig = {
    ...common,
    ...local,
    toolMode: found.toolMode ?? local.toolMode ?? "hybrid",
    supportsImages: found.supportsImages ?? local.supportsImages ?? false,
    protocolMode: protocolModeOf(found.protocolMode ?? settings.localProtocolMode),
    allowTextToolFallback: (found.allowTextToolFallback ?? settings.localAllowTextToolFallback) === true,
    maxProtocolRepairs: clampRepairs(found.maxProtocolRepairs ?? settings.localMaxProtocolRepairs),
    provider: "local",
    model: found.model,
  };
  if (found.baseUrl) merged.baseUrl = found.baseUrl;
  if (found.localRuntime) merged.localRuntime = found.localRuntime;
  if (found.localReasoningEffort) merged.localReasoningEffort = found.localReasoningEffort;
  if (found.localThinking) merged.localThinking = found.localThinking;
  if (found.localThinkingOptions) merged.localThinkingOptions = found.localThinkingOptions;
  if (found.localContextWindowTokens !== undefined)
    merged.contextWindowTokens = localContextWindow(found.localContextWindowTokens);
  if (found.maxOutputTokens !== undefined) merged.maxOutputTokens = found.maxOutputTokens;
  if (found.localStreaming !== undefined) merged.localStreaming = found.localStreaming;
  if (found.localStreamingTransport) merged.localStreamingTransport = found.localStreamingTransport;
  if ((merged.contextWindowTokens ?? 0) < 16000) merged.contextWindowTokens = 70000;
  merged.apiKey = localKeyOf(found.localApiKey) || localKeyOf(settings.localApiKey) || "lm-studio";
  return merged;
}

// ---------------------------------------------------------------- readiness

export interface FeatureSettings {
  developerMode: boolean;
  localModels: boolean;
}

export function getFeatureSettings(): FeatureSettings {
  const stored = recordOrNull(readJson(FEATURE_SETTINGS_KEY)) ?? {};
  return { developerMode: stored.developerMode === true, localModels: stored.localModels === true };
}

export type Readiness = "ready" | "choose" | "none";

export function modelReadiness(entry?: CatalogModel | null): Readiness {
  const signedIn = Boolean(getSessionToken()) && CLOUD_MODELS.length > 0;
  const features = getFeatureSettings();
  const localOffered = features.developerMode && features.localModels;
  const config = getAIConfig() ?? {};
  const localConfigured =
    (config.provider === "local" &&
      typeof config.openaiModel === "string" &&
      config.openaiModel.trim() !== "" &&
      typeof config.baseUrl === "string" &&
      config.baseUrl.trim() !== "") ||
    getSavedLocalModels().length > 0;
  let ready = false;
  if (entry && entry.category === "cloud")
    ready = signedIn && CLOUD_MODELS.some((candidate) => candidate.id === entry.id || candidate.model === entry.model);
  else if (entry && entry.category === "byok") ready = isByokEnabled();
  else ready = localOffered && localConfigured;
  if (ready) return "ready";
  return signedIn || isByokEnabled() || (localOffered && localConfigured) ? "choose" : "none";
}

// ---------------------------------------------------------------- saved local models

export function getSavedLocalModels(): SavedLocalModel[] {
  const stored = readJson(SAVED_LOCAL_MODELS_KEY);
  if (!Array.isArray(stored)) return [];
  return stored.filter((entry): entry is SavedLocalModel => {
    const object = recordOrNull(entry);
    return (
      object !== null &&
      typeof object.id === "string" &&
      typeof object.model === "string" &&
      typeof object.baseUrl === "string"
    );
  });
}

export async function writeSavedLocalModels(models: SavedLocalModel[]): Promise<void> {
  await setPersistentSetting(SAVED_LOCAL_MODELS_KEY, JSON.stringify(models));
  dispatchWindowEvent("tovrane-local-models-changed", models);
}

/** The saved entry a model would replace: the one with its id, else the one with its model and address. */
function savedIndexOf(models: SavedLocalModel[], model: Omit<SavedLocalModel, "id"> & { id?: string }): number {
  const index = model.id ? models.findIndex((entry) => entry.id === model.id) : -1;
  if (index >= 0) return index;
  return models.findIndex((entry) => entry.model === model.model && entry.baseUrl === model.baseUrl);
}

/** The id a model gets when saved: that of the entry it replaces, else a new one. */
export function savedLocalModelId(model: Omit<SavedLocalModel, "id">): string {
  const models = getSavedLocalModels();
  return models[savedIndexOf(models, model)]?.id ?? `local-${Date.now()}`;
}

export async function saveLocalModel(model: Omit<SavedLocalModel, "id"> & { id?: string }): Promise<SavedLocalModel> {
  const models = getSavedLocalModels();
  const index = savedIndexOf(models, model);
  let saved: SavedLocalModel;
  if (index >= 0) {
    saved = { ...model, id: models[index]!.id };
    models[index] = saved;
  } else {
    saved = { ...model, id: model.id ?? `local-${Date.now()}` };
    models.push(saved);
  }
  await writeSavedLocalModels(models);
  return saved;
}

export async function removeSavedLocalModel(id: string): Promise<void> {
  const models = getSavedLocalModels();
  const reference = models.find((entry) => entry.id === id)?.localApiKey;
  const kept = models.filter((entry) => entry.id !== id);
  await writeSavedLocalModels(kept);
  // Its key goes with it, unless the active configuration or another saved model still sends it.
  if (!isKeyReference(reference) || getAIConfig()?.localApiKey === reference) return;
  if (kept.some((entry) => entry.localApiKey === reference)) return;
  await saveSecret(reference.slice(KEY_REFERENCE_PREFIX.length), "");
}

export function savedLocalModelToOption(model: SavedLocalModel): CatalogModel {
  const { name, toolMode, ...rest } = model;
  return {
    ...rest,
    provider: "local",
    label: name || model.model,
    description: model.baseUrl,
    badge: "Saved",
    badgeColor: "blue",
    category: "local",
    toolMode: toolMode === "native" ? "native" : toolMode === "hybrid" ? "hybrid" : undefined,
  };
}

// ---------------------------------------------------------------- picker preferences

export interface ModelPickerPreferences {
  style: "detailed" | "compact";
  hiddenModelIds: string[];
}

export function getModelPickerPreferences(): ModelPickerPreferences {
  const stored = recordOrNull(readJson(PICKER_PREFERENCES_KEY)) ?? {};
  return {
    style: stored.style === "compact" ? "compact" : "detailed",
    hiddenModelIds: Array.isArray(stored.hiddenModelIds)
      ? stored.hiddenModelIds.filter((id): id is string => typeof id === "string")
      : [],
  };
}

export async function saveModelPickerPreferences(preferences: ModelPickerPreferences): Promise<void> {
  await setPersistentSetting(PICKER_PREFERENCES_KEY, JSON.stringify(preferences));
  dispatchWindowEvent("tovrane-model-preferences-changed", preferences);
}

// ---------------------------------------------------------------- reasoning choice

/** Thinking choices for a local runtime and the options its server announced. */
export function localThinkingChoices(runtime: string | undefined, announced?: string[]): ThinkingChoice[] {
  if (runtime === "mlx-vlm" || announced === undefined) return [...LOCAL_THINKING_CHOICES];
  if (announced.length === 0) return [];
  const byValue = (value: string) => LOCAL_THINKING_CHOICES.find((choice) => choice.value === value)!;
  const choices: ThinkingChoice[] = [byValue("auto")];
  if (announced.includes("off")) choices.push(byValue("off"));
  const levels = ["low", "medium", "high"].filter((level) => announced.includes(level));
  if (levels.length > 0) choices.push(...levels.map(byValue));
  else if (announced.includes("on")) choices.push({ value: "medium", label: "On", hint: "Thinks before answering" });
  return choices;
}

const DEFAULT_EFFORT_LIST = ["minimal", "low", "medium", "high", "xhigh", "max"];

export function offeredEfforts(entry: CatalogModel): string[] {
  if (entry.category === "local") {
    const thinking = deriveLocalThinking(entry);
    if (entry.localRuntime !== "mlx-vlm" && entry.localThinkingOptions === undefined && thinking === "auto") return [];
    return localThinkingChoices(entry.localRuntime, entry.localThinkingOptions)
      .map((choice) => choice.value)
      .filter((value) => value !== "auto");
  }
  const supported = entry.reasoning?.supportedEfforts ?? DEFAULT_EFFORT_LIST;
  return [...(entry.reasoning?.mandatory ? [] : ["off"]), ...supported];
}

export function preselectedEffort(entry: CatalogModel, stored?: string): string | undefined {
  const offered = offeredEfforts(entry);
  if (stored && offered.includes(stored)) return stored;
  const preferred = entry.category === "local" ? "medium" : entry.reasoning?.defaultEffort;
  if (preferred && offered.includes(preferred)) return preferred;
  return offered[0];
}

export async function chooseReasoningEffort(entry: CatalogModel, effort: string): Promise<void> {
  const config = getAIConfig() ?? {};
  if (entry.category !== "local") {
    const byModel = { ...(recordOrNull(config.reasoningEffortsByModel) ?? {}), [entry.id]: effort };
    const efforts = { ...getModelEfforts(), [modelEffortKey(entry)]: effort };
    await setPersistentSetting(MODEL_EFFORTS_KEY, JSON.stringify(efforts));
    const next = { ...config, reasoningEffort: effort, reasoningEffortsByModel: byModel };
    await setPersistentSetting(AI_CONFIG_KEY, JSON.stringify(next));
    dispatchWindowEvent("tovrane-model-reasoning-preferences-changed", { modelKey: modelEffortKey(entry), effort });
    dispatchWindowEvent("tovrane-ai-config-changed", next);
    return;
  }
  const thinking = effort === "minimal" ? "low" : effort === "xhigh" || effort === "max" ? "high" : effort;
  const saved = getSavedLocalModels();
  const savedIndex = saved.findIndex((model) => model.id === entry.id);
  if (savedIndex >= 0) {
    saved[savedIndex] = { ...saved[savedIndex]!, localThinking: thinking };
    await writeSavedLocalModels(saved);
  }
  const active = recordOrNull(readJson(ACTIVE_MODEL_KEY));
  if (active && active.id === entry.id)
    await setPersistentSetting(ACTIVE_MODEL_KEY, JSON.stringify({ ...active, localThinking: thinking }));
  if (config.openaiModel === entry.model || savedIndex < 0) await saveAIConfig({ ...config, localThinking: thinking });
}
