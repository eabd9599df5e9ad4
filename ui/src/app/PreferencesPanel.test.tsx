import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { PreferencesHost } from "./PreferencesHost";
import { closePreferences, openPreferences, updateFeatureSettings } from "../frame/preferencesStore";

// The panel's module is large: compile it once before the tests, whose limits catch hangs, not a slow machine.
beforeAll(() => import("./PreferencesPanel"), 120000);

beforeEach(() => {
  localStorage.clear();
  delete document.documentElement.dataset.theme;
});

afterEach(() => {
  act(() => closePreferences());
  cleanup();
});

async function openPanel(section?: Parameters<typeof openPreferences>[0]) {
  render(<PreferencesHost />);
  act(() => openPreferences(section));
  // The panel's module loads on first use; a loaded machine takes a while to compile it.
  return screen.findByTestId("preferences", undefined, { timeout: 15000 });
}

describe("Preferences", () => {
  // A press outside is left to the end-to-end test: it needs a real pointer.
  it("closes by its close button, not by Escape", async () => {
    const panel = await openPanel();
    expect(panel.className).toContain("modal");
    fireEvent.keyDown(panel, { key: "Escape" });
    expect(screen.getByTestId("preferences")).toBe(panel);
    fireEvent.click(within(panel).getByRole("button", { name: "Close preferences" }));
    expect(screen.queryByTestId("preferences")).toBeNull();
  });

  it("applies a chosen theme at once, stores it and announces it", async () => {
    const announced = vi.fn();
    window.addEventListener("tovrane-app-theme-changed", announced);
    const panel = await openPanel();
    expect(within(panel).getByRole("heading", { name: "App Settings" })).toBeTruthy();
    fireEvent.click(within(panel).getByRole("radio", { name: /Forest/ }));
    window.removeEventListener("tovrane-app-theme-changed", announced);
    expect(document.documentElement.dataset.theme).toBe("forest");
    expect(document.documentElement.dataset.tone).toBe("dark");
    expect(localStorage.getItem("tovrane-app-theme")).toBe("forest");
    expect((announced.mock.calls[0]![0] as CustomEvent).detail).toBe("forest");
    expect(
      within(panel)
        .getByRole("radio", { name: /Forest/ })
        .getAttribute("aria-checked"),
    ).toBe("true");

    fireEvent.click(within(panel).getByRole("radio", { name: /Detailed/ }));
    expect(localStorage.getItem("tovrane-home-view-style")).toBe("detailed");
  });

  it("keeps the display mode, and opens floating for any stored value but fullscreen", async () => {
    localStorage.setItem("tovrane-settings-display-mode", "full");
    let panel = await openPanel();
    expect(panel.className).toContain("modal");
    fireEvent.click(within(panel).getByRole("button", { name: "Full screen" }));
    expect(localStorage.getItem("tovrane-settings-display-mode")).toBe("fullscreen");
    act(() => closePreferences());
    act(() => openPreferences());
    panel = await screen.findByTestId("preferences", undefined, { timeout: 15000 });
    expect(panel.className).toContain("fullscreen");
    expect(within(panel).getByText("Full-screen settings page")).toBeTruthy();
    expect(within(panel).getByRole("button", { name: "Back to app" })).toBeTruthy();
  });

  it("turns the editor's extra views on from Editor Features", async () => {
    const panel = await openPanel("features");
    // The editor's switches come with its module.
    fireEvent.click(await within(panel).findByRole("switch", { name: "Component preview" }));
    fireEvent.click(await within(panel).findByRole("switch", { name: "Code map" }));
    expect(JSON.parse(localStorage.getItem("tovrane-feature-settings-v2")!)).toMatchObject({
      componentPreview: true,
      codeMap: true,
    });
    // The settings live on in the page: leave them as found.
    fireEvent.click(within(panel).getByRole("switch", { name: "Component preview" }));
    fireEvent.click(within(panel).getByRole("switch", { name: "Code map" }));
  });

  it("shows the local sections only with developer mode and local models, and leaves them when switched off", async () => {
    const panel = await openPanel("developer");
    const sections = within(panel).getByRole("navigation", { name: "Sections" });
    expect(within(sections).queryByRole("button", { name: "Local Engine" })).toBeNull();
    fireEvent.click(within(panel).getByRole("switch", { name: "Developer mode" }));
    fireEvent.click(within(panel).getByRole("switch", { name: "Local models" }));
    expect(JSON.parse(localStorage.getItem("tovrane-feature-settings-v2")!)).toMatchObject({
      developerMode: true,
      localModels: true,
      codeMap: false,
    });
    fireEvent.click(within(sections).getByRole("button", { name: "Local Engine" }));
    expect(within(panel).getByRole("region", { name: "Local Engine" })).toBeTruthy();
    fireEvent.click(within(sections).getByRole("button", { name: /Developer/ }));
    fireEvent.click(within(panel).getByRole("switch", { name: "Developer mode" }));
    expect(within(sections).queryByRole("button", { name: "Local Engine" })).toBeNull();
    expect(within(panel).getByRole("heading", { name: "Developer" })).toBeTruthy();
  });

  it("starts a new local model's form when asked, and shows the stored model otherwise", async () => {
    act(() => updateFeatureSettings({ developerMode: true, localModels: true }));
    localStorage.setItem(
      "tovrane-ai-config",
      JSON.stringify({ provider: "local", baseUrl: "http://127.0.0.1:9/v1", openaiModel: "stored-qwen" }),
    );
    localStorage.setItem("tovrane-open-local-model-settings", "true");
    const panel = await openPanel();
    const modelName = () => within(panel).getByLabelText("Model name") as HTMLInputElement;
    await within(panel).findByRole("region", { name: "Local Engine" }, { timeout: 15000 });
    expect(modelName().value).toBe("");
    expect((within(panel).getByLabelText("Address") as HTMLInputElement).value).not.toBe("http://127.0.0.1:9/v1");
    expect(localStorage.getItem("tovrane-open-local-model-settings")).toBeNull();

    // Asked for again while it shows the stored model: the form starts anew.
    const sections = within(panel).getByRole("navigation", { name: "Sections" });
    fireEvent.click(within(sections).getByRole("button", { name: "App Settings" }));
    fireEvent.click(within(sections).getByRole("button", { name: "Local Engine" }));
    expect(modelName().value).toBe("stored-qwen");
    act(() => void window.dispatchEvent(new CustomEvent("tovrane-local-model-settings-required")));
    expect(modelName().value).toBe("");
    expect(localStorage.getItem("tovrane-open-local-model-settings")).toBeNull();
    act(() => updateFeatureSettings({ developerMode: false, localModels: false }));
  });

  it("switches the crash dialog on and shows the latest report", async () => {
    localStorage.setItem(
      "tovrane-latest-crash-report",
      JSON.stringify({
        id: "crash-1-native-panic",
        createdAt: new Date(0).toISOString(),
        kind: "native-panic",
        message: "boom at /home/a/b/c.rs",
        platform: "x",
      }),
    );
    const panel = await openPanel("diagnostics");
    fireEvent.click(within(panel).getByRole("switch", { name: "Show crash recovery on startup" }));
    expect(localStorage.getItem("tovrane-unexpected-restart-reports-enabled")).toBe("true");
    expect(within(panel).getByText("Native panic")).toBeTruthy();
    expect(within(panel).getByText("boom at [redacted local path]")).toBeTruthy();
  });
});
