import { afterEach, describe, expect, it, vi } from "vitest";

import {
  BYOK_MODELS,
  CLOUD_MODELS,
  type CatalogModel,
  findCatalogModel,
  getActiveModel,
  getResolvedAIConfig,
  getSavedLocalModels,
  localThinkingChoices,
  modelReadiness,
  refreshCloudModelCatalog,
  saveActiveModel,
  saveLocalModel,
} from "./catalog";
import { setSecretBackend, loadSecrets } from "./secretStore";
import { clearSettings, setSettings } from "../../testing/settings";

afterEach(async () => {
  await clearSettings();
  CLOUD_MODELS.splice(0);
});

const cloudEntry = (overrides: Partial<CatalogModel> = {}): CatalogModel => ({
  id: "cloud-x",
  provider: "openai",
  label: "X",
  model: "openai/x",
  description: "",
  badge: "",
  badgeColor: "blue",
  category: "cloud",
  reasoning: { supportedEfforts: ["low", "medium", "high"], defaultEffort: "medium", defaultEnabled: true },
  ...overrides,
});

describe("resolved configuration", () => {
  it("is the mock provider in text mode with nothing configured", () => {
    const resolved = getResolvedAIConfig();
    expect(resolved).toMatchObject({
      provider: "mock",
      model: "mock",
      toolMode: "text",
      operatingMode: "ask",
      apiKey: "",
    });
  });

  it.each([
    [12000, 70000],
    [32000, 32000],
    [undefined, 70000],
    [40000.7, 40000],
  ])("local context window %s resolves to %s", async (given, expected) => {
    await setSettings({ "tovrane-ai-config": { provider: "local", localContextWindowTokens: given } });
    expect(getResolvedAIConfig().contextWindowTokens).toBe(expected);
  });

  it.each([
    [12, 8],
    [-1, 0],
    [undefined, 4],
  ])("local protocol repairs %s clamp to %s for a local entry", async (given, expected) => {
    await setSettings({ "tovrane-ai-config": { provider: "local", localMaxProtocolRepairs: given } });
    const entry: CatalogModel = {
      ...cloudEntry(),
      id: "local-1",
      provider: "local",
      category: "local",
      model: "m",
      reasoning: undefined,
    };
    expect(getResolvedAIConfig(entry).maxProtocolRepairs).toBe(expected);
  });

  it("takes the per-model effort over the by-model map over the global effort", async () => {
    CLOUD_MODELS.push(cloudEntry());
    const entry = cloudEntry();
    await setSettings({
      "tovrane-ai-config": { reasoningEffort: "low", reasoningEffortsByModel: { "cloud-x": "high" } },
    });
    expect(getResolvedAIConfig(entry).reasoningEffort).toBe("high");
    await setSettings({ "tovrane-model-reasoning-efforts-v1": { "cloud:openai:cloud-x": "medium", other: "bogus" } });
    expect(getResolvedAIConfig(entry).reasoningEffort).toBe("medium");
    await setSettings({ "tovrane-ai-config": {}, "tovrane-model-reasoning-efforts-v1": {} });
    expect(getResolvedAIConfig(entry).reasoningEffort).toBe("medium"); // the entry's default, on by default
  });

  it("falls back to the configured provider when a cloud entry is not in the cloud list", async () => {
    await setSettings({ "tovrane-ai-config": { provider: "anthropic", anthropicModel: "claude-x" } });
    expect(getResolvedAIConfig(cloudEntry())).toMatchObject({
      provider: "anthropic",
      model: "claude-x",
      toolMode: "native",
    });
  });

  it("ignores an unreadable configuration and logs it", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await setSettings({ "tovrane-ai-config": "{not json" });
    expect(getResolvedAIConfig().provider).toBe("mock");
    expect(warn).toHaveBeenCalled();
  });

  it("reads provider keys from the keyring by reference and never from a plain field", async () => {
    const store = new Map([["openai", "sk-test-secret"]]);
    setSecretBackend({ read: async (name) => store.get(name) ?? null, store: async () => {}, remove: async () => {} });
    await setSettings({ "tovrane-ai-config": { provider: "openai", openaiApiKey: "keyring:openai" } });
    await loadSecrets(["keyring:openai"]);
    expect(getResolvedAIConfig().apiKey).toBe("sk-test-secret");
    await setSettings({ "tovrane-ai-config": { provider: "openai", openaiApiKey: "sk-plain-text-key" } });
    expect(getResolvedAIConfig().apiKey).toBe("");
  });
});

