import { afterEach, describe, expect, it } from "vitest";

import { getAIConfig, getResolvedAIConfig, getSavedLocalModels, savedLocalModelToOption } from "./catalog";
import { initializeProviderKeys, setProviderKey, WEB_SEARCH_CONFIG_KEY } from "./providerKeys";
import { setSecretBackend } from "./secretStore";
import { clearSettings, setSettings } from "../../testing/settings";

afterEach(clearSettings);

function memoryKeyring() {
  const stored = new Map<string, string>();
  setSecretBackend({
    read: async (name) => stored.get(name) ?? null,
    store: async (name, secret) => {
      stored.set(name, secret);
    },
    remove: async (name) => {
      stored.delete(name);
    },
  });
  return stored;
}

describe("provider keys", () => {
  it("moves keys kept in the clear into the keyring and leaves references", async () => {
    const keyring = memoryKeyring();
    await setSettings({
      "tovrane-ai-config": {
        provider: "anthropic",
        anthropicApiKey: "sk-ant-plain",
        localApiKey: "lm-studio",
        openaiApiKey: "",
      },
    });
    await initializeProviderKeys();
    expect(keyring.get("anthropic")).toBe("sk-ant-plain");
    expect(getAIConfig()).toMatchObject({
      anthropicApiKey: "keyring:anthropic",
      localApiKey: "lm-studio",
      openaiApiKey: "",
    });
    expect(window.localStorage.getItem("tovrane-ai-config")).not.toContain("sk-ant-plain");
    expect(getResolvedAIConfig().apiKey).toBe("sk-ant-plain");
  });

  it("keeps a plain key where it is when the keyring refuses it", async () => {
    setSecretBackend({
      read: async () => null,
      store: async () => Promise.reject(new Error("locked")),
      remove: async () => {},
    });
    await setSettings({ "tovrane-ai-config": { provider: "gemini", geminiApiKey: "AIza-plain" } });
    await initializeProviderKeys();
    expect(getAIConfig()?.geminiApiKey).toBe("AIza-plain");
  });

  it("sets and clears a key through the keyring only", async () => {
    const keyring = memoryKeyring();
    await setSettings({ "tovrane-ai-config": { provider: "openai" } });
    await setProviderKey("openaiApiKey", "  sk-new-key  ");
    expect(keyring.get("openai")).toBe("sk-new-key");
    expect(getAIConfig()?.openaiApiKey).toBe("keyring:openai");
    expect(getResolvedAIConfig().apiKey).toBe("sk-new-key");
    await setProviderKey("openaiApiKey", "");
    expect(keyring.has("openai")).toBe(false);
    expect(getResolvedAIConfig().apiKey).toBe("");
  });

  it("gives each saved local model its own entry once, carrying the shared key over", async () => {
    const keyring = memoryKeyring();
    keyring.set("local", "shared-key");
    const models = [
      { id: "local-1", model: "a", baseUrl: "http://127.0.0.1:1/v1", localApiKey: "keyring:local" },
      { id: "local-2", model: "b", baseUrl: "http://127.0.0.1:2/v1", localApiKey: "keyring:local" },
      { id: "local-3", model: "c", baseUrl: "http://127.0.0.1:3/v1", localApiKey: "clear-key-c" },
      { id: "local-4", model: "d", baseUrl: "http://127.0.0.1:4/v1", localApiKey: "lm-studio" },
    ];
    await setSettings({
      "tovrane-saved-local-models": models,
      "tovrane-active-model": { ...models[1], category: "local", provider: "local", label: "b" },
      "tovrane-ai-config": { provider: "local", localApiKey: "keyring:local" },
    });
    await initializeProviderKeys();
    expect(Object.fromEntries(keyring)).toEqual({
      "local-model.local-1": "shared-key",
      "local-model.local-2": "shared-key",
      "local-model.local-3": "clear-key-c",
    });
    const saved = getSavedLocalModels();
    expect(saved.map((entry) => entry.localApiKey)).toEqual([
      "keyring:local-model.local-1",
      "keyring:local-model.local-2",
      "keyring:local-model.local-3",
      "lm-studio",
    ]);
    expect(getAIConfig()?.localApiKey).toBe("keyring:local-model.local-2");
    expect(window.localStorage.getItem("tovrane-saved-local-models")).not.toContain("clear-key-c");
    expect(saved.map((entry) => getResolvedAIConfig(savedLocalModelToOption(entry)).apiKey)).toEqual([
      "shared-key",
      "shared-key",
      "clear-key-c",
      "lm-studio",
    ]);

    // Once: a second start finds nothing left to carry.
    keyring.set("local-model.local-1", "changed-later");
    await initializeProviderKeys();
    expect(keyring.get("local-model.local-1")).toBe("changed-later");
    expect(keyring.has("local")).toBe(false);
  });

  it("moves a key kept in the clear in the web search settings into the keyring", async () => {
    const keyring = memoryKeyring();
    await setSettings({ [WEB_SEARCH_CONFIG_KEY]: { provider: "exa", exaApiKey: "exa-plain", tavilyApiKey: "" } });
    await initializeProviderKeys();
    expect(keyring.get("exa")).toBe("exa-plain");
    const stored = window.localStorage.getItem(WEB_SEARCH_CONFIG_KEY)!;
    expect(JSON.parse(stored)).toEqual({ provider: "exa", exaApiKey: "keyring:exa", tavilyApiKey: "" });
  });
});
