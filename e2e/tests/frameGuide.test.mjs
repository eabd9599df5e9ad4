// End-to-end: the guide and the workspace tour, run by keyboard behind the
// real binary's web front door, the tour's start by itself once per mode, and
// a responsiveness recording saved to the application data folder; and the
// screenshots of the guide and the tour to look at (under e2e/screenshots/).

import assert from "node:assert/strict";
import AxeBuilder from "@axe-core/playwright";
import { mkdirSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, it } from "node:test";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { animationsSettled, framesDrawn } from "../lib/pageSettled.mjs";

// A home where the tour has not been seen yet.
const setUp = await startFrameDoor({ tourSeen: false });
const { skip, settingOnDisk, writeSettingOnDisk } = setUp;
const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const reportsFolder = path.join(setUp.home, "data", "com.tovrane.agent.app", "performance-reports");

/** Waits until the tour's ring stands around a target (6 pixels out), with nothing moving. */
const ringInPlace = (page) =>
  page.waitForFunction(() => {
    const ring = document.querySelector(".tour-ring")?.getBoundingClientRect();
    if (!ring) return false;
    const near = (a, b) => Math.abs(a - b) < 1.5;
    const around = [...document.querySelectorAll("[data-tour]")].some((element) => {
      const target = element.getBoundingClientRect();
      return (
        near(ring.left, target.left - 6) &&
        near(ring.top, target.top - 6) &&
        near(ring.width, target.width + 12) &&
        near(ring.height, target.height + 12)
      );
    });
    const moving = document
      .getAnimations()
      .some(
        (animation) =>
          animation.playState === "running" && animation.effect?.getComputedTiming().iterations !== Infinity,
      );
    return around && !moving;
  });

/** The tour's steps that always have a target in one of the two modes. */
const TOUR_TITLES = [
  "Tell Tovrane what you want",
  "Pick the AI model",
  "Vibe or Dev",
  "Start a fresh chat",
  "Your chats",
  "Plans before big changes",
  "Project memory",
  "Brand Studio",
  "Your files",
  "Search the project",
  "Save versions with Git",
  "The chat panel",
  "Work as a team",
  "The terminal",
  // "Background tasks" points at the chat's tasks, shown only while there are some.
  "Settings and your account",
  "Settings",
];

