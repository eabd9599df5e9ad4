// Pages that run the shipped invoke layer (ui/src/invoke/) behind the real
// front door. The page, its shell script and its token are the front door's
// own; only the interface's entry script is answered, inside the browser, with
// the test entry (ui/src/testing/pageEntry.ts, built by `npm run
// build:e2e` in ui/ into e2e/.build/), which puts the layer on
// window.tovraneInvokeLayer.
//
// Tests run code in the page with `page.evaluate`, reaching the layer as
// `window.tovraneInvokeLayer` (invoke, invokeService, listen, emit,
// followStream, the typed wrappers, ...).
//
// With { withInterface: true } the interface runs as usual and the layer is
// added beside it, for tests that watch the interface and call as well. The
// page then holds two copies of the layer: calls work from both, but a
// listener of the added copy takes the page's event dispatch over from the
// interface, so listen from a page of its own.

import { existsSync, mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";
import { openBrowser } from "./browser.mjs";

/** @typedef {import("../../ui/src/testing/pageEntry.ts").InvokeLayer} InvokeLayer */

const e2eFolder = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
export const INVOKE_LAYER_BUNDLE = path.join(e2eFolder, ".build", "invoke-layer.js");

const builtAsset = (url) => path.join(e2eFolder, ".build", "assets", path.basename(url.pathname));

// The interface's entry module as Vite names it in ui/dist.
const INTERFACE_ENTRY = /\/assets\/index-[^/]*\.js$/;
// Answered inside the browser only; the front door never sees the request.
const ADDED_ENTRY = "/__e2e/invoke-layer.js";

/**
 * A new page of the browser's context at the front door's address, running
 * the invoke layer instead of the interface. Answers once the layer is there.
 * @param {{ context: import("playwright-core").BrowserContext }} browser
 * @param {{ address: string, origin: string }} door
 * @param {{ withInterface?: boolean, page?: import("playwright-core").Page }} [options]
 *   page: a page of the context to use (for one with routes of its own)
 * @returns {Promise<import("playwright-core").Page>}
 */
export async function openInvokePage(browser, door, { withInterface = false, page } = {}) {
  if (!existsSync(INVOKE_LAYER_BUNDLE)) {
    throw new Error(`no ${INVOKE_LAYER_BUNDLE}; run \`npm run build:e2e\` in ui/ (npm test does)`);
  }
  page ??= await browser.context.newPage();
  const replaced = withInterface ? (url) => url.pathname === ADDED_ENTRY : (url) => INTERFACE_ENTRY.test(url.pathname);
  await page.route(
    (url) => url.origin === door.origin && replaced(url),
    (route) => route.fulfill({ path: INVOKE_LAYER_BUNDLE, contentType: "text/javascript" }),
  );
  // Workers of the test entry (their scripts are built beside it, not into ui/dist).
  await page.route(
    (url) => url.origin === door.origin && url.pathname.startsWith("/assets/") && existsSync(builtAsset(url)),
    (route) => route.fulfill({ path: builtAsset(new URL(route.request().url())), contentType: "text/javascript" }),
  );
  await page.goto(door.address);
  if (withInterface) await page.addScriptTag({ url: ADDED_ENTRY });
  await page.waitForFunction(() => window.tovraneInvokeLayer !== undefined, null, { timeout: 30000 });
  return page;
}

/**
 * One command through the layer's invoke: { ok: true, value } or
 * { ok: false, value: the back end's error }.
 * @param {import("playwright-core").Page} page
 * @param {string} command
 * @param {Record<string, unknown>} [args]
 */
export function invokeFromPage(page, command, args = {}) {
  return page.evaluate(
    ({ command, args }) =>
      window.tovraneInvokeLayer.invoke(command, args).then(
        (value) => ({ ok: true, value }),
        (value) => ({ ok: false, value }),
      ),
    { command, args },
  );
}

/**
 * Inside a describe: a browser for the suite, closed after it together with
 * the door. Tests read `suite.browser` and `suite.page`, one page on the test
 * entry for the whole suite (`page: false` leaves it out, for tests that open
 * their own).
 *
 * With `project: "name"` the suite also has a temporary folder
 * "tovrane-e2e-name-…" (`suite.base`, its real path, known at once) holding a
 * project (`suite.project`) with a "src" folder and the given `files` (text
 * by path relative to the project), made before the tests and removed after.
 *
 * @param {import("./frontDoor.mjs").FrontDoor} door
 * @param {string | boolean} skip
 * @param {{ page?: boolean, project?: string, files?: Record<string, string> }} [options]
 */
export function invokePageSuite(door, skip, { page = true, project, files = {} } = {}) {
  const suite = { browser: undefined, page: undefined, base: undefined, project: undefined };
  if (project) {
    suite.base = realpathSync(mkdtempSync(path.join(tmpdir(), `tovrane-e2e-${project}-`)));
    suite.project = path.join(suite.base, "project");
  }
  before(async () => {
    if (skip) return;
    if (suite.project) {
      mkdirSync(path.join(suite.project, "src"), { recursive: true });
      for (const [name, text] of Object.entries(files)) {
        const file = path.join(suite.project, name);
        mkdirSync(path.dirname(file), { recursive: true });
        writeFileSync(file, text);
      }
    }
    suite.browser = await openBrowser();
    if (page) suite.page = await openInvokePage(suite.browser, door);
  });
  after(async () => {
    await suite.browser?.close();
    await door.stop?.();
    if (suite.base) rmSync(suite.base, { recursive: true, force: true });
  });
  return suite;
}