describe("catalogue", () => {
  it("derives direct-provider entries from the built-in list", () => {
    const sol = BYOK_MODELS.find((entry) => entry.id === "byok-gpt-5-6-sol")!;
    expect(sol).toMatchObject({ model: "gpt-5.6-sol", label: "GPT-5.6 Sol (BYOK)", category: "byok", badge: "BYOK" });
    expect(sol.reasoning?.mandatory).toBe(true);
    const fable = BYOK_MODELS.find((entry) => entry.id === "byok-claude-fable-5")!;
    expect(fable.reasoning).toMatchObject({ defaultEffort: "high", mandatory: true });
    const sonnet = BYOK_MODELS.find((entry) => entry.id === "byok-claude-sonnet-5")!;
    expect(sonnet.reasoning?.mandatory).toBe(false);
    const flash = BYOK_MODELS.find((entry) => entry.id === "byok-gemini-3-6-flash")!;
    expect(flash.reasoning?.supportedEfforts).toEqual(["low", "high"]);
    expect(BYOK_MODELS.some((entry) => entry.provider === "qwen")).toBe(false);
  });

  it("finds the first match with reasoning across the lists in order", () => {
    CLOUD_MODELS.push({
      ...cloudEntry({ id: "cloud-gpt-5-6-sol", model: "openai/gpt-5.6-sol" }),
      reasoning: undefined,
    });
    expect(findCatalogModel({ id: "cloud-gpt-5-6-sol" })?.reasoning?.defaultEffort).toBe("medium");
    expect(findCatalogModel({ category: "byok", model: "claude-opus-5" })?.id).toBe("byok-claude-opus-5");
  });

  it("keeps a picked local model and the configuration it wrote across a reload", async () => {
    const changes: unknown[] = [];
    const listener = (event: Event) => changes.push((event as CustomEvent).detail);
    window.addEventListener("tovrane-ai-config-changed", listener);
    const local: CatalogModel = {
      id: "local-7",
      provider: "local",
      label: "Q",
      model: "qwen",
      description: "",
      badge: "",
      badgeColor: "blue",
      category: "local",
      baseUrl: "http://127.0.0.1:9999/v1",
    };
    await saveActiveModel(local);
    window.removeEventListener("tovrane-ai-config-changed", listener);
    expect(getActiveModel()?.id).toBe("local-7");
    const resolved = getResolvedAIConfig();
    expect(resolved).toMatchObject({
      provider: "local",
      model: "qwen",
      baseUrl: "http://127.0.0.1:9999/v1",
      apiKey: "lm-studio",
      localStreaming: true,
      toolMode: "hybrid",
    });
    expect(changes[0]).toMatchObject({ provider: "local", openaiModel: "qwen", localThinking: "auto" });
  });

  it("updates a saved local model with the same model and address instead of adding one", async () => {
    const first = await saveLocalModel({ model: "m", baseUrl: "http://localhost:1234/v1", name: "one" });
    const second = await saveLocalModel({ model: "m", baseUrl: "http://localhost:1234/v1", name: "two" });
    expect(second.id).toBe(first.id);
    expect(getSavedLocalModels()).toEqual([expect.objectContaining({ id: first.id, name: "two" })]);
  });

  it("offers local thinking choices from what the server announced", () => {
    expect(localThinkingChoices("auto", undefined).map((choice) => choice.value)).toEqual([
      "auto",
      "off",
      "low",
      "medium",
      "high",
    ]);
    expect(localThinkingChoices("auto", [])).toEqual([]);
    expect(localThinkingChoices("auto", ["off", "high"]).map((choice) => choice.value)).toEqual([
      "auto",
      "off",
      "high",
    ]);
    expect(localThinkingChoices("auto", ["on"]).map((choice) => choice.label)).toEqual(["Default", "On"]);
  });

  it("says a model is ready only when its source is usable", async () => {
    expect(modelReadiness(null)).toBe("none");
    await setSettings({
      "tovrane-feature-settings-v2": { developerMode: true, localModels: true },
      "tovrane-ai-config": { provider: "local", openaiModel: "m", baseUrl: "http://localhost:1234/v1" },
    });
    expect(modelReadiness(null)).toBe("ready");
    expect(modelReadiness(cloudEntry())).toBe("choose");
  });

  it("loads the cloud list, marks glm-5 native and hides entries not enabled by default", async () => {
    window.localStorage.setItem("tovrane_jwt_token", "token-1");
    await setSettings({ "tovrane-cloud-base-url": "https://cloud.test" });
    const fetcher = vi.spyOn(globalThis, "fetch").mockResolvedValue(
      new Response(
        JSON.stringify({
          models: [
            { id: "cloud-glm", model: "z-ai/glm-5", toolMode: "hybrid", maxProtocolRepairs: 12, defaultEnabled: true },
            { id: "cloud-q", model: "qwen/q", toolMode: "hybrid", protocolMode: "weird" },
          ],
          providers: ["glm"],
        }),
        { status: 200 },
      ),
    );
    expect(await refreshCloudModelCatalog()).toBe(true);
    expect(fetcher.mock.calls[0]![0]).toBe("https://cloud.test/api/ai/models");
    expect(CLOUD_MODELS.map((entry) => [entry.toolMode, entry.protocolMode, entry.maxProtocolRepairs])).toEqual([
      ["native", "auto", 8],
      ["hybrid", "auto", 4],
    ]);
    expect(JSON.parse(window.localStorage.getItem("tovrane-model-picker-preferences")!).hiddenModelIds).toEqual([
      "cloud-q",
    ]);
  });

  it("answers false without a cloud address, never calling out", async () => {
    window.localStorage.setItem("tovrane_jwt_token", "token-1");
    const fetcher = vi.spyOn(globalThis, "fetch");
    expect(await refreshCloudModelCatalog()).toBe(false);
    expect(fetcher).not.toHaveBeenCalled();
  });
});
