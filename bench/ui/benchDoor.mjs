// The start every interface benchmark shares: the binary's web front door and
// a browser, or a "skipped" line and a clean exit when the binary has none.

import { openBrowser } from "../../e2e/lib/browser.mjs";
import { startFrontDoorForBrowser } from "../../e2e/lib/frontDoor.mjs";

/**
 * Answers { door, browser }. `options` go to the front door; `cleanUp` runs
 * before a skip exits, for what the benchmark made beforehand.
 */
export async function openBenchDoor(options, cleanUp = () => {}) {
  const { door, skip } = await startFrontDoorForBrowser(options);
  if (skip) {
    console.log(`skipped: ${skip}`);
    cleanUp();
    process.exit(0);
  }
  return { door, browser: await openBrowser() };
}

/** Closes what openBenchDoor opened. */
export async function closeBenchDoor({ door, browser }) {
  await browser.close();
  await door.stop();
}
