// The context budget: a token profile per model window, the compaction
// threshold and plan, and what a conversation uses of its window. The digest
// that does the compacting is the models' own (historyDigest).

import { getPersistentSetting, setPersistentSetting } from "../../frame/settings";
import type { ResolvedAIConfig } from "../models/catalog";
import { contentText, type DigestOptions, estimateTokens } from "../models/historyDigest";
import { mayCarryKey } from "../models/hostRule";
import { modelBaseText } from "../models/providerBases";
import type { ChatMessage } from "../models/types";
import { dispatchWindowEvent } from "../../base/windowEvents";

declare module "../../base/windowEvents" {
  interface WindowEvents {
    /** The context window measured for a local model. */
    "tovrane-agent-context-profile-updated": LocalWindowCache;
    /** The user's compaction percentages changed. */
    "tovrane-context-compaction-settings-updated": CompactionSettings;
  }
}

export const LOCAL_WINDOW_CACHE_KEY = "tovrane-lmstudio-context-window-cache";
export const COMPACTION_SETTINGS_KEY = "tovrane-context-compaction-settings-v1";
export const COMPACTION_SETTINGS_EVENT = "tovrane-context-compaction-settings-updated";
export const COMPACTION_PERCENT_MIN = 20;
export const COMPACTION_PERCENT_MAX = 80;

export type ProfileSource = "default-local" | "config" | "cloud-registry" | "lm-studio-cache" | "lm-studio-live";

export interface ContextProfile {
  contextWindowTokens: number;
  actualContextWindowTokens: number;
  softCompactTriggerTokens: number;
  hardInputCapTokens: number;
  resumeMaxTokens: number;
  reservedWorkingTokens: number;
  budgetLimited: false;
  source: ProfileSource;
}

// ---------------------------------------------------------------- profile

const roundThousand = (value: number) => Math.max(1000, Math.floor(value / 1000 + 0.5) * 1000);
const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(high, value));

export function defaultProfile(source: ProfileSource = "default-local"): ContextProfile {
  return {
    contextWindowTokens: 70000,
    actualContextWindowTokens: 70000,
    softCompactTriggerTokens: 25000,
    hardInputCapTokens: 35000,
    resumeMaxTokens: 15000,
    reservedWorkingTokens: 20000,
    budgetLimited: false,
    source,
  };
}

export function profileForWindow(window: unknown, source: ProfileSource): ContextProfile {
  if (typeof window !== "number" || !Number.isFinite(window) || window <= 0) return defaultProfile();
  const size = Math.floor(window);
  if (size === 70000) return defaultProfile(source);
  if (size < 16000) return smallWindowProfile(size, source);
  const hard = roundThousand(clamp(size * 0.5, 8000, size));
  return {
    contextWindowTokens: size,
    actualContextWindowTokens: size,
    hardInputCapTokens: hard,
    softCompactTriggerTokens: roundThousand(clamp(hard * 0.72, 6000, hard - 2000)),
    resumeMaxTokens: roundThousand(clamp(hard * 0.43, 6000, 80000)),
    reservedWorkingTokens: roundThousand(clamp(size * 0.28, 10000, size * 0.4)),
    budgetLimited: false,
    source,
  };
}

// A window below 16,000 tokens is budgeted at its real size: the 16,000-token
// profile scaled down, so requests never assume room the model does not have.
function smallWindowProfile(size: number, source: ProfileSource): ContextProfile {
  const share = (part: number) => Math.max(1, Math.floor(size * part));
  return {
    contextWindowTokens: size,
    actualContextWindowTokens: size,
    hardInputCapTokens: share(0.5),
    softCompactTriggerTokens: share(0.375),
    resumeMaxTokens: share(0.375),
    reservedWorkingTokens: share(0.625),
    budgetLimited: false,
    source,
  };
}

/** The server root of a local base address, as the window cache keys it. */
export function normalizeLocalServerRoot(baseUrl: string | undefined): string {
  return (modelBaseText(baseUrl ?? "") ?? (baseUrl ?? "").trim())
    .replace(/\/+$/, "")
    .replace(/\/(?:api\/v1|v1)(?:\/chat\/completions|\/completions|\/models)?$/, "");
}

interface LocalWindowCache {
  baseUrl: string;
  model?: string;
  contextWindowTokens: number;
  updatedAt: number;
}

function readWindowCache(): LocalWindowCache | null {
  try {
    const parsed = JSON.parse(getPersistentSetting(LOCAL_WINDOW_CACHE_KEY) ?? "null") as LocalWindowCache | null;
    return parsed && typeof parsed.baseUrl === "string" && typeof parsed.contextWindowTokens === "number"
      ? parsed
      : null;
  } catch {
    return null;
  }
}

