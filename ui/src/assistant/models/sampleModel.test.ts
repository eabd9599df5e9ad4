import { afterEach, describe, expect, it, vi } from "vitest";
import { mockReply } from "./aiService";
import { getResolvedAIConfig } from "./catalog";
import { isSampleModel, SAMPLE_REPLY_LABEL } from "./sampleModel";
import { clearSettings, setSettings } from "../../testing/settings";

afterEach(async () => {
  vi.restoreAllMocks();
  await clearSettings();
});

describe("the stand-in model's samples", () => {
  it.each([0, 0.2, 0.4, 0.6, 0.8, 0.99])("labels every canned final answer (draw %s)", (draw) => {
    vi.spyOn(Math, "random").mockReturnValue(draw);
    const reply = mockReply("Please rename the function");
    expect(reply.startsWith(`Final Answer: ${SAMPLE_REPLY_LABEL}\n\n`)).toBe(true);
    expect(reply.length).toBeGreaterThan(`Final Answer: ${SAMPLE_REPLY_LABEL}\n\n`.length);
  });

  it("is what answers with nothing configured, and not once a model is chosen", async () => {
    expect(isSampleModel(getResolvedAIConfig())).toBe(true);
    await setSettings({ "tovrane-ai-config": { provider: "openai", openaiApiKey: "k" } });
    expect(isSampleModel(getResolvedAIConfig())).toBe(false);
  });
});
