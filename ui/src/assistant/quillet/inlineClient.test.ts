import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearSettings, setSettings } from "../../testing/settings";
import { provideInlineModel } from "../../editor/inline/inlineModel";
import { lendInlineModel } from "../../testing/inlineModelLoan";
import { askChatModel } from "../../editor/codeMap/codeMapAI";
import { aiSampleProps } from "../../editor/componentPreview/previewAi";
import { AI_CONFIG_KEY, FEATURE_SETTINGS_KEY, SAVED_LOCAL_MODELS_KEY } from "../models/catalog";
import { SETTINGS_KEY, MIGRATION_KEY } from "./settings";
import type { ResolvedAIConfig } from "../models/catalog";

// Every client answers with the name of the model it was made for.
const asked: string[] = [];
vi.mock("../models/factory", () => ({
  createAIService: (config: ResolvedAIConfig) => ({
    isCloudProvider: () => false,
    sendMessageStream: async () => {
      asked.push(config.model);
      return `{"from": "${config.model}"}`;
    },
  }),
}));

const { askChat, askInline } = await import("./inlineClient");

describe("the editor's model calls while the inline assistant has a model of its own", () => {
  beforeEach(async () => {
    asked.length = 0;
    await setSettings({
      [FEATURE_SETTINGS_KEY]: { developerMode: true, localModels: true },
      [AI_CONFIG_KEY]: { provider: "local", openaiModel: "chat-model", baseUrl: "http://127.0.0.1:1" },
      [SAVED_LOCAL_MODELS_KEY]: [{ id: "helper", model: "helper-model", baseUrl: "http://127.0.0.1:2" }],
      [MIGRATION_KEY]: "true",
      [SETTINGS_KEY]: { assistantModel: { id: "helper", model: "helper-model", category: "local" } },
    });
    lendInlineModel(askInline, askChat);
  });
  afterEach(async () => {
    provideInlineModel(null);
    await clearSettings();
  });

  it("the inline assistant asks its own model; the code map and the component preview ask the chat's", async () => {
    const signal = new AbortController().signal;
    await expect(askInline("inline", signal, () => {})).resolves.toContain("helper-model");
    await expect(askChatModel("explain", ["/p/a.ts"], signal)).resolves.toContain("chat-model");
    await expect(
      aiSampleProps({ filePath: "/p/Card.tsx", exportName: "Card", source: "", typedProps: "{}" }),
    ).resolves.toContain("chat-model");
    expect(asked).toEqual(["helper-model", "chat-model", "chat-model"]);
  });
});
