// End-to-end: quick share from the editor and attachments in room messages,
// on two running instances of the real binary on a private network link of
// this run (lanNetns.mjs). A selection and a file go from one editor to the
// other device; in a room, a member's name is checked before it enters, and an
// image and a text file reach the other member and its agent as data.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { THEMES } from "../lib/aiPages.mjs";
import { openBrowser } from "../lib/browser.mjs";
import { pngWithComment } from "../lib/fakeCloudFrame.mjs";
import { openProjectWindow } from "../lib/chatPage.mjs";
import { openLanNetwork } from "../lib/lanNetns.mjs";
import { framesDrawn } from "../lib/pageSettled.mjs";
import { runEditorMenuItem } from "../lib/framePage.mjs";
import { setTheme } from "../lib/panelsPage.mjs";
import {
  admitMember,
  chooseRole,
  createRoom,
  DISCOVERY_MS,
  openRoomPanel,
  startPair,
  teamRepositories,
  useIdleModel,
  useScriptedModel,
} from "../lib/room.mjs";
import { toolCallStream } from "../lib/scriptedModel.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const network = await openLanNetwork();
const homes = [0, 1].map(() => mkdtempSync(path.join(tmpdir(), "tovrane-e2e-lan-attach-")));
const { first, second, skip } = await startPair(network, [{ home: homes[0] }, { home: homes[1] }]);
const MODEL = "e2e-attach-model";
const SOURCE = "export const greet = (name) => `Hello, ${name}`;\n";
const PNG = pngWithComment(64, 48, "swatch");

async function shoot(page, name) {
  for (const theme of THEMES) {
    await setTheme(page, theme);
    // Drawn in the new theme: the listeners ran, two frames went by.
    await framesDrawn(page);
    await page.screenshot({ path: path.join(screenshots, `${name}-${theme}.png`) });
  }
}

/** Turns Corvelle on under the device's name from its Preferences section, then closes Preferences. */
async function turnOnShare(page, name) {
  await page.evaluate((own) => localStorage.setItem("tovrane:lan-share-device-name", own), name);
  await page.getByRole("button", { name: "AI Settings" }).click();
  await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Corvelle" }).click();
  const panel = page.getByTestId("share-panel");
  await panel.getByRole("switch", { name: "Corvelle" }).click();
  await panel.getByText(`On as ${name}`).waitFor();
  return panel;
}

async function closePreferences(page) {
  const preferences = page.getByTestId("preferences");
  await preferences.getByRole("button", { name: /^(Close preferences|Back to app)$/ }).click();
  await preferences.waitFor({ state: "detached" });
}

