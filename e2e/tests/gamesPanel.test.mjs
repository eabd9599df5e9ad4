// End-to-end: the games panel of the real interface. View > "Games" lists the
// catalogue of the binary's loopback games server, a game opens in a frame on
// that server's own origin without the page's bridge, a score it reports is
// kept as the best and still shown by the next page and after a restart of
// the program, and hiding the panel pauses the game. Screenshots of the list
// and a game in both themes.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { openBrowser } from "../lib/browser.mjs";
import { startFrontDoor, startFrontDoorForBrowser } from "../lib/frontDoor.mjs";
import { framesDrawn } from "../lib/pageSettled.mjs";
import { openInterface, setTheme } from "../lib/panelsPage.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
// The suite's own home: the program is started on it again.
const home = mkdtempSync(path.join(tmpdir(), "tovrane-e2e-games-"));
let { door, skip } = await startFrontDoorForBrowser({ home });

async function openGamesFromMenu(page) {
  const bar = page.getByTestId("title-bar");
  await bar.getByRole("menuitem", { name: "View", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Games", exact: true }).click();
  const panel = page.getByRole("region", { name: "Games", exact: true });
  await panel.waitFor();
  return panel;
}

/** The frame of the open game, once its page has loaded. */
async function gameFrame(page, title) {
  const element = page.locator(`iframe[title="${title}"]`);
  await element.waitFor();
  const handle = await element.elementHandle();
  const frame = await handle.contentFrame();
  await frame.waitForLoadState("load");
  return { element, frame };
}

describe("games panel", () => {
  let browser;

  before(async () => {
    if (skip) return;
    browser = await openBrowser();
    mkdirSync(screenshots, { recursive: true });
  });

  after(async () => {
    await browser?.close();
    await door.stop?.();
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  it("lists both games, plays one in an isolated frame, and keeps its best score", { skip }, async () => {
    let page = await openInterface(browser, door);
    try {
      let panel = await openGamesFromMenu(page);
      const snake = panel.getByRole("button", { name: /Snake/ });
      await snake.waitFor({ timeout: 20000 });
      await panel.getByRole("button", { name: /Tiles/ }).waitFor();
      await panel.getByText("Games pause when you click back into your work, and when the agent finishes.").waitFor();
      for (const theme of ["dark", "light"]) {
        await setTheme(page, theme);
        // Drawn in the new theme: the listeners ran, two frames went by.
        await framesDrawn(page);
        await page.screenshot({ path: path.join(screenshots, `games-list-${theme}.png`) });
      }

      await snake.click();
      await panel.getByRole("heading", { name: "Snake" }).waitFor();
      const { element, frame } = await gameFrame(page, "Snake");
      assert.equal(await element.getAttribute("sandbox"), "allow-scripts allow-same-origin allow-pointer-lock");
      const pageOrigin = new URL(page.url()).origin;
      const gameOrigin = new URL(frame.url()).origin;
      assert.match(gameOrigin, /^http:\/\/127\.0\.0\.1:\d+$/);
      assert.notEqual(gameOrigin, pageOrigin);
      // The game's page holds none of the bridge and cannot reach the page's.
      assert.deepEqual(
        await frame.evaluate(() => {
          let parentReadable = true;
          try {
            void window.parent.document;
          } catch {
            parentReadable = false;
          }
          return {
            ipc: "__TOVRANE_IPC__" in window,
            globals: "__TOVRANE__" in window,
            parentReadable,
          };
        }),
        { ipc: false, globals: false, parentReadable: false },
      );

      // The game reports scores as the games do; a lower one and a fraction change nothing.
      await frame.evaluate(() => {
        for (const best of [41, 42.9, 7])
          window.parent.postMessage({ type: "tovrane-game:best", id: "snake", best }, "*");
      });
      // A report from the page itself (wrong source) and another game's id are ignored.
      await page.evaluate(() => {
        window.postMessage({ type: "tovrane-game:best", id: "snake", best: 999 }, "*");
      });
      await frame.evaluate(() => window.parent.postMessage({ type: "tovrane-game:best", id: "tiles", best: 500 }, "*"));
      for (const theme of ["dark", "light"]) {
        await setTheme(page, theme);
        // Drawn in the new theme: the listeners ran, two frames went by.
        await framesDrawn(page);
        await page.screenshot({ path: path.join(screenshots, `games-playing-${theme}.png`) });
      }

      // Hiding the panel pauses the game: the game hears "tovrane:pause".
      await frame.evaluate(() => {
        window.addEventListener("message", (event) => {
          if (event.data?.type === "tovrane:pause") document.documentElement.dataset.heardPause = "yes";
        });
      });
      await page.getByRole("button", { name: "Close", exact: true }).click();
      await panel.waitFor({ state: "hidden" });
      await frame.waitForFunction(() => document.documentElement.dataset.heardPause === "yes", null, { timeout: 5000 });
      // Reopened, the same game is still there.
      panel = await openGamesFromMenu(page);
      await panel.getByRole("heading", { name: "Snake" }).waitFor();

      await panel.getByRole("button", { name: "All games" }).click();
      await panel.getByRole("button", { name: /Snake.*Best 42/ }).waitFor();
      assert.equal(await panel.getByRole("button", { name: /Tiles.*Best/ }).count(), 0);
      assert.equal(await page.evaluate(() => localStorage.getItem("tovrane.games.best.snake")), "42");
    } finally {
      await page.close();
    }

    // A later page of the program reads the kept best score.
    page = await openInterface(browser, door);
    try {
      const panel = await openGamesFromMenu(page);
      await panel.getByRole("button", { name: /Snake.*Best 42/ }).waitFor({ timeout: 20000 });
    } finally {
      await page.close();
    }
  });

  it("keeps the best score and the page's own keys when the program starts again", { skip }, async () => {
    let page = await openInterface(browser, door);
    const before = { origin: new URL(page.url()).origin, token: door.token };
    try {
      // Keys the page keeps only in its own storage, never in the settings file.
      await page.evaluate(() => {
        localStorage.setItem("tovrane_jwt_user", '{"email":"kept@example.com"}');
        localStorage.setItem("tovrane:e2e-kept", "yes");
      });
    } finally {
      await page.close();
    }
    await door.stop();
    door = await startFrontDoor({ home });
    assert.equal(door.origin, before.origin);
    assert.notEqual(door.token, before.token, "the launch token is the run's own");
    page = await openInterface(browser, door);
    try {
      const panel = await openGamesFromMenu(page);
      await panel.getByRole("button", { name: /Snake.*Best 42/ }).waitFor({ timeout: 20000 });
      assert.deepEqual(
        await page.evaluate(() => [localStorage.getItem("tovrane_jwt_user"), localStorage.getItem("tovrane:e2e-kept")]),
        ['{"email":"kept@example.com"}', "yes"],
      );
    } finally {
      await page.close();
    }
  });

  it("opens from the title bar's Games button in the vibe view", { skip }, async () => {
    const page = await openInterface(browser, door);
    try {
      await page.getByTestId("title-bar").getByRole("button", { name: "Vibe", exact: true }).click();
      const vibe = page.getByTestId("vibe-workspace");
      await vibe.waitFor();
      const button = vibe.getByRole("button", { name: "Games", exact: true });
      await button.click();
      const panel = page.getByRole("region", { name: "Games", exact: true });
      await panel.getByRole("button", { name: /Snake/ }).waitFor({ timeout: 20000 });
      assert.equal(await button.getAttribute("aria-pressed"), "true");
      await setTheme(page, "dark");
      // Drawn in the new theme: the listeners ran, two frames went by.
      await framesDrawn(page);
      await page.screenshot({ path: path.join(screenshots, "games-vibe-dark.png") });
      await button.click();
      await panel.waitFor({ state: "hidden" });
    } finally {
      await page.close();
    }
  });
});
