// Provider keys at start and when the user sets one: keys found in the clear
// in the AI configuration (older settings) move into the keyring and leave a
// reference behind; the keyring's keys are read into memory for the clients.

import { AI_CONFIG_KEY, getAIConfig } from "./catalog";
import { loadSecrets, saveSecret } from "./secretStore";
import { setPersistentSetting } from "../../frame/settings";
import { failureText } from "./failureText";
import { dispatchWindowEvent } from "../../base/windowEvents";

/** The configuration fields that hold keys, and the keyring name of each. */
export const KEY_FIELDS: Readonly<Record<string, string>> = {
  openaiApiKey: "openai",
  anthropicApiKey: "anthropic",
  geminiApiKey: "gemini",
  xaiApiKey: "xai",
  localApiKey: "local",
  exaApiKey: "exa",
  tavilyApiKey: "tavily",
};

function isPlainKey(field: string, value: unknown): value is string {
  if (typeof value !== "string") return false;
  const text = value.trim();
  if (text === "" || text.startsWith("keyring:")) return false;
  return !(field === "localApiKey" && text === "lm-studio");
}

/** Never rejects: a keyring that fails leaves the clients without keys, not the page without a start. */
export async function initializeProviderKeys(): Promise<void> {
  try {
    await moveAndLoadKeys();
  } catch (failure) {
    console.warn("[ProviderKeys] Could not load the provider keys:", failureText(failure));
  }
}

async function moveAndLoadKeys(): Promise<void> {
  const config = getAIConfig();
  if (!config) return;
  let moved = false;
  for (const [field, name] of Object.entries(KEY_FIELDS)) {
    const value = config[field];
    if (!isPlainKey(field, value)) continue;
    try {
      config[field] = await saveSecret(name, value);
      moved = true;
    } catch (failure) {
      console.warn(`[ProviderKeys] Could not move the ${name} key into the keyring:`, failureText(failure));
    }
  }
  if (moved) await setPersistentSetting(AI_CONFIG_KEY, JSON.stringify(config));
  await loadSecrets(Object.keys(KEY_FIELDS).map((field) => config[field]));
}

/** Stores a key (empty removes it) and keeps only its reference in the configuration. */
export async function setProviderKey(field: keyof typeof KEY_FIELDS & string, key: string): Promise<void> {
  const name = KEY_FIELDS[field];
  if (!name) throw new Error(`Unknown key field ${field}.`);
  const reference = await saveSecret(name, key);
  const config = { ...(getAIConfig() ?? {}), [field]: reference };
  await setPersistentSetting(AI_CONFIG_KEY, JSON.stringify(config));
  dispatchWindowEvent("tovrane-ai-config-changed", config);
}
