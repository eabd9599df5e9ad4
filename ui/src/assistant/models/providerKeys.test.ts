import { afterEach, describe, expect, it } from "vitest";

import { getAIConfig, getResolvedAIConfig } from "./catalog";
import { initializeProviderKeys, setProviderKey } from "./providerKeys";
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
});
