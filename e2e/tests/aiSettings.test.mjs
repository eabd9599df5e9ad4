// End-to-end: the Local Engine page against the real binary finds a fake
// model server's models, and the chosen model is in the settings file and
// back on the page after a restart of the program.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { offerLocalModels, openAiSettings } from "../lib/aiPages.mjs";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { openInvokePage } from "../lib/invokePage.mjs";
import { until } from "../lib/until.mjs";
import { startFakeModelServer } from "../../ui/src/assistant/models/fakeModelServer.mjs";

const setUp = await startFrameDoor();
const { skip, readSettings } = setUp;

const json = (body, status = 200) => ({
  status,
  headers: { "Content-Type": "application/json" },
  body: JSON.stringify(body),
});

async function waitForSetting(read, test, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = read();
    if (test(value) || Date.now() > deadline) return value;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

describe("AI settings: local engine", () => {
  const suite = frameSuite(setUp);
  let server;
  before(async () => {
    // An Ollama-like server: no LM Studio list, an OpenAI-style one.
    server = await startFakeModelServer((request) =>
      request.url === "/v1/models"
        ? json({ object: "list", data: [{ id: "llama3.2:3b" }, { id: "qwen2.5-coder:7b" }] })
        : json({}, 404),
    );
  });
  after(() => server?.close());

  it(
    "configures the local engine from the fake server's models, and finds it again after a restart",
    { skip },
    async () => {
      let { page, panel, sections } = await openAiSettings(suite, { width: 1280, height: 800 });
      try {
        await offerLocalModels(panel, sections);
        await sections.getByRole("button", { name: "Local Engine" }).click();
        await panel.getByRole("radio", { name: "Other" }).click();
        await panel.getByLabel("Address").fill(`${server.base}/v1`);
        await panel.getByRole("button", { name: "Find models" }).click();
        await panel.getByRole("radio", { name: "qwen2.5-coder:7b · Loaded" }).check();
        assert.equal(await panel.getByLabel("Model name").inputValue(), "qwen2.5-coder:7b");
        await panel.getByRole("button", { name: "Save and use this model" }).click();
        await panel.getByText("qwen2.5-coder:7b was saved and is now active.").waitFor();
        assert.deepEqual(
          server.requests.map((request) => request.url),
          ["/api/v1/models", "/v1/models"],
        );
      } finally {
        await page.close();
      }
      const config = await waitForSetting(
        () => JSON.parse(readSettings()["tovrane-ai-config"] ?? "{}"),
        (value) => value.openaiModel === "qwen2.5-coder:7b",
      );
      assert.equal(config.provider, "local");
      assert.equal(config.baseUrl, `${server.base}/v1`);

      // A new port is a new origin with empty webview storage: only the settings file carries the choice.
      await suite.restart();
      ({ page, panel, sections } = await openAiSettings(suite, { width: 1280, height: 800 }));
      try {
        await sections.getByRole("button", { name: "Local Engine" }).click();
        assert.equal(await panel.getByLabel("Model name").inputValue(), "qwen2.5-coder:7b");
        assert.equal(await panel.getByLabel("Address").inputValue(), `${server.base}/v1`);
        // Discovery runs again when the page opens.
        await panel.getByRole("radio", { name: "llama3.2:3b · Loaded" }).waitFor();
        assert.equal(await panel.getByRole("radio", { name: "qwen2.5-coder:7b · Loaded" }).isChecked(), true);
      } finally {
        await page.close();
      }
    },
  );

  it("sends each saved local model's server its own key", { skip }, async () => {
    const reply = (request) =>
      request.url === "/v1/models"
        ? json({ object: "list", data: [{ id: "model-a" }, { id: "model-b" }] })
        : request.url === "/v1/chat/completions"
          ? json({ choices: [{ message: { role: "assistant", content: "Hello from the server." } }] })
          : json({}, 404);
    const servers = [await startFakeModelServer(reply), await startFakeModelServer(reply)];
    const { page, panel, sections } = await openAiSettings(suite, { width: 1280, height: 800 });
    try {
      await offerLocalModels(panel, sections);
      await sections.getByRole("button", { name: "Local Engine" }).click();
      await panel.getByRole("radio", { name: "Other" }).click();
      await panel.getByText("More settings").click();
      for (const [index, model, key] of [
        [0, "model-a", "key-of-a"],
        [1, "model-b", "key-of-b"],
      ]) {
        await panel.getByLabel("Address").fill(`${servers[index].base}/v1`);
        await panel.getByRole("button", { name: "Find models" }).click();
        await panel.getByRole("radio", { name: `${model} · Loaded` }).check();
        await panel.getByLabel("API key").fill(key);
        await panel.getByRole("button", { name: "Save and use this model" }).click();
        await panel.getByText(`${model} was saved and is now active.`).waitFor();
      }
      for (const [index, model, key] of [
        [0, "model-a", "key-of-a"],
        [1, "model-b", "key-of-b"],
      ]) {
        await panel.getByRole("button", { name: `Use ${model}` }).click();
        await panel.getByText(`${model} is now active.`).waitFor();
        await panel.getByRole("button", { name: "Test", exact: true }).click();
        await panel.getByText(/^It works\./).waitFor();
        await panel.getByRole("button", { name: "Test", exact: true }).waitFor();
        const chats = servers[index].requests.filter((request) => request.url === "/v1/chat/completions");
        assert.ok(chats.length > 0, `no test request reached ${model}'s server`);
        assert.ok(
          chats.every((request) => request.headers.authorization === `Bearer ${key}`),
          chats.map((request) => request.headers.authorization).join(", "),
        );
      }
      const stored = readSettings();
      assert.ok(!JSON.stringify(stored).includes("key-of-"), "a key was stored in the settings file");

      // Removing a saved model removes its key from the keyring; the other's stays.
      const keyNames = Object.fromEntries(
        JSON.parse(stored["tovrane-saved-local-models"]).map((entry) => [
          entry.model,
          String(entry.localApiKey).replace(/^keyring:/, ""),
        ]),
      );
      await panel.getByRole("button", { name: "Remove model-a" }).click();
      await panel.getByRole("button", { name: "Use model-a" }).waitFor({ state: "detached" });
      const keyring = await openInvokePage(suite.browser, suite.door);
      try {
        const readKeys = () =>
          keyring.evaluate(
            (names) => Promise.all(names.map((name) => window.tovraneInvokeLayer.readSecret(name))),
            [keyNames["model-a"], keyNames["model-b"]],
          );
        await until(async () => (await readKeys())[0] === null, "model-a's key to leave the keyring");
        assert.deepEqual(await readKeys(), [null, "key-of-b"]);
      } finally {
        await keyring.close();
      }
    } finally {
      await page.close();
      await Promise.all(servers.map((server) => server.close()));
    }
  });
});
