import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { type CatalogModel, CLOUD_MODELS } from "../../models/catalog";
import { clearSettings, setSettings } from "../../../testing/settings";
import { ModelPicker } from "./ModelPicker";

const entry: CatalogModel = {
  id: "cloud-e2e-kimi",
  provider: "kimi",
  label: "Kimi Test",
  model: "moonshotai/kimi-test",
  description: "Long-horizon coding model",
  badge: "Flagship",
  badgeColor: "emerald",
  category: "cloud",
} as CatalogModel;

afterEach(async () => {
  cleanup();
  CLOUD_MODELS.splice(0, CLOUD_MODELS.length);
  await clearSettings();
});

async function openPicker() {
  render(<ModelPicker api={{ selectedModel: entry, setSessionModel: async () => undefined }} />);
  await act(async () =>
    fireEvent.pointerDown(screen.getByRole("button", { name: /^Model: Kimi Test/ }), { button: 0, ctrlKey: false }),
  );
  return screen.findByRole("menuitemradio", { name: /Kimi Test/ });
}

describe("the picker's style", () => {
  it.each([
    ["detailed", true],
    ["compact", false],
  ] as const)("%s: description, provider and coloured badge shown = %s", async (style, detailed) => {
    CLOUD_MODELS.push(entry);
    await setSettings({ "tovrane-model-picker-preferences": { style, hiddenModelIds: [] } });
    const item = await openPicker();
    expect(item.textContent?.includes("Long-horizon coding model")).toBe(detailed);
    expect(item.textContent?.includes("Moonshot AI")).toBe(detailed);
    const badge = [...item.querySelectorAll("span")].find((span) => span.textContent === "Flagship");
    expect(badge?.getAttribute("style")?.includes("rgb(16, 185, 129)") ?? false).toBe(detailed);
  });
});