export function profileFor(
  config: Pick<ResolvedAIConfig, "provider" | "contextWindowTokens" | "baseUrl" | "model">,
): ContextProfile {
  if (config.contextWindowTokens !== undefined)
    return profileForWindow(config.contextWindowTokens, config.provider === "cloud" ? "cloud-registry" : "config");
  if (config.provider === "local") {
    const cache = readWindowCache();
    if (
      cache &&
      cache.baseUrl === normalizeLocalServerRoot(config.baseUrl) &&
      (!cache.model || !config.model || cache.model === config.model)
    )
      return profileForWindow(cache.contextWindowTokens, "lm-studio-cache");
  }
  return defaultProfile();
}

interface WindowCandidate {
  names: string[];
  length: number;
}

function candidatesOf(answer: unknown): WindowCandidate[] {
  const object = (answer ?? {}) as Record<string, unknown>;
  const models = Array.isArray(object.models) ? object.models : Array.isArray(object.data) ? object.data : [];
  const candidates: WindowCandidate[] = [];
  for (const raw of models) {
    const model = (raw ?? {}) as Record<string, unknown>;
    const modelNames = [model.id, model.model, model.path, model.display_name].filter(
      (name): name is string => typeof name === "string",
    );
    const instances = Array.isArray(model.loaded_instances) ? model.loaded_instances : [];
    if (instances.length > 0) {
      for (const rawInstance of instances) {
        const instance = (rawInstance ?? {}) as Record<string, unknown>;
        const config = (instance.config ?? {}) as Record<string, unknown>;
        const length = Number(config.context_length ?? instance.context_length ?? 0);
        const names = [...modelNames, instance.id, instance.model, instance.display_name].filter(
          (name): name is string => typeof name === "string",
        );
        if (length > 0) candidates.push({ names, length });
      }
    } else {
      const length = Number(model.max_model_len ?? model.context_length ?? model.context_window ?? 0);
      if (length > 0) candidates.push({ names: modelNames, length });
    }
  }
  return candidates;
}

function scoreOf(candidate: WindowCandidate, wanted: string): number {
  const target = wanted.toLowerCase();
  const names = candidate.names.map((name) => name.toLowerCase());
  if (names.includes(target)) return 4;
  if (names.some((name) => name.includes(target) || target.includes(name))) return 3;
  return 1;
}

