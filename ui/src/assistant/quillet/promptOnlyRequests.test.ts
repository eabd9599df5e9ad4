// The code map's and the component preview's requests reach the chat model as
// one message, the prompt; the inline assistant keeps its system prompt.
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { startFakeModelServer, type FakeModelServer } from "../models/fakeModelServer.mjs";
import { AI_CONFIG_KEY, FEATURE_SETTINGS_KEY } from "../models/catalog";
import { loadSecrets, setSecretBackend, shellSecretBackend } from "../models/secretStore";
import { askChatModel } from "../../editor/codeMap/codeMapAI";
import { provideInlineModel } from "../../editor/inline/inlineModel";
import { lendInlineModel } from "../../testing/inlineModelLoan";
import type { FakeShell } from "../../testing/fakeShell";
import { shellAnsweringHttp } from "../../testing/nodeHttp";
import { clearSettings, setSettings } from "../../testing/settings";
import { askChat, askInline } from "./inlineClient";

let server: FakeModelServer;
let shell: FakeShell;

beforeEach(async () => {
  server = await startFakeModelServer(() => ({
    status: 200,
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ choices: [{ message: { role: "assistant", content: "the answer" } }] }),
  }));
  shell = shellAnsweringHttp();
  lendInlineModel(askInline, askChat);
});

afterEach(async () => {
  provideInlineModel(null);
  shell.uninstall();
  setSecretBackend(shellSecretBackend);
  await server.close();
  await clearSettings();
});

describe("the editor's one-shot requests", () => {
  it.each([
    ["a local model", { provider: "local", openaiModel: "m", localStreaming: false }],
    [
      "a direct model",
      { provider: "openai", openaiModel: "m", openaiApiKey: "keyring:openai", allowPlainHttpKey: true },
    ],
  ])("send %s the prompt as the only message", async (_name, config) => {
    await setSettings({
      [FEATURE_SETTINGS_KEY]: { developerMode: true, localModels: true },
      [AI_CONFIG_KEY]: { ...config, baseUrl: `${server.base}/v1` },
    });
    setSecretBackend({ read: async () => "sk-test", store: async () => {}, remove: async () => {} });
    await loadSecrets(["keyring:openai"]);
    const signal = new AbortController().signal;
    await expect(askChatModel("Explain this map.", ["/p/a.ts"], signal)).resolves.toContain("the answer");
    await askInline("Rename this.", signal, () => {});
    const sent = server.requests
      .filter((request) => request.url.endsWith("/chat/completions"))
      .map((request) => (request.json as { messages: { role: string; content: unknown }[] }).messages);
    expect(sent).toHaveLength(2);
    expect(sent[0]).toEqual([{ role: "user", content: "Explain this map." }]);
    // The inline assistant's own form starts with its system prompt.
    expect(sent[1]!.map((message) => message.role)).toEqual(["system", "user"]);
  });
});
