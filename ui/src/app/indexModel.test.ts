import { describe, expect, it } from "vitest";
import { createAIService } from "../assistant/models/factory";
import type { ResolvedAIConfig } from "../assistant/models/catalog";
import { testModelConfig } from "../assistant/models/testModelConfig.mjs";
import { OpenAIService } from "../assistant/models/providerClients";
import { loadSecrets, setSecretBackend } from "../assistant/models/secretStore";
import { clearSettings, setSettings } from "../testing/settings";
import { embeddingClientOf, followActiveModel } from "./indexModel";

describe("the project index's model client", () => {
  it.each([
    ["openai with a key", { provider: "openai", apiKey: "k", model: "gpt" }, true],
    ["grok with a key", { provider: "grok", apiKey: "k", model: "grok" }, true],
    ["gemini with a key", { provider: "gemini", apiKey: "k", model: "gemini" }, true],
    ["openai without a key", { provider: "openai", apiKey: "", model: "gpt" }, false],
    ["anthropic", { provider: "anthropic", apiKey: "k", model: "claude" }, false],
    ["the cloud", { provider: "cloud", model: "m" }, false],
    ["a local engine", { provider: "local", baseUrl: "http://127.0.0.1:1234/v1" }, false],
    ["the mock", { provider: "mock", model: "mock" }, false],
  ])("%s: embeds = %s", (_, overrides, embeds) => {
    const client = createAIService(testModelConfig(overrides) as unknown as ResolvedAIConfig);
    expect(embeddingClientOf(client) === client).toBe(embeds);
  });

  it("follows the configuration: keyword-only for the mock, the client once an embedding provider is set", async () => {
    const given: unknown[] = [];
    const stop = followActiveModel({ setAIService: (client) => given.push(client) });
    setSecretBackend({ read: async () => "sk-test", store: async () => {}, remove: async () => {} });
    await loadSecrets(["keyring:openai"]);
    await setSettings({ "tovrane-ai-config": { provider: "openai", openaiApiKey: "keyring:openai" } });
    window.dispatchEvent(new CustomEvent("tovrane-ai-config-changed", { detail: {} }));
    stop();
    await clearSettings();
    window.dispatchEvent(new CustomEvent("tovrane-model-changed", { detail: {} }));
    expect(given).toHaveLength(2);
    expect(given[0]).toBeNull();
    expect(given[1]).toBeInstanceOf(OpenAIService);
  });
});