/** Asks a local server for its loaded context length; none on any failure. */
export async function liveLocalProfile(
  config: Pick<ResolvedAIConfig, "provider" | "baseUrl" | "model" | "apiKey" | "allowPlainHttpKey">,
  fetcher: typeof fetch = (input, init) => fetch(input, init),
): Promise<ContextProfile | null> {
  // The model client's rules: only an address that parses, a key only where the key rule allows it.
  if (config.provider !== "local" || modelBaseText(config.baseUrl ?? "") === null) return null;
  const root = normalizeLocalServerRoot(config.baseUrl);
  const headers: Record<string, string> = {};
  if (config.apiKey && config.apiKey !== "lm-studio" && mayCarryKey(root, config.allowPlainHttpKey === true))
    headers.Authorization = `Bearer ${config.apiKey}`;
  const getJson = async (url: string) => {
    const response = await fetcher(url, { headers, signal: AbortSignal.timeout(1500) });
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    return response.json() as Promise<unknown>;
  };
  try {
    let answer: unknown;
    try {
      answer = await getJson(`${root}/api/v1/models`);
    } catch {
      answer = await getJson(`${root}/v1/models`);
    }
    const candidates = candidatesOf(answer);
    if (candidates.length === 0) return null;
    let best = candidates[0]!;
    for (const candidate of candidates)
      if (scoreOf(candidate, config.model) > scoreOf(best, config.model)) best = candidate;
    const entry: LocalWindowCache = {
      baseUrl: root,
      model: config.model,
      contextWindowTokens: best.length,
      updatedAt: Date.now(),
    };
    await setPersistentSetting(LOCAL_WINDOW_CACHE_KEY, JSON.stringify(entry));
    dispatchWindowEvent("tovrane-agent-context-profile-updated", entry);
    return profileForWindow(best.length, "lm-studio-live");
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------- threshold and plan

export interface CompactionThreshold {
  tokens: number;
  percent: number;
  customized: boolean;
}

export interface CompactionSettings {
  localPercent?: number;
  cloudPercent?: number;
}

const validPercent = (value: unknown) =>
  typeof value === "number" &&
  Number.isInteger(value) &&
  value >= COMPACTION_PERCENT_MIN &&
  value <= COMPACTION_PERCENT_MAX
    ? value
    : undefined;

export function compactionSettings(): CompactionSettings {
  try {
    const parsed = JSON.parse(getPersistentSetting(COMPACTION_SETTINGS_KEY) ?? "{}") as Record<string, unknown>;
    return { localPercent: validPercent(parsed.localPercent), cloudPercent: validPercent(parsed.cloudPercent) };
  } catch {
    return {};
  }
}

/**
 * Changes the user's compaction percentages: a whole number from 20 to 80
 * (others are rounded and held to that range), or null for the automatic
 * threshold. Keys not given keep their stored value.
 */
export async function writeCompactionSettings(change: {
  localPercent?: number | null;
  cloudPercent?: number | null;
}): Promise<CompactionSettings> {
  const next: CompactionSettings = compactionSettings();
  for (const key of ["localPercent", "cloudPercent"] as const) {
    if (!(key in change)) continue;
    const value = change[key];
    if (value === null || value === undefined || !Number.isFinite(value)) delete next[key];
    else next[key] = Math.min(COMPACTION_PERCENT_MAX, Math.max(COMPACTION_PERCENT_MIN, Math.round(value)));
  }
  const stored: CompactionSettings = {};
  if (next.localPercent !== undefined) stored.localPercent = next.localPercent;
  if (next.cloudPercent !== undefined) stored.cloudPercent = next.cloudPercent;
  await setPersistentSetting(COMPACTION_SETTINGS_KEY, JSON.stringify(stored));
  dispatchWindowEvent(COMPACTION_SETTINGS_EVENT, stored);
  return stored;
}

export function compactionThreshold(profile: ContextProfile, provider: string, override?: number): CompactionThreshold {
  const window = profile.contextWindowTokens;
  const settings = compactionSettings();
  const percent = override ?? (provider === "local" ? settings.localPercent : settings.cloudPercent);
  if (percent !== undefined)
    return { tokens: Math.max(1000, Math.floor((window * percent) / 100)), percent, customized: true };
  const hard = profile.hardInputCapTokens;
  return { tokens: hard, percent: window === 0 ? 0 : Math.round((hard / window) * 100), customized: false };
}

export type CompactionReason = "active" | "hard-cap" | "resume";

export interface CompactionPlanInput {
  reason: CompactionReason;
  memory: ChatMessage[];
  profile: ContextProfile;
  threshold: CompactionThreshold;
  compactedThisRun: boolean;
  lastCompactedTokenCount: number;
  currentTask?: string;
}

export interface CompactionPlan {
  hasConversation: boolean;
  tokens: number;
  trigger: number;
  options: DigestOptions;
}

const NON_CONVERSATION = ["[INITIAL PROJECT CONTEXT]", "[CONTINUE]", "Observation:", "[TOOL CALL FORMAT ERROR]"];

export function compactionPlan(input: CompactionPlanInput): CompactionPlan | null {
  const { reason, profile, threshold } = input;
  const conversation = input.memory.filter((message) => {
    if (message.role !== "user") return false;
    const text = contentText(message.content).trim();
    return text !== "" && !NON_CONVERSATION.some((prefix) => text.startsWith(prefix));
  }).length;
  const tokens = estimateTokens(input.memory);
  const trigger =
    reason === "resume"
      ? profile.resumeMaxTokens
      : reason === "active" && !input.compactedThisRun && !threshold.customized
        ? profile.softCompactTriggerTokens
        : threshold.tokens;
  if (tokens <= trigger) return null;
  if (
    reason === "active" &&
    input.compactedThisRun &&
    tokens - input.lastCompactedTokenCount < Math.max(4000, Math.floor(profile.reservedWorkingTokens * 0.2))
  )
    return null;
  const target = reason === "resume" ? profile.resumeMaxTokens : Math.floor(trigger * 0.6);
  return {
    hasConversation: conversation > 1,
    tokens,
    trigger,
    options: {
      recentMessages: reason === "resume" ? 8 : 12,
      maxHistoryChars: Math.max(0, Math.floor(target * 4)),
      currentTask: reason === "resume" ? undefined : input.currentTask,
    },
  };
}

export interface ContextUsage {
  currentInputTokens: number;
  contextWindowTokens: number;
  actualContextWindowTokens: number;
  budgetLimited: boolean;
  softCompactTriggerTokens: number;
  hardInputCapTokens: number;
  defaultHardInputCapTokens: number;
  compactionThresholdPercent: number;
  compactionThresholdCustomized: boolean;
  compactionScope: "local" | "cloud";
  percentOfWindow: number;
  percentOfHardCap: number;
  source: ProfileSource;
}

export function contextUsage(
  memory: ChatMessage[],
  profile: ContextProfile,
  threshold: CompactionThreshold,
  provider: string,
): ContextUsage {
  const tokens = estimateTokens(memory);
  const percent = (value: number, of: number) => (of === 0 ? 0 : Math.round((value / of) * 100));
  return {
    currentInputTokens: tokens,
    contextWindowTokens: profile.contextWindowTokens,
    actualContextWindowTokens: profile.actualContextWindowTokens,
    budgetLimited: profile.budgetLimited,
    softCompactTriggerTokens: threshold.tokens,
    hardInputCapTokens: threshold.tokens,
    defaultHardInputCapTokens: profile.hardInputCapTokens,
    compactionThresholdPercent: threshold.percent,
    compactionThresholdCustomized: threshold.customized,
    compactionScope: provider === "local" ? "local" : "cloud",
    percentOfWindow: percent(tokens, profile.contextWindowTokens),
    percentOfHardCap: percent(tokens, threshold.tokens),
    source: profile.source,
  };
}
