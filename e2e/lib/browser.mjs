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
 * Installed in every page as window.__e2eCall(message, extra): one call through
 * the page's call entry, as the invoke layer makes it, settling with
 * { ok, value, ...extra() }. `extra` runs inside the answer itself, before any
 * later delivery, for tests that note what had arrived by then.
 */
function installPageCall() {
  window.__e2eCall = (message, extra = () => ({})) =>
    new Promise((resolve) => {
      const [success, failure] = crypto.getRandomValues(new Uint32Array(2));
      const finish = (ok) => (value) => {
        delete window[`_${success}`];
        delete window[`_${failure}`];
        resolve({ ok, value, ...extra() });
      };
      window[`_${success}`] = finish(true);
      window[`_${failure}`] = finish(false);
      const entry = window.__TOVRANE_IPC__ ?? window.__TOVRANE_POST__;
      entry({ ...message, callback: success, error: failure });
    });
}

/** A browser context with its own empty profile; close() also removes the profile. */
export async function openBrowser() {
  const profile = mkdtempSync(path.join(tmpdir(), "tovrane-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: FLAGS,
  });
  await context.addInitScript(installPageCall);
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Makes one call from the page (see installPageCall); answers { ok, value } when it settles. */
export function callFromPage(page, message) {
  return page.evaluate((message) => window.__e2eCall(message), message);
}
