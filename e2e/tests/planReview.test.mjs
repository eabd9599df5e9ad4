// End-to-end: the plan review view on a plan saved through the real file
// service: a comment on text selected across list items is highlighted, the
// comments go to the chat as one message, approval marks the plan in
// progress; the accessibility scan and screenshots in both themes and sizes.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { scan, SIZES, THEMES } from "../lib/aiPages.mjs";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { openInvokePage } from "../lib/invokePage.mjs";
import { framesDrawn } from "../lib/pageSettled.mjs";
import { setTheme } from "../lib/panelsPage.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const setUp = await startFrameDoor();
const { skip } = setUp;

describe("plan review", () => {
  const suite = frameSuite(setUp);
  let project;
  before(() => {
    project = mkdtempSync(path.join(tmpdir(), "tovrane-e2e-plan-"));
  });
  after(() => rmSync(project, { recursive: true, force: true }));

  it(
    "reviews a saved plan: a comment on selected text is highlighted, the comments go to the chat, and approval builds",
    { skip },
    async () => {
      mkdirSync(screenshots, { recursive: true });
      const page = await openInvokePage(suite.browser, suite.door, { withInterface: true });
      try {
        await page.setViewportSize({ width: 1280, height: 800 });
        const planPath = await page.evaluate(async (projectPath) => {
          const store = window.tovraneAssistant.createPlanStore();
          const content = [
            "## Goal",
            "",
            "Move the session tokens out of the plain settings file and into the system keyring.",
            "",
            "## Steps",
            "",
            "1. Read the old token file once at start.",
            "2. Write each token into the keyring and keep only a reference.",
            "3. Delete the old file after a successful move.",
            "",
            "## Testing",
            "",
            "Run the sign-in tests on a machine without a keyring.",
          ].join("\n");
          const plan = await store.createPlan(projectPath, {
            title: "Keyring migration",
            content,
            status: "needs_review",
          });
          await store.addComment(projectPath, plan.planPath, {
            heading: "Testing",
            body: "Also test a locked keyring.",
          });
          window.planReview = window.tovranePlanReview.mount(projectPath, plan.planPath);
          return plan.planPath;
        }, project);
        const view = page.getByTestId("plan-review");
        await view.getByRole("heading", { name: "Testing" }).waitFor();
        // The comments load after the plan.
        await view.getByRole("button", { name: "Comment on this section: Testing" }).filter({ hasText: "1" }).waitFor();

        // Select across two list items and comment on the selection.
        await page.evaluate(() => {
          const items = document.querySelectorAll(".plan-document li");
          const range = document.createRange();
          range.setStart(items[1].firstChild, 9);
          range.setEnd(items[2].firstChild, 10);
          const selection = window.getSelection();
          selection.removeAllRanges();
          selection.addRange(range);
          document.querySelector(".plan-review-document").dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
        });
        await view.getByRole("button", { name: "Comment", exact: true }).click();
        await view.getByPlaceholder("What should change here?").fill("Keep a backup until the next start.");
        await page.keyboard.press("Control+Enter");
        await view.getByRole("tab", { name: "To send 2" }).waitFor();
        const highlighted = await page.evaluate(() => CSS.highlights.get("plan-comment")?.size ?? 0);
        assert.equal(highlighted, 2);

        for (const theme of THEMES)
          for (const [width, height] of SIZES) {
            await page.setViewportSize({ width, height });
            await setTheme(page, theme);
            // Drawn in the new theme: the listeners ran, two frames went by.
            await framesDrawn(page);
            if (width < 760 && (await view.getByRole("button", { name: "Show comments" }).isVisible()))
              await view.getByRole("button", { name: "Show comments" }).click();
            if (width === 1280) await scan(page, `plan review (${theme})`, '[data-testid="plan-review"]');
            await page.screenshot({ path: path.join(screenshots, `plan-review-${theme}-${width}x${height}.png`) });
          }
        await page.setViewportSize({ width: 1280, height: 800 });

        await view.getByRole("button", { name: "Ask for changes · 2" }).click();
        await view.getByText("Sent. The agent will update the plan and reply in the chat.").waitFor();
        const sent = await page.evaluate(() => window.planReview.sent);
        assert.equal(sent[0].text, "Requested changes to Keyring migration · 2 comments");
        assert.match(
          sent[0].hiddenText,
          /1\. Also test a locked keyring\.\n {3}About the section: Testing\n\n2\. Keep a backup/,
        );

        await view.getByRole("button", { name: "Approve & build" }).click();
        await page.waitForFunction(() => window.planReview.sent.length === 2);
        const status = await page.evaluate(
          async ([projectPath, reference]) =>
            (await window.tovraneAssistant.createPlanStore().readPlan(projectPath, reference)).status,
          [project, planPath],
        );
        assert.equal(status, "in_progress");
        assert.equal(await page.evaluate(() => window.planReview.chatOpened()), 2);
      } finally {
        await page.close();
      }
    },
  );
});
