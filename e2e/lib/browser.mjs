// Debian's Chromium driven by playwright-core: never a downloaded browser, always
// headless, with every background connection switched off (the machine has no
// network) and a fresh profile folder per launch, removed when it closes.

import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

export const CHROMIUM = process.env.TOVRANE_CHROMIUM ?? "/usr/bin/chromium";

const FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export function chromiumMissing() {
  return existsSync(CHROMIUM) ? null : `no Chromium at ${CHROMIUM} (apt-get install chromium)`;
}

/**
 * A browser context with its own empty profile; close() also removes the
 * profile. `extraFlags` are added to the usual ones.
 */
export async function openBrowser({ extraFlags = [] } = {}) {
  const profile = mkdtempSync(path.join(tmpdir(), "tovrane-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [...FLAGS, ...extraFlags],
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
