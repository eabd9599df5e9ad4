// End-to-end: every kind of button on the first run and the main screens
// keeps its text readable (at least 4.5:1) at rest, hovered, focused and
// disabled, in every theme.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../lib/browser.mjs";
import { startFrontDoorForBrowser } from "../lib/frontDoor.mjs";

const { door, skip } = await startFrontDoorForBrowser({ launchScreens: true });
// A returning user's door, for the main screens.
const returning = await startFrontDoorForBrowser();

const THEMES = [
  "dark",
  "light",
  "lavender",
  "lavender-light",
  "notebook-dark",
  "graphite",
  "grey-dark",
  "midnight",
  "ember",
  "forest",
  "rose",
  "paper",
];

/**
 * In the page: the lowest contrast of a button's text against what lies under it, compositing the
 * backgrounds of its ancestors and the opacity of the button and its ancestors; null without text.
 */
function lowestContrast(button) {
  const parse = (text) => {
    const parts = text.match(/[\d.]+/g)?.map(Number) ?? [0, 0, 0, 0];
    return { r: parts[0], g: parts[1], b: parts[2], a: parts.length > 3 ? parts[3] : 1 };
  };
  const over = (top, bottom) => ({
    r: top.r * top.a + bottom.r * (1 - top.a),
    g: top.g * top.a + bottom.g * (1 - top.a),
    b: top.b * top.a + bottom.b * (1 - top.a),
    a: 1,
  });
  const luminance = ({ r, g, b }) => {
    const channel = (value) => {
      const c = value / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  };
  const ratio = (one, two) => {
    const [high, low] = [luminance(one), luminance(two)].sort((x, y) => y - x);
    return (high + 0.05) / (low + 0.05);
  };
  // What lies under an element: the backgrounds from the page down to it.
  const backdrop = (element) => {
    const chain = [];
    for (let at = element; at; at = at.parentElement) chain.unshift(at);
    let colour = { r: 255, g: 255, b: 255, a: 1 };
    for (const at of chain) colour = over(parse(getComputedStyle(at).backgroundColor), colour);
    return colour;
  };
  let opacity = 1;
  for (let at = button; at; at = at.parentElement) opacity *= Number(getComputedStyle(at).opacity);
  const under = backdrop(button.parentElement ?? button);
  let lowest = null;
  const walker = document.createTreeWalker(button, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const holder = node.parentElement;
    if (!holder || node.textContent.trim() === "" || holder.getClientRects().length === 0) continue;
    const style = getComputedStyle(holder);
    if (style.visibility === "hidden") continue;
    const ground = backdrop(holder);
    const text = over(parse(style.color), ground);
    const seen = (colour) => over({ ...colour, a: opacity }, under);
    const value = ratio(seen(text), seen(ground));
    if (lowest === null || value < lowest.value)
      lowest = { value, text: seen(text), ground: seen(ground), label: button.textContent.trim().slice(0, 40) };
  }
  return lowest;
}

describe("button text contrast", () => {
  let browser;
  before(async () => {
    if (!skip) browser = await openBrowser();
  });
  after(async () => {
    await browser?.close();
    await door.stop?.();
    await returning.door.stop?.();
  });

  /** A large window whose colours never pass through a transition: mid-way they are not the settled ones. */
  async function settleColours(page) {
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.addInitScript(() => {
      addEventListener("DOMContentLoaded", () => {
        const style = document.createElement("style");
        style.textContent = "*, *::before, *::after { transition: none !important; animation: none !important; }";
        document.head.append(style);
      });
    });
  }

  /**
   * Reads the screen's buttons again when it re-rendered under the check (a panel
   * that finished loading replaces its nodes, so a node read before is gone or
   * an index names another button), up to five times.
   */
  async function checkButtons(page, screen, failures) {
    for (let attempt = 1; ; attempt += 1) {
      const found = new Set();
      try {
        await checkButtonsOnce(page, screen, found);
        found.forEach((failure) => failures.add(failure));
        return;
      } catch (error) {
        if (attempt === 5 || !/Could not find node|Invalid parameters/.test(String(error))) throw error;
      }
    }
  }

  /** The kinds of visible buttons with text: one button of each class and parent class. */
  async function checkButtonsOnce(page, screen, failures) {
    // A step of the first run dims while it moves to the next; the colours are the settled ones.
    await page.waitForFunction(() => document.querySelector(".is-moving") === null);
    const cdp = await page.context().newCDPSession(page);
    try {
      await readButtons(page, cdp, screen, failures);
    } finally {
      await cdp.detach();
    }
  }

  async function readButtons(page, cdp, screen, failures) {
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
    const { nodeIds } = await cdp.send("DOM.querySelectorAll", { nodeId: root.nodeId, selector: "button" });
    const { kinds, count } = await page.evaluate(() => {
      const seen = new Map();
      const buttons = document.querySelectorAll("button");
      buttons.forEach((button, index) => {
        if (button.getClientRects().length === 0 || button.textContent.trim() === "") return;
        const key = `${button.className}|${button.parentElement?.className ?? ""}|${button.disabled}`;
        if (!seen.has(key)) seen.set(key, index);
      });
      return { kinds: [...seen.values()], count: buttons.length };
    });
    const handles = await page.locator("button").elementHandles();
    if (count !== nodeIds.length || count !== handles.length)
      throw new Error("Could not find node: the screen re-rendered while its buttons were read");
    for (const theme of THEMES) {
      await page.evaluate((id) => {
        document.documentElement.dataset.theme = id;
        document.documentElement.dataset.tone = id.includes("light") || id === "paper" ? "light" : "dark";
      }, theme);
      for (const index of kinds) {
        const handle = handles[index];
        const nodeId = nodeIds[index];
        for (const state of ["rest", "hover", "focus", "disabled"]) {
          const forced = state === "hover" ? ["hover"] : state === "focus" ? ["focus", "focus-visible"] : [];
          await cdp.send("CSS.forcePseudoState", { nodeId, forcedPseudoClasses: forced });
          const wasDisabled = await handle.evaluate((button, disable) => {
            const was = button.disabled;
            if (disable) button.disabled = true;
            return was;
          }, state === "disabled");
          const lowest = await handle.evaluate(lowestContrast);
          await handle.evaluate((button, was) => (button.disabled = was), wasDisabled);
          if (lowest && lowest.value < 4.5) {
            const rgb = (colour) => `rgb(${[colour.r, colour.g, colour.b].map(Math.round).join(",")})`;
            failures.add(
              `${screen} ${theme} ${state} "${lowest.label}": ${lowest.value.toFixed(2)} ` +
                `(${rgb(lowest.text)} on ${rgb(lowest.ground)})`,
            );
          }
        }
        await cdp.send("CSS.forcePseudoState", { nodeId, forcedPseudoClasses: [] });
      }
    }
  }

  it("keeps button text at 4.5:1 in every state and theme", { skip }, async () => {
    const page = await browser.context.newPage();
    const failures = new Set();
    try {
      await settleColours(page);
      await page.goto(door.address);
      const firstRun = page.getByTestId("first-run");
      await firstRun.getByText("Build with an engineer that never forgets.").waitFor({ timeout: 15000 });
      await checkButtons(page, "first run", failures);
      await firstRun.focus();
      await page.keyboard.press("Enter");
      await firstRun.getByRole("button", { name: "Sign in", exact: true }).waitFor();
      await checkButtons(page, "first run choices", failures);
      assert.deepEqual([...failures], []);
    } finally {
      await page.close();
    }
  });

  it("keeps button text at 4.5:1 on the main screens in every state and theme", { skip }, async () => {
    const page = await browser.context.newPage();
    const failures = new Set();
    try {
      await settleColours(page);
      await page.goto(returning.door.address);
      await page.getByTestId("title-bar").or(page.getByTestId("vibe-workspace")).waitFor({ timeout: 15000 });
      await checkButtons(page, "vibe or dev", failures);
      if (await page.getByTestId("vibe-workspace").isVisible()) {
        await page.keyboard.press("Control+Shift+D");
        await page.getByTestId("title-bar").waitFor();
      }
      await page.getByRole("button", { name: /Toggle Terminal/ }).click();
      await page.getByRole("button", { name: /Toggle Git/ }).click();
      await checkButtons(page, "dev", failures);
      await page.keyboard.press("Control+,");
      await checkButtons(page, "preferences", failures);
      assert.deepEqual([...failures], []);
    } finally {
      await page.close();
    }
  });
});
