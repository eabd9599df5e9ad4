// Waits for a condition the test cannot hear as an event (a file on disk, a
// listing): checked again every tenth of a second until it holds, with a limit
// long enough for a loaded machine that only ends a test that would hang.
import assert from "node:assert/strict";

/**
 * @param {() => unknown | Promise<unknown>} check
 * @param {string} what named in the failure
 * @param {number} [timeoutMs]
 */
export async function until(check, what, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
