import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { getPersistentSetting, removePersistentSetting } from "../../frame/settings";
import type { FakeShell } from "../../testing/fakeShell";
import { shellAnsweringHttp } from "../../testing/nodeHttp";
import {
  ACTIVE_MODEL_KEY,
  AGENT_BUDGET_KEY,
  AI_CONFIG_KEY,
  CLOUD_MODELS,
  type CatalogModel,
  getAIConfig,
  getResolvedAIConfig,
  getSavedLocalModels,
  PICKER_PREFERENCES_KEY,
  SAVED_LOCAL_MODELS_KEY,
  savedLocalModelToOption,
} from "../models/catalog";
import {
  startFakeModelServer,
  type FakeModelServer,
  type RecordedRequest,
  type ScriptedReply,
} from "../models/fakeModelServer.mjs";
import { THINKING_REJECTED_KEY } from "../models/localClient";
import { setSecretBackend } from "../models/secretStore";
import { setSettings } from "../../testing/settings";
import { CREDENTIAL_ACCESS_EVENT, CREDENTIAL_ACCESS_KEY } from "./credentialAccess";
import { CHANGES_CARD_DEV_KEY, CHANGES_CARD_VIBE_KEY, CHAT_TITLES_KEY } from "./aiSwitches";
import { ChatPage } from "./ChatPage";
import { COMPACTION_SETTINGS_KEY } from "../context/contextBudget";
import { LocalEnginePage } from "./LocalEnginePage";
import {
  applyPreset,
  contextSizeLabel,
  discoveredModelLabel,
  discoverLocalModels,
  type HttpGet,
  localFormProblem,
  presetOf,
} from "./localEngine";
import { ModelsPage } from "./ModelsPage";
import { PermissionsPage } from "./PermissionsPage";
import { SearchKeysPage } from "./SearchKeysPage";

const TOUCHED = [
  COMPACTION_SETTINGS_KEY,
  AI_CONFIG_KEY,
  ACTIVE_MODEL_KEY,
  SAVED_LOCAL_MODELS_KEY,
  PICKER_PREFERENCES_KEY,
  AGENT_BUDGET_KEY,
  THINKING_REJECTED_KEY,
  CREDENTIAL_ACCESS_KEY,
  CHAT_TITLES_KEY,
  CHANGES_CARD_VIBE_KEY,
  CHANGES_CARD_DEV_KEY,
  "tovrane-chat-saved-messages-enabled",
];

let server: FakeModelServer | null = null;
let shell: FakeShell | null = null;
let keyring: Map<string, string>;

beforeEach(() => {
  keyring = new Map();
  setSecretBackend({
    read: async (name) => keyring.get(name) ?? null,
    store: async (name, secret) => void keyring.set(name, secret),
    remove: async (name) => void keyring.delete(name),
  });
});

afterEach(async () => {
  cleanup();
  shell?.uninstall();
  shell = null;
  await server?.close();
  server = null;
  for (const key of TOUCHED) await removePersistentSetting(key);
  CLOUD_MODELS.splice(0);
  localStorage.clear();
});

const nodeGet: HttpGet = async (url, headers) => {
  const response = await fetch(url, { headers });
  return { status: response.status, body: await response.text() };
};

const json = (status: number, body: unknown): ScriptedReply => ({
  status,
  headers: { "Content-Type": "application/json" },
  body: JSON.stringify(body),
});

const LM_STUDIO_LIST = {
  models: [
    {
      type: "llm",
      key: "qwen3-coder",
      display_name: "Qwen3 Coder",
      loaded_instances: [{ id: "a" }],
      max_context_length: 262144,
      capabilities: {
        vision: true,
        trained_for_tool_use: true,
        reasoning: { allowed_options: ["off", "on"], default: "on" },
      },
    },
    { type: "embedding", key: "nomic-embed" },
    { type: "llm", key: "gemma-small", loaded_instances: [], max_context_length: 1_500_000 },
  ],
};

