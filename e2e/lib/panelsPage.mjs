// Helpers of the panel end-to-end tests: the interface page with the invoke
// layer beside it, and reading and typing into its active terminal.

import { openInvokePage } from "./invokePage.mjs";

/** The interface with the invoke layer added beside it (same window), in the dev workspace. */
export async function openInterface(browser, door) {
  const page = await openInvokePage(browser, door, { withInterface: true });
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.getByTestId("title-bar").or(page.getByTestId("vibe-workspace")).waitFor({ timeout: 30000 });
  if (await page.getByTestId("vibe-workspace").isVisible()) {
    await page.keyboard.press("Control+Shift+D");
    await page.getByTestId("title-bar").waitFor();
  }
  return page;
}

/** The visible rows of the active terminal as text. */
export const terminalText = (page) =>
  page
    .getByTestId("active-terminal")
    .locator(".xterm-rows")
    .evaluate((rows) => rows.innerText);

export async function waitForTerminalText(page, pattern, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const text = await terminalText(page);
    const found = text.match(pattern);
    if (found) return found;
    if (Date.now() > deadline) throw new Error(`terminal never showed ${pattern}; it shows:\n${text}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

export async function typeCommand(page, command) {
  await page.getByTestId("active-terminal").click();
  await page.keyboard.type(command);
  await page.keyboard.press("Enter");
}

/** Applies a theme to the page as the theme picker does, without storing it. */
export async function setTheme(page, theme) {
  await page.evaluate((id) => {
    document.documentElement.dataset.theme = id;
    document.documentElement.dataset.tone = id.includes("light") ? "light" : "dark";
    window.dispatchEvent(new CustomEvent("tovrane-app-theme-changed", { detail: id }));
  }, theme);
}