describe("quick share and room attachments between two devices", () => {
  let browser;
  let alpha;
  let beta;
  let projects;
  let work;
  let alphaModel;
  let betaModel;
  /** The chat requests Beta's agent made for an attached task. */
  const asked = [];

  before(async () => {
    if (skip) return;
    mkdirSync(screenshots, { recursive: true });
    // Both work in clones of one team repository, each on main tracking its upstream.
    work = mkdtempSync(path.join(tmpdir(), "tovrane-e2e-lan-attach-project-"));
    const { clones } = teamRepositories(work, ["alpha", "beta"]);
    projects = [clones.alpha, clones.beta];
    writeFileSync(path.join(projects[0], "greet.js"), SOURCE);
    browser = await openBrowser();
    alpha = await openProjectWindow(browser, first.door, projects[0]);
    beta = await openProjectWindow(browser, second.door, projects[1]);
    alphaModel = await useIdleModel(network, 0, alpha);
    betaModel = await useScriptedModel(
      network,
      1,
      beta,
      (last, request) => {
        if (!last.includes("Attached files in this room message")) return undefined;
        asked.push(request.json);
        return { body: toolCallStream("final_answer", { content: "Read the note and looked at the picture." }) };
      },
      MODEL,
    );
  });

  after(async () => {
    await browser?.close();
    await first.door.stop?.();
    await second.door.stop?.();
    await alphaModel?.server.close();
    await betaModel?.server.close();
    await network.close();
    for (const folder of [...homes, ...(work ? [work] : [])])
      rmSync(folder, { recursive: true, force: true, maxRetries: 10 });
  });

  it("shares a selection and the current file from the editor's context menu", { skip }, async () => {
    await alpha.getByRole("tree", { name: "Files" }).getByRole("treeitem", { name: "greet.js", exact: true }).click();
    await alpha.locator(".monaco-host .view-lines").filter({ hasText: "Hello" }).waitFor({ timeout: 60000 });

    // With Corvelle off, the dialog names where to turn it on and cannot send.
    await alpha.locator(".monaco-host .view-lines").click();
    await alpha.keyboard.press("Control+A");
    await runEditorMenuItem(alpha, "Share Selection with Nearby Tovrane...");
    const dialog = alpha.getByTestId("quick-share");
    await dialog.getByText("Corvelle is off. Turn it on in Settings → Corvelle, then try again.").waitFor();
    assert.equal(await dialog.getByRole("heading", { name: "Selection from greet.js" }).count(), 1);
    assert.equal(await dialog.getByRole("button", { name: "Send" }).isDisabled(), true);
    await alpha.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });

    await turnOnShare(alpha, "Alpha");
    await closePreferences(alpha);
    await turnOnShare(beta, "Beta");
    await closePreferences(beta);

    await alpha.locator(".monaco-host .view-lines").click();
    await alpha.keyboard.press("Control+A");
    await runEditorMenuItem(alpha, "Share Selection with Nearby Tovrane...");
    await dialog.getByRole("radio", { name: /Beta/ }).waitFor({ timeout: DISCOVERY_MS });
    assert.match(await dialog.locator(".quick-share-message").innerText(), /Hello, \$\{name\}/);
    await shoot(alpha, "quick-share-dialog");
    await dialog.getByRole("button", { name: "Send" }).click();
    await dialog.getByText("Sent to Beta").waitFor();
    await dialog.waitFor({ state: "detached" });
    await beta
      .getByTestId("toast")
      .filter({ hasText: "Share from Alpha" })
      .filter({ hasText: "Hello" })
      .first()
      .waitFor();

    await runEditorMenuItem(alpha, "Share Current File with Nearby Tovrane...");
    await dialog.getByRole("heading", { name: "File: greet.js" }).waitFor();
    await dialog.getByText("greet.js", { exact: true }).waitFor();
    await dialog.getByRole("button", { name: "Send" }).click();
    await dialog.waitFor({ state: "detached" });
    await beta
      .getByTestId("toast")
      .filter({ hasText: "Share from Alpha" })
      .filter({ hasText: "1 file" })
      .first()
      .waitFor();
  });

  it(
    "checks the member's name, then an image and a text file reach the other member and its agent as data",
    { skip },
    async () => {
      const dismiss = async (page) => {
        const button = page.getByRole("button", { name: "Dismiss notification" });
        // Toasts also go by themselves: one may be gone before its click.
        for (let left = 10; left > 0 && (await button.count()) > 0; left -= 1)
          await button
            .first()
            .click({ timeout: 2000 })
            .catch(() => undefined);
      };
      await dismiss(alpha);
      await dismiss(beta);
      const alphaRoom = await openRoomPanel(alpha, { name: "Alpha" });
      const betaRoom = await openRoomPanel(beta, { name: "Beta" });
      const name = alphaRoom.getByRole("textbox", { name: "Your name in the room" });
      const rule = alphaRoom.locator("#room-name-rule");
      for (const [typed, text] of [
        ["A", "Use 2 to 40 characters."],
        ["-Alpha", "Use letters, numbers, spaces and . - _ ' only."],
      ]) {
        await name.fill(typed);
        assert.equal(await rule.innerText(), text);
        await alphaRoom.getByRole("tab", { name: "Create a room" }).click();
        await alphaRoom.getByRole("textbox", { name: "Room name" }).fill("Sprint");
        await alphaRoom.getByRole("button", { name: "Create room" }).click();
        await alphaRoom.locator(".room-notice.error").filter({ hasText: text }).waitFor();
      }
      await name.fill("Alpha");
      await createRoom(alphaRoom, "Sprint");

      // Beta tries the lead's name first: refused before anything is sent.
      await chooseRole(betaRoom, "BACKEND");
      const betaName = betaRoom.getByRole("textbox", { name: "Your name in the room" });
      await betaName.fill("alpha");
      await betaRoom.getByRole("tab", { name: /^Join nearby/ }).click();
      const entry = betaRoom
        .getByRole("list", { name: "Rooms nearby" })
        .getByRole("listitem")
        .filter({ hasText: "Sprint" });
      await entry.waitFor({ timeout: DISCOVERY_MS });
      // The room shares the lead's tracked branch.
      assert.match(await entry.innerText(), /Alpha · Lead Fullstack · main/);
      await entry.getByRole("button", { name: "Join" }).click();
      await betaRoom
        .getByText("Someone in Sprint already uses “alpha”. Choose another name under “Joining as”.")
        .waitFor();
      await betaName.fill("Beta");
      await entry.getByRole("button", { name: "Join" }).click();
      await betaRoom.getByRole("heading", { name: /Sprint/ }).waitFor();
      await admitMember(alphaRoom, "Beta");

      // Alpha attaches a picture and a note to a task for Beta's agent.
      // The page reads picked files when it prepares them: they stay until the suite ends.
      const folder = path.join(homes[0], "picked");
      mkdirSync(folder);
      writeFileSync(path.join(folder, "swatch.png"), PNG);
      writeFileSync(path.join(folder, "notes.md"), "# Plan\nKeep the ``` fence closed.\n");
      await alphaRoom
        .getByLabel("Attach files")
        .setInputFiles([path.join(folder, "swatch.png"), path.join(folder, "notes.md")]);
      const attached = alphaRoom.getByRole("list", { name: "Attached files" });
      await attached.getByText(/swatch\.png/).waitFor();
      await attached.getByText(/notes\.md/).waitFor();
      await alphaRoom.getByLabel("Send as").selectOption("task");
      await alphaRoom.getByRole("textbox", { name: "Message" }).fill("@backend-agent Look at these");
      await alphaRoom.getByRole("button", { name: "Send" }).click();

      const arrived = betaRoom.getByTestId("room-message").filter({ hasText: "Look at these" });
      await arrived.getByRole("img", { name: "swatch.png" }).waitFor({ timeout: DISCOVERY_MS });
      await arrived.getByText(/notes\.md/).click();
      await arrived.getByText("Keep the ``` fence closed.", { exact: false }).waitFor();
      // Nothing ran before the local click.
      assert.equal(asked.length, 0);
      await shoot(beta, "room-attachments");
      const card = betaRoom.getByRole("group", { name: /Task for @backend-agent from Alpha/ });
      await card.getByRole("button", { name: "Run on this device" }).click();
      await betaRoom.getByText("@backend-agent responded in the room.").waitFor({ timeout: 60000 });

      assert.equal(asked.length >= 1, true);
      const request = JSON.stringify(asked[0]);
      assert.match(request, /Attached files in this room message \(2\):/);
      assert.match(request, /- image: swatch\.png \(image\/png, \d+ bytes\) — provided as image input/);
      assert.match(request, /- file: notes\.md \(text\/(markdown|plain), \d+ bytes\)/);
      // The picture went to the agent as an image part (inlined only for models that take images).
      assert.match(request, /"type\\?":\s*\\?"image\\?"[\s\S]*Reference: attachment:room-att-[0-9a-z]+-[0-9a-z]{8}/);

      // Admitted, Beta tells the room who it is.
      await alphaRoom.getByText("Beta is here as Backend. Tag @backend-agent for their agent.").waitFor({
        timeout: DISCOVERY_MS,
      });
      await alphaRoom.getByText("Read the note and looked at the picture.").waitFor({ timeout: DISCOVERY_MS });
    },
  );
});
