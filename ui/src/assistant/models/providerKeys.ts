// Provider keys at start and when the user sets one: keys found in the clear
// in the AI configuration, the web search settings or the saved local models
// (older settings) move into the keyring and leave a reference behind; the
// keyring's keys are read into memory for the clients. Each saved local model
// has a keyring entry of its own, so each server is sent its own key.

import {
  AI_CONFIG_KEY,
  getActiveModel,
  getAIConfig,
  getSavedLocalModels,
  type SavedLocalModel,
  writeSavedLocalModels,
} from "./catalog";
import { isKeyReference, KEY_REFERENCE_PREFIX, loadSecrets, resolveKeyReference, saveSecret } from "./secretStore";
import { getPersistentSetting, setPersistentSetting } from "../../frame/settings";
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

export const WEB_SEARCH_CONFIG_KEY = "tovrane-web-search-config";
/** The web search settings' key fields, kept under the same keyring names as the AI configuration's. */
const WEB_SEARCH_KEY_FIELDS: Readonly<Record<string, string>> = { exaApiKey: "exa", tavilyApiKey: "tavily" };
/** The one entry every local model's key once shared; carried over to each model's own entry. */
const SHARED_LOCAL_KEY = "local";

/** The keyring entry of one saved local model (names are 1 to 64 letters, digits, '-', '_' or '.'). */
export function localModelKeyName(id: string): string {
  if (/^[A-Za-z0-9._-]{1,52}$/.test(id)) return `local-model.${id}`;
  let hash = 0x811c9dc5;
  for (let index = 0; index < id.length; index += 1) hash = Math.imul(hash ^ id.charCodeAt(index), 0x01000193) >>> 0;
  return `local-model.${id.replace(/[^A-Za-z0-9._-]/g, "_").slice(0, 40)}.${hash.toString(16)}`;
}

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
  if (config) {
    if (await movePlainKeys(config, KEY_FIELDS)) await setPersistentSetting(AI_CONFIG_KEY, JSON.stringify(config));
    await loadSecrets(Object.keys(KEY_FIELDS).map((field) => config[field]));
  }
  await moveWebSearchKeys();
  const models = await carryLocalModelKeys(config);
  await loadSecrets(models.map((entry) => entry.localApiKey));
}

/** Moves each key kept in the clear in `record` into the keyring; true when any moved. */
async function movePlainKeys(
  record: Record<string, unknown>,
  fields: Readonly<Record<string, string>>,
): Promise<boolean> {
  let moved = false;
  for (const [field, name] of Object.entries(fields)) {
    const value = record[field];
    if (!isPlainKey(field, value)) continue;
    try {
      record[field] = await saveSecret(name, value);
      moved = true;
    } catch (failure) {
      console.warn(`[ProviderKeys] Could not move the ${name} key into the keyring:`, failureText(failure));
    }
  }
  return moved;
}

async function moveWebSearchKeys(): Promise<void> {
  const text = getPersistentSetting(WEB_SEARCH_CONFIG_KEY);
  if (!text) return;
  let settings: unknown;
  try {
    settings = JSON.parse(text);
  } catch {
    return;
  }
  if (typeof settings !== "object" || settings === null || Array.isArray(settings)) return;
  const record = settings as Record<string, unknown>;
  if (await movePlainKeys(record, WEB_SEARCH_KEY_FIELDS))
    await setPersistentSetting(WEB_SEARCH_CONFIG_KEY, JSON.stringify(record));
}

/**
 * Gives every saved local model that still names the shared entry, or keeps
 * its key in the clear, an entry of its own, once; the shared entry goes when
 * nothing names it any more. Answers the saved models as they now stand.
 */
async function carryLocalModelKeys(config: Record<string, unknown> | null): Promise<SavedLocalModel[]> {
  const models = getSavedLocalModels();
  const shared = KEY_REFERENCE_PREFIX + SHARED_LOCAL_KEY;
  const needsCarry = (entry: SavedLocalModel) =>
    entry.localApiKey === shared || isPlainKey("localApiKey", entry.localApiKey);
  if (!models.some(needsCarry)) return models;
  await loadSecrets([shared]);
  const sharedKey = resolveKeyReference(shared);
  const carried: Record<string, string> = {};
  let changed = false;
  for (const entry of models) {
    if (!needsCarry(entry)) continue;
    const key = entry.localApiKey === shared ? sharedKey : entry.localApiKey;
    try {
      const reference = key ? await saveSecret(localModelKeyName(entry.id), key) : "";
      carried[entry.id] = reference;
      if (reference) entry.localApiKey = reference;
      else delete entry.localApiKey;
      changed = true;
    } catch (failure) {
      console.warn("[ProviderKeys] Could not give a local model its own key entry:", failureText(failure));
    }
  }
  if (!changed) return models;
  await writeSavedLocalModels(models);
  // The configuration follows the active saved model's new entry.
  const active = getActiveModel();
  if (config && config.localApiKey === shared && active?.category === "local" && active.id in carried) {
    config.localApiKey = carried[active.id];
    await setPersistentSetting(AI_CONFIG_KEY, JSON.stringify(config));
  }
  const stillNamed = config?.localApiKey === shared || models.some((entry) => entry.localApiKey === shared);
  if (!stillNamed) await saveSecret(SHARED_LOCAL_KEY, "");
  return models;
}

/**
 * Stores the key a saved local model is to be sent (empty keeps none) under
 * that model's own entry, and answers the reference to keep.
 */
export async function saveLocalModelKey(id: string, key: string): Promise<string> {
  return saveSecret(localModelKeyName(id), key);
}

/** Removes the stored key a reference names, and the reference wherever a saved local model keeps it. */
export async function removeLocalKey(reference: unknown): Promise<void> {
  if (!isKeyReference(reference)) return;
  await saveSecret(reference.slice(KEY_REFERENCE_PREFIX.length), "");
  const models = getSavedLocalModels();
  if (!models.some((entry) => entry.localApiKey === reference)) return;
  for (const entry of models) if (entry.localApiKey === reference) delete entry.localApiKey;
  await writeSavedLocalModels(models);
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
