// Helpers of the AI pages' end-to-end tests: the accessibility scan, and
// opening Preferences from the title bar's "AI Settings".

import AxeBuilder from "@axe-core/playwright";
import assert from "node:assert/strict";

export const THEMES = ["lavender", "lavender-light"];
export const SIZES = [
  [1280, 800],
  [560, 420],
];

/** Fails on serious or critical accessibility violations of what the page shows (or of one part of it). */
export async function scan(page, what, selector) {
  const builder = new AxeBuilder({ page });
  const result = await (selector ? builder.include(selector) : builder).analyze();
  const bad = result.violations.filter((violation) => ["serious", "critical"].includes(violation.impact));
  assert.deepEqual(
    bad.map((violation) => `${what}: ${violation.id} ${violation.nodes.map((node) => node.target).join(" | ")}`),
    [],
  );
}

/** The frame with Preferences opened from "AI Settings". */
export async function openAiSettings(suite, size) {
  const page = await suite.openFrame(size);
  await page.getByRole("button", { name: "AI Settings" }).click();
  const panel = page.getByTestId("preferences");
  await panel.waitFor();
  return { page, panel, sections: panel.getByRole("navigation", { name: "Sections" }) };
}

/** Switches on developer mode and local models, which the Local Engine and Search Keys pages need. */
export async function offerLocalModels(panel, sections) {
  await sections.getByRole("button", { name: /Developer/ }).click();
  for (const name of ["Developer mode", "Local models"]) {
    const toggle = panel.getByRole("switch", { name });
    if ((await toggle.getAttribute("aria-checked")) !== "true") await toggle.click();
  }
}