/** A server answering the LM Studio list, or only the OpenAI-style list (Ollama). */
function serverReply(kind: "lm-studio" | "ollama") {
  return (request: RecordedRequest): ScriptedReply => {
    if (request.url === "/api/v1/models")
      return kind === "lm-studio" ? json(200, LM_STUDIO_LIST) : json(404, { error: "not found" });
    if (request.url === "/v1/models")
      return json(200, { object: "list", data: [{ id: "llama3.2:3b" }, { name: "qwen2.5-coder:7b" }, { nothing: 1 }] });
    if (request.url === "/v1/chat/completions")
      return json(200, {
        choices: [{ message: { role: "assistant", content: "Hello there, I am a local model answering the test." } }],
      });
    return json(404, {});
  };
}

describe("local server rules", () => {
  it.each([
    ["lm-studio", "http://10.0.0.5:8080/v1", "lm-studio"],
    ["auto", "", "lm-studio"],
    ["auto", "http://localhost:1234/v1", "lm-studio"],
    ["mlx-lm", "http://localhost:1234/v1", "other"],
    ["auto", "http://localhost:11434/v1", "ollama"],
    ["auto", "http://gpu-box:8000/v1", "other"],
  ])("runtime %s at %j is the %s preset", (runtime, address, preset) => {
    expect(presetOf(runtime, address)).toBe(preset);
  });

  it.each([
    [
      { runtime: "lm-studio", baseUrl: "http://localhost:1234/v1" },
      "ollama",
      { runtime: "auto", baseUrl: "http://localhost:11434/v1" },
    ],
    [
      { runtime: "auto", baseUrl: "http://localhost:11434/v1" },
      "lm-studio",
      { runtime: "lm-studio", baseUrl: "http://localhost:1234/v1" },
    ],
    [
      { runtime: "auto", baseUrl: "http://gpu-box:8000/v1" },
      "ollama",
      { runtime: "auto", baseUrl: "http://gpu-box:8000/v1" },
    ],
    [{ runtime: "mlx-lm", baseUrl: "http://localhost:1234/v1" }, "other", { runtime: "mlx-lm", baseUrl: "" }],
    [{ runtime: "mlx-lm", baseUrl: "" }, "lm-studio", { runtime: "lm-studio", baseUrl: "http://localhost:1234/v1" }],
  ] as const)("from %j, choosing %s gives %j", (current, preset, expected) => {
    expect(applyPreset(current, preset)).toEqual(expected);
  });

  it.each([
    [{ model: " ", maxOutputTokens: "", contextWindow: "", repairs: 4 }, "Enter a model name first."],
    [
      { model: "m", maxOutputTokens: "0", contextWindow: "", repairs: 4 },
      "The longest reply must be a whole number of tokens above 0.",
    ],
    [
      { model: "m", maxOutputTokens: "", contextWindow: "12000", repairs: 4 },
      "Memory must be a whole number of at least 16,000 tokens.",
    ],
    [{ model: "m", maxOutputTokens: "", contextWindow: "", repairs: 9 }, "Repairs must be between 0 and 8."],
    [{ model: "m", maxOutputTokens: "4096", contextWindow: "16000", repairs: 0 }, null],
    [
      {
        model: "m",
        baseUrl: "http://localhost:8080\\@other.host:9/v1",
        maxOutputTokens: "",
        contextWindow: "",
        repairs: 4,
      },
      'The model server address "http://localhost:8080\\@other.host:9/v1" cannot be used. Enter it in full, such as http://localhost:1234/v1, with no backslash, space or "@" before the path. Change it in AI Settings.',
    ],
    [
      { model: "m", baseUrl: "localhost:1234", maxOutputTokens: "", contextWindow: "", repairs: 4 },
      expect.stringContaining("cannot be used"),
    ],
  ])("the form %j has the problem %j", (form, problem) => {
    expect(localFormProblem({ name: "", baseUrl: "", ...form })).toEqual(problem);
  });

  it("reads the LM Studio list, falls back to the OpenAI-style list, and names a failed status", async () => {
    server = await startFakeModelServer(serverReply("lm-studio"));
    const found = await discoverLocalModels(`${server.base}/v1/`, "secret-key", nodeGet);
    expect(found.server).toBe("lm-studio");
    expect(found.models.map(discoveredModelLabel)).toEqual([
      "Qwen3 Coder · Loaded · Thinks · Sees images · 262K",
      "gemma-small · Not loaded · 1.5M",
    ]);
    expect(found.models[0]).toMatchObject({
      id: "qwen3-coder",
      tools: true,
      thinkingOptions: ["off", "on"],
      thinkingDefault: "on",
    });
    expect(server.requests[0]!.headers.authorization).toBe("Bearer secret-key");
    await server.close();

    server = await startFakeModelServer(serverReply("ollama"));
    const ollama = await discoverLocalModels(`${server.base}/v1`, "lm-studio", nodeGet);
    expect(ollama).toEqual({
      server: "openai-compatible",
      models: [
        { id: "llama3.2:3b", label: "llama3.2:3b", loaded: true },
        { id: "qwen2.5-coder:7b", label: "qwen2.5-coder:7b", loaded: true },
      ],
    });
    expect(server.requests.map((request) => request.url)).toEqual(["/api/v1/models", "/v1/models"]);
    expect(server.requests[0]!.headers.authorization).toBeUndefined();
    await server.close();

    server = await startFakeModelServer(() => json(503, {}));
    await expect(discoverLocalModels(server.base, "", nodeGet)).rejects.toThrow(
      `The server answered 503 for ${server.base}/v1/models`,
    );
    expect(contextSizeLabel(32768)).toBe("33K");
  });

  it("sends the key over plain http only to servers on this machine or network", async () => {
    const sent: Record<string, string>[] = [];
    const recording: HttpGet = async (_url, headers) => {
      sent.push(headers);
      return { status: 200, body: '{"data":[]}' };
    };
    for (const [address, carries] of [
      ["http://203.0.113.9:8000/v1", false],
      ["https://gpu.example.com/v1", true],
      ["http://192.168.1.20:1234/v1", true],
    ] as const) {
      sent.length = 0;
      await discoverLocalModels(address, "sk-remote", recording);
      expect(sent.map((headers) => headers.Authorization)).toEqual(
        sent.map(() => (carries ? "Bearer sk-remote" : undefined)),
      );
    }
  });
});