describe("guide, tour and responsiveness recorder", () => {
  const suite = frameSuite(setUp);
  const { openFrame } = suite;
  const press = (page, keys) => page.keyboard.press(keys);

  /** A page where the tour may start by itself: the automation's own browser, as it comes. */
  async function openAsPerson({ forget = [] } = {}) {
    const page = await suite.browser.context.newPage();
    // The page's own storage keeps a copy of the settings; a key taken out of the file goes from there too.
    await page.addInitScript((keys) => keys.forEach((key) => localStorage.removeItem(key)), forget);
    await page.setViewportSize({ width: 1440, height: 960 });
    await page.goto(suite.door.address);
    await page.getByTestId("title-bar").or(page.getByTestId("vibe-workspace")).waitFor({ timeout: 15000 });
    return page;
  }

  // First: ending a tour in any way marks its mode as seen.
  it("starts the tour by itself once per mode, held back by the open palette", { skip }, async () => {
    const page = await openAsPerson();
    try {
      if (await page.getByTestId("vibe-workspace").isVisible()) await press(page, "Control+Shift+D");
      await page.getByTestId("title-bar").waitFor();
      // The palette opened at once holds the tour back for as long as it is open.
      await press(page, "Control+Shift+P");
      await page.getByRole("combobox").waitFor();
      await page.waitForTimeout(2000);
      assert.equal(await page.getByTestId("workspace-tour").count(), 0);
      await press(page, "Escape");
      const closedAt = Date.now();
      const first = page.getByRole("dialog", { name: "Workspace tour: Tell Tovrane what you want" });
      await first.waitFor({ timeout: 10000 });
      assert.ok(Date.now() - closedAt >= 1100, "the tour waits 1.2 seconds after the palette closes");
      // The Dev tour opened the chat panel, and the ring sits around the composer.
      await page.getByTestId("right-panel").waitFor();
      // The ring moves into place.
      await page.waitForFunction(() => {
        const ring = document.querySelector(".tour-ring")?.getBoundingClientRect();
        const composer = document.querySelector('[data-tour="ws-composer"]')?.getBoundingClientRect();
        if (!ring || !composer) return false;
        const near = (a, b) => Math.abs(a - b) < 1.5;
        return (
          near(ring.left, composer.left - 6) &&
          near(ring.top, composer.top - 6) &&
          near(ring.width, composer.width + 12) &&
          near(ring.height, composer.height + 12)
        );
      });
      const dots = page.getByTestId("workspace-tour").getByRole("img", { name: /^Step \d+ of \d+$/ });
      const count = await dots.count();
      assert.ok(count >= 8, `${count} steps shown in Dev`);
      await page.getByRole("img", { name: `Step 1 of ${count}` }).waitFor();
      // Enter and Arrow Right go on, Arrow Left goes back; the card's buttons follow the step.
      await press(page, "Enter");
      await page.getByRole("dialog", { name: "Workspace tour: Pick the AI model" }).waitFor();
      await press(page, "ArrowRight");
      await page.getByRole("dialog", { name: "Workspace tour: Vibe or Dev" }).waitFor();
      await page.getByRole("button", { name: "Back" }).waitFor();
      await press(page, "ArrowLeft");
      await page.getByRole("dialog", { name: "Workspace tour: Pick the AI model" }).waitFor();
      const tourTitle = async () =>
        (await page.getByTestId("workspace-tour").getByRole("dialog").getAttribute("aria-label"))?.replace(
          "Workspace tour: ",
          "",
        );
      const seen = new Set(["Tell Tovrane what you want", "Pick the AI model"]);
      for (let step = 2; step < count; step += 1) {
        await press(page, "ArrowRight");
        await page.getByRole("img", { name: `Step ${step + 1} of ${count}` }).waitFor();
        seen.add(await tourTitle());
      }
      const last = page.getByRole("dialog", { name: "Workspace tour: Settings" });
      await last.waitFor();
      await last.getByRole("button", { name: "Done" }).waitFor();
      await last.getByRole("button", { name: "Want more? Read the full Tovrane guide" }).waitFor();
      await press(page, "Enter");
      await page.getByTestId("workspace-tour").waitFor({ state: "detached" });
      assert.equal(await settingOnDisk("tovrane-workspace-tour-seen-v1:dev", "true"), "true");

      // Vibe has not been toured: switching there starts it once, with only the steps it shows.
      await press(page, "Control+Shift+V");
      await page.getByTestId("vibe-workspace").waitFor();
      await page
        .getByRole("dialog", { name: "Workspace tour: Tell Tovrane what you want" })
        .waitFor({ timeout: 10000 });
      const vibeCount = await page.getByTestId("workspace-tour").getByRole("img", { name: /^Step/ }).count();
      assert.ok(vibeCount < count, `${vibeCount} steps in Vibe`);
      for (let step = 0; step < vibeCount; step += 1) {
        await page.getByRole("img", { name: `Step ${step + 1} of ${vibeCount}` }).waitFor();
        const name = await tourTitle();
        assert.notEqual(name, "Save versions with Git");
        seen.add(name);
        await press(page, "ArrowRight");
      }
      await page.getByTestId("workspace-tour").waitFor({ state: "detached" });
      // Between the two modes every step of the tour has something to point at.
      assert.deepEqual(
        [...TOUR_TITLES].filter((title) => !seen.has(title)),
        [],
      );
      assert.equal(await settingOnDisk("tovrane-workspace-tour-seen-v1:vibe", "true"), "true");

      // Seen in both modes: back in Dev nothing starts by itself; the Help menu still starts it.
      await press(page, "Control+Shift+D");
      await page.getByTestId("title-bar").waitFor();
      await page.waitForTimeout(1800);
      assert.equal(await page.getByTestId("workspace-tour").count(), 0);
      await page.getByTestId("title-bar").getByRole("menuitem", { name: "Help", exact: true }).click();
      await page.getByRole("menuitem", { name: "Workspace Tour" }).click();
      await page.getByRole("dialog", { name: "Workspace tour: Tell Tovrane what you want" }).waitFor();
      await page.getByRole("button", { name: "End the tour" }).click();
      await page.getByTestId("workspace-tour").waitFor({ state: "detached" });
    } finally {
      await page.close();
    }
  });

  it(
    "waits with the tour until the theme introduction closes, and keeps the focus in the tour's card",
    { skip },
    async () => {
      // A returning user of another theme who has neither seen the introduction nor toured Dev.
      await writeSettingOnDisk("tovrane-app-theme", "rose");
      await writeSettingOnDisk("tovrane-lavender-intro", undefined);
      await writeSettingOnDisk("tovrane-workspace-tour-seen-v1:dev", "false");
      const page = await openAsPerson({ forget: ["tovrane-lavender-intro"] });
      try {
        if (await page.getByTestId("vibe-workspace").isVisible()) await press(page, "Control+Shift+D");
        const intro = page.getByRole("dialog", { name: "Meet Tovrane Lavender" });
        await intro.waitFor({ timeout: 10000 });
        // Past the tour's own start delay, the introduction still holds it back.
        await page.waitForTimeout(1500);
        assert.equal(await page.getByTestId("workspace-tour").count(), 0, "the tour opened over the introduction");
        await intro.getByRole("button", { name: "Keep Lavender" }).click();
        await intro.waitFor({ state: "detached" });
        const card = page.getByRole("dialog", { name: "Workspace tour: Tell Tovrane what you want" });
        await card.waitFor({ timeout: 10000 });
        await page.waitForFunction(() => document.activeElement?.textContent === "Show me");
        // A toast keeps clear of the card's buttons.
        await page.evaluate(() =>
          window.dispatchEvent(
            new CustomEvent("tovrane-app-notification", { detail: { id: "tour-toast", kind: "info", title: "Hello" } }),
          ),
        );
        const toast = page.getByTestId("toast").filter({ hasText: "Hello" });
        await toast.waitFor();
        // The toasts' place follows the card as it settles, a look at a time; should it never
        // clear the card, the check below says where both are.
        await page
          .waitForFunction(
            () => {
              const shown = [...document.querySelectorAll("[data-testid=toast]")].find((element) =>
                element.textContent?.includes("Hello"),
              );
              const [toastBox, cardBox] = [shown, document.querySelector(".tour-card")].map((element) =>
                element?.getBoundingClientRect(),
              );
              return (
                toastBox !== undefined &&
                cardBox !== undefined &&
                (toastBox.bottom <= cardBox.top || toastBox.top >= cardBox.bottom)
              );
            },
            undefined,
            { timeout: 10000 },
          )
          .catch(() => undefined);
        const [toastBox, cardBox] = [await toast.boundingBox(), await card.boundingBox()];
        assert.ok(
          toastBox.y + toastBox.height <= cardBox.y || toastBox.y >= cardBox.y + cardBox.height,
          `the toast ${JSON.stringify(toastBox)} covers the tour's card ${JSON.stringify(cardBox)}`,
        );
        await toast.getByRole("button", { name: "Dismiss notification" }).click();
        await page.getByTestId("workspace-tour").waitFor();
        await card.getByRole("button", { name: "Show me" }).focus();
        // Tab and Shift+Tab go round the card's buttons and never reach the page below.
        const focusInCard = () => page.evaluate(() => Boolean(document.activeElement?.closest(".tour-card")));
        for (const keys of ["Tab", "Tab", "Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab"]) {
          await press(page, keys);
          assert.ok(await focusInCard(), `${keys} took the focus out of the tour's card`);
        }
        await press(page, "Escape");
        await page.getByTestId("workspace-tour").waitFor({ state: "detached" });
      } finally {
        await page.close();
      }
    },
  );

  it("runs the guide by keyboard from the Help menu and opens it at a chapter", { skip }, async () => {
    const page = await openFrame();
    try {
      await page.getByTestId("title-bar").getByRole("menuitem", { name: "Help", exact: true }).click();
      await page.getByRole("menuitem", { name: "Tovrane Guide" }).click();
      const guide = page.getByRole("dialog", { name: "Tovrane guide" });
      await guide.waitFor();
      await guide.getByRole("heading", { name: "Tovrane is your coding partner" }).waitFor();
      assert.equal(await guide.locator(".guide-count").textContent(), "1 of 22");
      // The main button has the focus: Enter on it goes on, as does Arrow Right.
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Show me around");
      await press(page, "Enter");
      await guide.getByRole("heading", { name: "How this guide works" }).waitFor();
      await press(page, "ArrowRight");
      await guide.getByRole("heading", { name: "Start with a folder" }).waitFor();
      assert.equal(await guide.locator(".guide-count").textContent(), "3 of 22");
      assert.equal(await guide.getByRole("progressbar").getAttribute("aria-valuenow"), "14");
      // The first chapter is finished and marked; the current one is the current step.
      const chapters = guide.getByRole("navigation", { name: "Guide chapters" });
      await chapters
        .getByRole("button", { name: /Welcome/ })
        .getByLabel("Finished")
        .waitFor();
      assert.equal(await chapters.getByRole("button", { name: /Open a project/ }).getAttribute("aria-current"), "step");
      await press(page, "ArrowLeft");
      await guide.getByRole("heading", { name: "How this guide works" }).waitFor();
      // A chapter of the list jumps to its first step; the last step closes on Arrow Right.
      await chapters.getByRole("button", { name: /You're ready/ }).click();
      await guide.getByRole("heading", { name: "You're all set" }).waitFor();
      await guide.getByText("Replay any time from Settings → Guide").waitFor();
      assert.equal(await guide.getByRole("button", { name: "Skip guide" }).count(), 0);
      await guide.getByRole("button", { name: "Start using Tovrane" }).focus();
      await press(page, "ArrowRight");
      await guide.waitFor({ state: "detached" });

      // Opened at a chapter by the window event: "team" starts at "Role Agents", and Back crosses chapters.
      await page.evaluate(() =>
        window.dispatchEvent(new CustomEvent("tovrane-open-guide", { detail: { chapterId: "team" } })),
      );
      await guide.getByRole("heading", { name: "Role Agents" }).waitFor();
      await guide.getByText("Part 1 of 2").waitFor();
      await press(page, "ArrowLeft");
      await guide.getByRole("heading", { name: "Plans and notes stay with the project" }).waitFor();
      // Escape closes it and leaves the workspace as it was.
      await press(page, "Escape");
      await guide.waitFor({ state: "detached" });
      await page.getByTestId("title-bar").waitFor();
    } finally {
      await page.close();
    }
  });

  it("opens the guide and the tour from the Preferences' Guide section", { skip }, async () => {
    const page = await openFrame();
    try {
      await page.evaluate(() =>
        window.dispatchEvent(new CustomEvent("tovrane-open-ai-settings", { detail: { section: "guide" } })),
      );
      const content = page.getByTestId("preferences-content");
      await content.getByRole("heading", { name: "Guide", exact: true }).waitFor();
      await content
        .getByText("10 chapters, 22 short steps with tips, examples and shortcuts. About 3 minutes.")
        .waitFor();
      await content.getByRole("button", { name: /Work as a team/ }).click();
      const guide = page.getByRole("dialog", { name: "Tovrane guide" });
      await guide.getByRole("heading", { name: "Role Agents" }).waitFor();
      assert.equal(await page.getByTestId("preferences").count(), 0);
      await press(page, "Escape");
      await guide.waitFor({ state: "detached" });

      await page.evaluate(() =>
        window.dispatchEvent(new CustomEvent("tovrane-open-ai-settings", { detail: { section: "guide" } })),
      );
      await content.getByRole("button", { name: "Start the tour" }).click();
      await page.getByRole("dialog", { name: "Workspace tour: Tell Tovrane what you want" }).waitFor();
      assert.equal(await page.getByTestId("preferences").count(), 0);
      await press(page, "Escape");
      await page.getByTestId("workspace-tour").waitFor({ state: "detached" });
    } finally {
      await page.close();
    }
  });

  it("records responsiveness from the palette and saves the report to disk", { skip }, async () => {
    const page = await openFrame();
    const alerts = [];
    page.on("dialog", (dialog) => {
      alerts.push(dialog.message());
      void dialog.accept();
    });
    const runCommand = async (title) => {
      await press(page, "Control+Shift+P");
      const input = page.getByRole("combobox");
      await input.fill(title);
      await page.getByRole("option", { name: new RegExp(title) }).waitFor();
      await press(page, "Enter");
      await input.waitFor({ state: "detached" });
    };
    try {
      await runCommand("Performance: Stop");
      const asked = Date.now() + 10000;
      while (alerts.length < 1 && Date.now() < asked) await new Promise((resolve) => setTimeout(resolve, 50));
      assert.deepEqual(alerts, ["Start a responsiveness recording from the command palette first."]);

      await runCommand("Performance: Start");
      await page.getByTestId("title-bar").click({ position: { x: 700, y: 16 } });
      for (const key of ["a", "b", "c"]) await press(page, key);
      await page.mouse.wheel(0, 40);
      // The report needs more than ten frame intervals: a dozen frames go by while it records.
      await framesDrawn(page, 12);
      await runCommand("Performance: Stop");
      const deadline = Date.now() + 10000;
      while (alerts.length < 2 && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 50));
      const [heading, file] = alerts[1].split("\n");
      assert.equal(heading, "Responsiveness report saved locally:");
      assert.equal(path.dirname(file), reportsFolder);
      assert.match(path.basename(file), /^responsiveness-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.json$/);
      assert.deepEqual(readdirSync(reportsFolder), [path.basename(file)]);
      const report = JSON.parse(readFileSync(file, "utf8"));
      assert.equal(report.schemaVersion, 1);
      assert.equal(report.environment.productionFrontend, true);
      assert.ok(report.counts.frameInterval > 10, `${report.counts.frameInterval} frame intervals`);
      assert.ok(report.counts["interface.pointerdown.dispatchDelay"] >= 1);
      assert.ok(report.counts["interface.keydown.nextFrameOpportunity"] >= 1);
      assert.equal(report.summary.frameInterval.samples, report.timings.frameInterval.length);
    } finally {
      await page.close();
    }
  });

  it(
    "draws the guide and the tour in a light and a dark theme, without serious accessibility faults",
    { skip },
    async () => {
      mkdirSync(screenshots, { recursive: true });
      await writeSettingOnDisk("tovrane-lavender-intro", "shown");
      // Only what these two draw: the panels behind them are scanned by their own tests.
      const scan = async (page, what, selector) => {
        const result = await new AxeBuilder({ page }).include(selector).analyze();
        const bad = result.violations.filter((violation) => ["serious", "critical"].includes(violation.impact));
        assert.deepEqual(
          bad.map((violation) => `${what}: ${violation.id} ${violation.nodes.map((node) => node.target).join(" | ")}`),
          [],
        );
      };
      for (const theme of ["light", "lavender"]) {
        await writeSettingOnDisk("tovrane-app-theme", theme);
        const page = await openFrame();
        try {
          assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
          await page.evaluate(() =>
            window.dispatchEvent(new CustomEvent("tovrane-open-guide", { detail: { chapterId: "tools" } })),
          );
          const guide = page.getByRole("dialog", { name: "Tovrane guide" });
          await guide.getByRole("heading", { name: "Everything is a shortcut away" }).waitFor();
          await animationsSettled(page);
          await scan(page, `guide ${theme}`, ".guide");
          await page.screenshot({ path: path.join(screenshots, `guide-${theme}.png`) });
          await press(page, "Escape");
          await guide.waitFor({ state: "detached" });

          await page.evaluate(() => window.dispatchEvent(new CustomEvent("tovrane-start-workspace-tour")));
          await page.getByRole("dialog", { name: "Workspace tour: Tell Tovrane what you want" }).waitFor();
          await ringInPlace(page);
          await scan(page, `tour ${theme}`, ".tour");
          await page.screenshot({ path: path.join(screenshots, `tour-composer-${theme}.png`) });
          for (let step = 0; step < 4; step += 1) await press(page, "ArrowRight");
          await page
            .getByTestId("workspace-tour")
            .getByRole("img", { name: /^Step 5 of / })
            .waitFor();
          await ringInPlace(page);
          await page.screenshot({ path: path.join(screenshots, `tour-toolbar-${theme}.png`) });
          await press(page, "Escape");
          await page.getByTestId("workspace-tour").waitFor({ state: "detached" });
        } finally {
          await page.close();
        }
      }
    },
  );
});
