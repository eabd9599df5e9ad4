// Helpers of the chat end-to-end tests: configuring a scripted model server
// (lib/scriptedModel.mjs) on the Local Engine page, and opening a project's window.

import { offerLocalModels } from "./aiPages.mjs";

/** Makes the server's model the active one through the Local Engine page; `images` turns its Images switch on. */
export async function useLocalModel(page, base, modelId, { images = false } = {}) {
  await page.getByRole("button", { name: "AI Settings" }).click();
  const panel = page.getByTestId("preferences");
  await panel.waitFor();
  const sections = panel.getByRole("navigation", { name: "Sections" });
  await offerLocalModels(panel, sections);
  await sections.getByRole("button", { name: "Local Engine" }).click();
  await panel.getByRole("radio", { name: "Other" }).click();
  await panel.getByLabel("Address").fill(`${base}/v1`);
  await panel.getByRole("button", { name: "Find models" }).click();
  await panel.getByRole("radio", { name: new RegExp(`^${modelId}`) }).check();
  const imagesSwitch = panel.getByRole("switch", { name: "Images" });
  if (images && (await imagesSwitch.getAttribute("aria-checked")) !== "true") await imagesSwitch.click();
  await panel.getByRole("button", { name: "Save and use this model" }).click();
  await panel.getByText(`${modelId} was saved and is now active.`).waitFor();
  await panel.getByRole("button", { name: /^(Close preferences|Back to app)$/ }).click();
  await panel.waitFor({ state: "detached" });
}

/** The window of a project at the given size, in the dev workspace. */
export async function openProjectWindow(browser, door, project, { width = 1280, height = 800 } = {}) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width, height });
  await page.goto(`${door.address}&projectPath=${encodeURIComponent(project)}`);
  await page.getByTestId("title-bar").or(page.getByTestId("vibe-workspace")).waitFor({ timeout: 30000 });
  if (await page.getByTestId("vibe-workspace").isVisible()) {
    await page.keyboard.press("Control+Shift+D");
    await page.getByTestId("title-bar").waitFor();
  }
  return page;
}