describe("Local Engine page", () => {
  it("choosing Ollama lists the server's models; saving stores the model, makes it active and keeps the key in the keyring", async () => {
    server = await startFakeModelServer(serverReply("ollama"));
    shell = shellAnsweringHttp();
    // A custom address is kept when a preset is chosen; the fake server stands in for Ollama here.
    await setSettings({ [AI_CONFIG_KEY]: { provider: "mock", baseUrl: `${server.base}/v1`, operatingMode: "auto" } });
    render(<LocalEnginePage />);
    fireEvent.click(screen.getByRole("radio", { name: "Ollama" }));
    const list = await screen.findByRole("radiogroup", { name: "Models on the server" }, { timeout: 10000 });
    expect(screen.getByRole("radio", { name: "Ollama" }).getAttribute("aria-checked")).toBe("true");
    expect(screen.getByLabelText("Address")).toHaveProperty("value", `${server.base}/v1`);

    fireEvent.click(screen.getByRole("button", { name: "Save and use this model" }));
    expect(screen.getByRole("alert").textContent).toBe("Enter a model name first.");
    expect(getSavedLocalModels()).toEqual([]);

    fireEvent.click(within(list).getByLabelText("qwen2.5-coder:7b · Loaded"));
    fireEvent.click(screen.getByText("More settings"));
    fireEvent.change(screen.getByLabelText("API key"), { target: { value: "sk-local-123" } });
    fireEvent.change(screen.getByLabelText("Memory (context window)"), { target: { value: "32000" } });
    fireEvent.change(screen.getByLabelText("Tool mode"), { target: { value: "native" } });
    fireEvent.change(screen.getByLabelText("Repairs"), { target: { value: "2" } });
    fireEvent.click(screen.getByRole("button", { name: "Save and use this model" }));
    await screen.findByText("qwen2.5-coder:7b was saved and is now active.");

    const config = getAIConfig()!;
    expect(config).toMatchObject({
      provider: "local",
      openaiModel: "qwen2.5-coder:7b",
      baseUrl: `${server.base}/v1`,
      localRuntime: "auto",
      localApiKey: `keyring:local-model.${getSavedLocalModels()[0]!.id}`,
      localContextWindowTokens: 32000,
      localToolMode: "native",
      localMaxProtocolRepairs: 2,
      operatingMode: "auto",
    });
    expect(getPersistentSetting(AI_CONFIG_KEY)).not.toContain("sk-local-123");
    expect(getPersistentSetting(SAVED_LOCAL_MODELS_KEY)).not.toContain("sk-local-123");
    expect([...keyring]).toEqual([[`local-model.${getSavedLocalModels()[0]!.id}`, "sk-local-123"]]);
    expect(getSavedLocalModels()).toHaveLength(1);
    const resolved = getResolvedAIConfig();
    expect(resolved).toMatchObject({
      provider: "local",
      model: "qwen2.5-coder:7b",
      apiKey: "sk-local-123",
      contextWindowTokens: 32000,
    });

    fireEvent.click(screen.getByRole("button", { name: "Test" }));
    expect((await screen.findByText(/^It works\./, undefined, { timeout: 10000 })).textContent).toBe(
      "It works. Reply: “Hello there, I am a local model answering the test....”",
    );
    const chat = server.requests.find((request) => request.url === "/v1/chat/completions")!;
    expect(JSON.stringify(chat.json)).toContain("Hello! This is a test message.");
    expect(chat.headers.authorization).toBe("Bearer sk-local-123");
  });

  it("keeps each saved model's key apart: saving a second key leaves the first model's key in place", async () => {
    server = await startFakeModelServer(serverReply("ollama"));
    shell = shellAnsweringHttp();
    await setSettings({ [AI_CONFIG_KEY]: { provider: "mock", baseUrl: `${server.base}/v1` } });
    render(<LocalEnginePage />);
    fireEvent.click(screen.getByRole("radio", { name: "Ollama" }));
    const list = await screen.findByRole("radiogroup", { name: "Models on the server" }, { timeout: 10000 });
    fireEvent.click(screen.getByText("More settings"));
    for (const [model, key] of [
      ["llama3.2:3b", "key-of-a"],
      ["qwen2.5-coder:7b", "key-of-b"],
    ] as const) {
      fireEvent.click(within(list).getByLabelText(new RegExp(`^${model.replace(".", "\\.")}`)));
      fireEvent.change(screen.getByLabelText("API key"), { target: { value: key } });
      fireEvent.click(screen.getByRole("button", { name: "Save and use this model" }));
      await screen.findByText(`${model} was saved and is now active.`);
    }
    const saved = getSavedLocalModels();
    expect(saved.map((entry) => entry.model)).toEqual(["llama3.2:3b", "qwen2.5-coder:7b"]);
    expect(new Set(saved.map((entry) => entry.localApiKey)).size).toBe(2);
    const keyOf = (entry: (typeof saved)[number]) => getResolvedAIConfig(savedLocalModelToOption(entry)).apiKey;
    expect(saved.map(keyOf)).toEqual(["key-of-a", "key-of-b"]);
    expect(getResolvedAIConfig().apiKey).toBe("key-of-b");

    // Using the first model again sends its own key.
    fireEvent.click(screen.getByRole("button", { name: "Use llama3.2:3b" }));
    await screen.findByText("llama3.2:3b is now active.");
    expect(getResolvedAIConfig()).toMatchObject({ model: "llama3.2:3b", apiKey: "key-of-a" });
  });

  it("stays quiet about a server nobody asked for yet, and tests the typed address before a model is picked", async () => {
    shell = shellAnsweringHttp();
    await setSettings({ [AI_CONFIG_KEY]: { provider: "mock", baseUrl: "http://127.0.0.1:9/v1" } });
    render(<LocalEnginePage />);
    // The look on opening ends without an answer: no error is shown for it.
    await screen.findByRole("button", { name: "Find models" }, { timeout: 10000 });
    expect(screen.queryByText(/Couldn't reach/)).toBeNull();

    server = await startFakeModelServer(serverReply("ollama"));
    fireEvent.change(screen.getByLabelText("Address"), { target: { value: `${server.base}/v1` } });
    fireEvent.click(screen.getByRole("button", { name: "Test" }));
    await screen.findByText(/^It works\./, undefined, { timeout: 10000 });
    expect(screen.queryByText("Mock service is always available")).toBeNull();
    const chat = server.requests.find((request) => request.url === "/v1/chat/completions")!;
    expect(JSON.stringify(chat.json)).toContain("Hello! This is a test message.");
  });

  it("takes the thinking options and image flag of an LM Studio model, and says when the server is out of reach", async () => {
    server = await startFakeModelServer(serverReply("lm-studio"));
    shell = shellAnsweringHttp();
    await setSettings({
      [AI_CONFIG_KEY]: {
        provider: "local",
        baseUrl: `${server.base}/v1`,
        localRuntime: "lm-studio",
        localThinking: "high",
      },
    });
    render(<LocalEnginePage />);
    fireEvent.click(await screen.findByLabelText(/^Qwen3 Coder/, undefined, { timeout: 10000 }));
    const thinking = screen.getByLabelText("Thinking") as HTMLSelectElement;
    expect([...thinking.options].map((option) => option.value)).toEqual(["auto", "off", "medium"]);
    expect(thinking.value).toBe("auto");
    expect(screen.getByRole("switch", { name: "Images" }).getAttribute("aria-checked")).toBe("true");

    const closed = server.base;
    await server.close();
    server = null;
    fireEvent.change(screen.getByLabelText("Address"), { target: { value: `${closed}/v1` } });
    fireEvent.click(screen.getByRole("button", { name: "Find models" }));
    await screen.findByText(`Couldn't reach ${closed}. Check the app is open and its server is started.`, undefined, {
      timeout: 10000,
    });
  });

  it("refuses an address the shell's client could read as another host, and saves the page's reading", async () => {
    server = await startFakeModelServer(serverReply("ollama"));
    shell = shellAnsweringHttp();
    await setSettings({ [AI_CONFIG_KEY]: { provider: "mock", baseUrl: `${server.base}/v1` } });
    render(<LocalEnginePage />);
    await screen.findByRole("radiogroup", { name: "Models on the server" }, { timeout: 10000 });
    const tricky = `${server.base}\\@other.host:9/v1`;
    const refusal = `The model server address "${tricky}" cannot be used.`;
    fireEvent.change(screen.getByLabelText("Address"), { target: { value: tricky } });
    fireEvent.change(screen.getByLabelText("Model name"), { target: { value: "qwen" } });
    fireEvent.click(screen.getByRole("button", { name: "Find models" }));
    await screen.findByText((text) => text.startsWith(refusal));
    fireEvent.click(screen.getByRole("button", { name: "Test" }));
    await screen.findByText((text) => text.startsWith(`Failed: ${refusal}`));
    fireEvent.click(screen.getByRole("button", { name: "Save and use this model" }));
    expect(screen.getByRole("alert").textContent).toContain(refusal);
    expect(getSavedLocalModels()).toEqual([]);
    const seen = server.requests.length;

    fireEvent.change(screen.getByLabelText("Address"), { target: { value: ` ${server.base.toUpperCase()}/v1// ` } });
    fireEvent.click(screen.getByRole("button", { name: "Save and use this model" }));
    await screen.findByText("qwen was saved and is now active.");
    expect(getAIConfig()).toMatchObject({ provider: "local", baseUrl: `${server.base}/v1` });
    expect(server.requests.slice(0, seen).some((request) => request.url.includes("chat"))).toBe(false);
  });

  it("says when the model refused a thinking setting, and Try again forgets the refusal", async () => {
    const base = "http://127.0.0.1:9/v1";
    await setSettings({
      [AI_CONFIG_KEY]: {
        provider: "local",
        baseUrl: base,
        openaiModel: "qwen",
        localRuntime: "mlx-vlm",
        localThinking: "high",
      },
      [THINKING_REJECTED_KEY]: { "http://127.0.0.1:9|qwen|high": Date.now() },
    });
    render(<LocalEnginePage />);
    expect(screen.getByText(/did not accept that thinking setting/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(screen.queryByText(/did not accept that thinking setting/)).toBeNull());
    expect(JSON.parse(getPersistentSetting(THINKING_REJECTED_KEY)!)).toEqual({});
  });
});

describe("switch pages", () => {
  it("Permissions saves the mode, each capability, credential access and the budget at once", async () => {
    await setSettings({ [AI_CONFIG_KEY]: { provider: "local", openaiModel: "m" } });
    render(<PermissionsPage />);
    const config = () => getAIConfig()!;
    fireEvent.click(screen.getByLabelText(/YOLO/));
    await waitFor(() => expect(config().operatingMode).toBe("yolo"));
    const cases: [string, () => unknown, unknown][] = [
      [
        "File Modification",
        () => config().capabilities,
        { canWriteFiles: false, canDeleteFiles: true, canExecuteCommands: true },
      ],
      [
        "Terminal Execution",
        () => config().capabilities,
        { canWriteFiles: false, canDeleteFiles: true, canExecuteCommands: false },
      ],
      [
        "File Deletion",
        () => config().capabilities,
        { canWriteFiles: false, canDeleteFiles: false, canExecuteCommands: false },
      ],
      ["Credential files", () => getPersistentSetting(CREDENTIAL_ACCESS_KEY), "true"],
      ["Budget Mode", () => JSON.parse(getPersistentSetting(AGENT_BUDGET_KEY)!).enabled, true],
    ];
    const credentialEvents: unknown[] = [];
    const onCredentialChange = (event: Event) => credentialEvents.push((event as CustomEvent).detail);
    window.addEventListener(CREDENTIAL_ACCESS_EVENT, onCredentialChange);
    for (const [name, read, expected] of cases) {
      fireEvent.click(screen.getByRole("switch", { name }));
      await waitFor(() => expect(read()).toEqual(expected));
    }
    window.removeEventListener(CREDENTIAL_ACCESS_EVENT, onCredentialChange);
    // The agent listens for this one event, whichever screen changed the setting.
    expect(credentialEvents).toEqual([true]);
    expect(config().openaiModel).toBe("m");
    expect(getResolvedAIConfig().operatingMode).toBe("yolo");

    fireEvent.click(screen.getByRole("switch", { name: "Cloud Context Budget" }));
    const field = await screen.findByLabelText("Effective context window in tokens");
    const budget = () => JSON.parse(getPersistentSetting(AGENT_BUDGET_KEY)!);
    for (const [typed, stored] of [
      ["450400", 450000],
      ["900000", 500000],
      ["3000", 16000],
    ] as const) {
      fireEvent.change(field, { target: { value: typed } });
      fireEvent.keyDown(field, { key: "Enter" });
      await waitFor(() => expect(budget().cloudContextBudgetTokens).toBe(stored));
    }
    expect(budget()).toMatchObject({ enabled: true, cloudContextBudgetEnabled: true });
    fireEvent.change(screen.getByLabelText("Effective context window"), { target: { value: "120000" } });
    await waitFor(() => expect(budget().cloudContextBudgetTokens).toBe(120000));

    // The compaction points are written where the agent reads them; Automatic removes one.
    const compaction = () => JSON.parse(getPersistentSetting(COMPACTION_SETTINGS_KEY) ?? "{}");
    fireEvent.change(screen.getByLabelText("Cloud models"), { target: { value: "40" } });
    await waitFor(() => expect(compaction()).toEqual({ cloudPercent: 40 }));
    fireEvent.change(screen.getByLabelText("Local models"), { target: { value: "65" } });
    await waitFor(() => expect(compaction()).toEqual({ cloudPercent: 40, localPercent: 65 }));
    fireEvent.change(screen.getByLabelText("Cloud models"), { target: { value: "" } });
    await waitFor(() => expect(compaction()).toEqual({ localPercent: 65 }));
    expect((screen.getByLabelText("Local models") as HTMLSelectElement).value).toBe("65");
  });

  it("Chat stores each switch against its own default", async () => {
    render(<ChatPage />);
    const expected: [string, string, boolean, string][] = [
      ["Chat titles", CHAT_TITLES_KEY, true, "false"],
      ["Saved messages", "tovrane-chat-saved-messages-enabled", false, "true"],
      ["Changed files in the Vibe chat", CHANGES_CARD_VIBE_KEY, true, "false"],
      ["Changed files in the IDE chat", CHANGES_CARD_DEV_KEY, false, "true"],
    ];
    for (const [name, key, startsOn, stored] of expected) {
      const control = screen.getByRole("switch", { name });
      expect(control.getAttribute("aria-checked")).toBe(String(startsOn));
      fireEvent.click(control);
      await waitFor(() => expect(getPersistentSetting(key)).toBe(stored));
    }
  });

  it("Search Keys keeps keys in the keyring, the other provider keys as they were, and checks the result count", async () => {
    await setSettings({
      [AI_CONFIG_KEY]: { provider: "openai", openaiApiKey: "keyring:openai", anthropicApiKey: "keyring:anthropic" },
    });
    render(<SearchKeysPage />);
    fireEvent.change(screen.getByLabelText("Results per search"), { target: { value: "12" } });
    fireEvent.click(screen.getByRole("button", { name: "Save locally on this device" }));
    expect((await screen.findByRole("alert")).textContent).toBe(
      "The number of results must be a whole number from 3 to 10.",
    );

    fireEvent.change(screen.getByLabelText("Exa API key"), { target: { value: "exa-secret" } });
    fireEvent.change(screen.getByLabelText("Results per search"), { target: { value: "8" } });
    fireEvent.change(screen.getByLabelText("Search order"), { target: { value: "tavily" } });
    fireEvent.change(screen.getByLabelText("Exa search type"), { target: { value: "deep" } });
    fireEvent.click(screen.getByRole("button", { name: "Save locally on this device" }));
    await screen.findByText("Saved on this device.");
    expect(getAIConfig()).toEqual({
      provider: "openai",
      openaiApiKey: "keyring:openai",
      anthropicApiKey: "keyring:anthropic",
      exaApiKey: "keyring:exa",
      webSearchProvider: "tavily",
      webSearchMaxResults: 8,
      exaSearchType: "deep",
    });
    expect(keyring.get("exa")).toBe("exa-secret");
    fireEvent.click(screen.getByRole("button", { name: "Remove the Exa API key" }));
    await waitFor(() => expect(getAIConfig()!.exaApiKey).toBe(""));
    expect(keyring.has("exa")).toBe(false);
  });

  it("Models hides cloud models, and hiding the active one switches to the first still shown", async () => {
    const cloud = (id: string): CatalogModel => ({
      id,
      provider: "openai",
      label: id.toUpperCase(),
      model: `openai/${id}`,
      description: `${id} model`,
      badge: "",
      badgeColor: "blue",
      category: "cloud",
    });
    CLOUD_MODELS.push(cloud("alpha"), cloud("beta"), cloud("gamma"));
    await setSettings({
      [ACTIVE_MODEL_KEY]: cloud("alpha"),
      [PICKER_PREFERENCES_KEY]: { style: "detailed", hiddenModelIds: ["beta"] },
    });
    render(<ModelsPage />);
    expect(screen.getByRole("switch", { name: "BETA" }).getAttribute("aria-checked")).toBe("false");
    fireEvent.click(screen.getByRole("switch", { name: "ALPHA" }));
    await screen.findByText("GAMMA is now the active model.");
    expect(JSON.parse(getPersistentSetting(ACTIVE_MODEL_KEY)!).id).toBe("gamma");
    const preferences = () => JSON.parse(getPersistentSetting(PICKER_PREFERENCES_KEY)!);
    expect(preferences().hiddenModelIds).toEqual(["beta", "alpha"]);
    fireEvent.click(screen.getByRole("button", { name: "Show all" }));
    await waitFor(() => expect(preferences().hiddenModelIds).toEqual([]));
    fireEvent.click(screen.getByLabelText(/Compact/));
    await waitFor(() => expect(preferences().style).toBe("compact"));
    act(() => {
      CLOUD_MODELS.splice(0);
      window.dispatchEvent(new CustomEvent("tovrane-cloud-model-catalog-changed"));
    });
    expect(screen.getByText("Sign in to see the cloud models.")).toBeTruthy();
  });
});
