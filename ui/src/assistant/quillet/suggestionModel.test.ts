import { afterEach, describe, expect, it } from "vitest";
import { clearSettings, setSettings } from "../../testing/settings";
import { resolveSuggestionModel } from "./suggestionModel";

afterEach(() => clearSettings());

const LOCAL = { id: "local-1", model: "coder", baseUrl: "http://127.0.0.1:9/v1", name: "Coder" };

describe("the model suggestions ask", () => {
  it("is none while no model is set up, so nothing leaves the machine", async () => {
    expect(resolveSuggestionModel(null)).toBeNull();
    await setSettings({ "tovrane-ai-config": { provider: "mock" } });
    expect(resolveSuggestionModel(null)).toBeNull();
  });

  it("is the chat's local model once one is saved and offered", async () => {
    await setSettings({
      "tovrane-feature-settings-v2": { developerMode: true, localModels: true },
      "tovrane-saved-local-models": [LOCAL],
      "tovrane-ai-config": { provider: "local", openaiModel: "coder", baseUrl: LOCAL.baseUrl },
      "tovrane-active-model": { ...LOCAL, provider: "local", category: "local", label: "Coder" },
    });
    expect(resolveSuggestionModel(null)).toMatchObject({ ready: true, label: "Coder" });
  });

  it("is the chosen model when one is set, and none when the choice is gone", async () => {
    await setSettings({
      "tovrane-feature-settings-v2": { developerMode: true, localModels: true },
      "tovrane-saved-local-models": [LOCAL],
    });
    expect(resolveSuggestionModel({ id: "local-1", model: "coder", category: "local" })).toMatchObject({
      ready: true,
      label: "Coder",
    });
    expect(resolveSuggestionModel({ id: "local-2", model: "gone", category: "local" })).toBeNull();
  });
});
