// The AI switches kept as their own settings (outside tovrane-ai-config):
// chat switches and the agent's budget settings.
// Each write goes through the settings store and is announced.

import { getPersistentSetting, setPersistentSetting } from "../../frame/settings";
import { AGENT_BUDGET_KEY } from "../models/catalog";
import { SAVED_MESSAGES_ENABLED_KEY } from "../sessions/savedMessages";
import { isRecord } from "../../base/records";
import { dispatchWindowEvent } from "../../base/windowEvents";

export const CHAT_TITLES_KEY = "tovrane-ai-chat-titles-enabled";
export const CHANGES_CARD_VIBE_KEY = "tovrane-turn-changes-card-vibe";
export const CHANGES_CARD_DEV_KEY = "tovrane-turn-changes-card-dev";
export const AGENT_BUDGET_EVENT = "tovrane-agent-budget-settings-changed";

type SwitchKey =
  | typeof CHAT_TITLES_KEY
  | typeof SAVED_MESSAGES_ENABLED_KEY
  | typeof CHANGES_CARD_VIBE_KEY
  | typeof CHANGES_CARD_DEV_KEY;

/** A switch stored as "true"/"false" with its default when absent. */
export interface StoredSwitch {
  key: SwitchKey;
  onByDefault: boolean;
}

/** Each switch announces its new value as "{key}-changed". */
type SwitchEvents = { [Key in SwitchKey as `${Key}-changed`]: boolean };

declare module "../../base/windowEvents" {
  interface WindowEvents extends SwitchEvents {
    "tovrane-agent-budget-settings-changed": AgentBudgetSettings;
  }
}

export const CHAT_SWITCHES = {
  titles: { key: CHAT_TITLES_KEY, onByDefault: true },
  savedMessages: { key: SAVED_MESSAGES_ENABLED_KEY, onByDefault: false },
  changesCardVibe: { key: CHANGES_CARD_VIBE_KEY, onByDefault: true },
  changesCardDev: { key: CHANGES_CARD_DEV_KEY, onByDefault: false },
} as const satisfies Record<string, StoredSwitch>;

export function readSwitch(entry: StoredSwitch): boolean {
  const value = getPersistentSetting(entry.key);
  return entry.onByDefault ? value !== "false" : value === "true";
}

export async function writeSwitch(entry: StoredSwitch, on: boolean): Promise<void> {
  await setPersistentSetting(entry.key, on ? "true" : "false");
  dispatchWindowEvent(`${entry.key}-changed`, on);
}

export interface AgentBudgetSettings {
  enabled: boolean;
  cloudContextBudgetEnabled: boolean;
  cloudContextBudgetTokens: number;
}

export const BUDGET_MIN_TOKENS = 16000;
export const BUDGET_SLIDER_MAX_TOKENS = 200000;
export const BUDGET_MAX_TOKENS = 500000;
export const BUDGET_STEP_TOKENS = 1000;

export const clampBudgetTokens = (tokens: number) =>
  Math.min(BUDGET_MAX_TOKENS, Math.max(BUDGET_MIN_TOKENS, Math.round(Number.isFinite(tokens) ? tokens : 50000)));

export function readAgentBudget(): AgentBudgetSettings {
  let stored: Record<string, unknown> = {};
  try {
    const parsed: unknown = JSON.parse(getPersistentSetting(AGENT_BUDGET_KEY) ?? "{}");
    if (isRecord(parsed)) stored = parsed as Record<string, unknown>;
  } catch {
    // Unreadable: the defaults.
  }
  const tokens = stored.cloudContextBudgetTokens;
  return {
    enabled: stored.enabled === true,
    cloudContextBudgetEnabled: stored.cloudContextBudgetEnabled === true,
    cloudContextBudgetTokens: clampBudgetTokens(typeof tokens === "number" ? tokens : 50000),
  };
}

export async function writeAgentBudget(change: Partial<AgentBudgetSettings>): Promise<AgentBudgetSettings> {
  const next = { ...readAgentBudget(), ...change };
  next.cloudContextBudgetTokens = clampBudgetTokens(next.cloudContextBudgetTokens);
  await setPersistentSetting(AGENT_BUDGET_KEY, JSON.stringify(next));
  dispatchWindowEvent(AGENT_BUDGET_EVENT, next);
  return next;
}

export const SAVE_FAILED_TEXT = "Settings could not be saved to app data. Please try again.";
