// End-to-end: what the room panel asks for before a room is made. One
// instance of the real binary opens three projects: a plain folder, a Git
// repository whose branch has no upstream, and a clone that tracks its
// upstream. Only the last looks for nearby rooms, and a room is created there
// only once a model is chosen.
//
// The instance runs on a private network link of this run (lanNetns.mjs).

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { openBrowser } from "../lib/browser.mjs";
import { openProjectWindow } from "../lib/chatPage.mjs";
import { invokeFromPage, openInvokePage } from "../lib/invokePage.mjs";
import { openLanNetwork } from "../lib/lanNetns.mjs";
import { gitIn, openRoomPanel, teamRepositories, useIdleModel } from "../lib/room.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const network = await openLanNetwork();
const home = mkdtempSync(path.join(tmpdir(), "tovrane-e2e-room-checks-"));
const work = mkdtempSync(path.join(tmpdir(), "tovrane-e2e-room-checks-projects-"));
const { door, skip } = await network.start(0, { home });

describe("the checks before a room is created", () => {
  let browser;
  let layer;
  let model;
  const projects = { plain: path.join(work, "plain"), local: path.join(work, "local"), tracked: "" };

  /** Whether this instance looks for nearby rooms. */
  const discovering = async () => {
    const answer = await invokeFromPage(layer, "lan_collab_status");
    assert.equal(answer.ok, true);
    return answer.value.enabled;
  };

  /** Opens the project's window and its room panel, tries to create a room and waits for the answer shown. */
  async function tryCreate(project, text, shot) {
    const page = await openProjectWindow(browser, door, project, { width: 900, height: 720 });
    const panel = await openRoomPanel(page, { name: "Alpha" });
    await panel.getByRole("textbox", { name: "Your name in the room" }).fill("Alpha");
    await panel.getByRole("tab", { name: "Create a room" }).click();
    await panel.getByRole("textbox", { name: "Room name" }).fill("Checks");
    await panel.getByRole("button", { name: "Create room" }).click();
    await panel.locator(".room-notice").filter({ hasText: text }).waitFor();
    await page.screenshot({ path: path.join(screenshots, `${shot}.png`) });
    return { page, panel };
  }

  before(async () => {
    if (skip) return;
    mkdirSync(screenshots, { recursive: true });
    mkdirSync(projects.plain);
    writeFileSync(path.join(projects.plain, "notes.md"), "no repository here\n");
    mkdirSync(projects.local);
    gitIn(projects.local, "init", "--quiet", "--initial-branch=main");
    writeFileSync(path.join(projects.local, "README.md"), "local only\n");
    gitIn(projects.local, "add", "README.md");
    gitIn(projects.local, "-c", "user.name=E2E", "-c", "user.email=e2e@example.com", "commit", "-q", "-m", "Start");
    projects.tracked = teamRepositories(work, ["tracked"]).clones.tracked;
    browser = await openBrowser();
    layer = await openInvokePage(browser, door);
  });

  after(async () => {
    await browser?.close();
    await door?.stop?.();
    await model?.server.close();
    await network.close();
    for (const folder of [home, work]) rmSync(folder, { recursive: true, force: true });
  });

  it(
    "asks for a repository, then an upstream, then a model; discovery starts only from the tracked branch",
    {
      skip,
    },
    async () => {
      await tryCreate(projects.plain, "Open a Git repository before creating an agent room.", "room-check-repository");
      assert.equal(await discovering(), false);
      await tryCreate(projects.local, "Set an upstream branch before creating an agent room.", "room-check-upstream");
      assert.equal(await discovering(), false);

      // Opening the panel here starts discovery: the lobby can list rooms nearby.
      const started = layer.evaluate(
        () =>
          new Promise((resolve) => {
            void window.tovraneInvokeLayer.listen("lan-collab-status", (event) => {
              if (event.payload.enabled) resolve(true);
            });
          }),
      );
      const tracked = await openProjectWindow(browser, door, projects.tracked, { width: 900, height: 720 });
      const panel = await openRoomPanel(tracked, { name: "Alpha" });
      assert.equal(await started, true);
      assert.equal(await discovering(), true);
      await panel.getByRole("textbox", { name: "Your name in the room" }).fill("Alpha");
      await panel.getByRole("tab", { name: "Create a room" }).click();
      await panel.getByRole("textbox", { name: "Room name" }).fill("Checks");
      await panel.getByRole("button", { name: "Create room" }).click();
      await panel
        .locator(".room-notice")
        .filter({ hasText: "Choose a model for your agent before creating the room." })
        .waitFor();
      await tracked.screenshot({ path: path.join(screenshots, "room-check-model.png") });

      model = await useIdleModel(network, 0, tracked);
      if (!(await panel.isVisible())) await openRoomPanel(tracked);
      await panel.getByRole("textbox", { name: "Room name" }).fill("Checks");
      await panel.getByRole("button", { name: "Create room" }).click();
      await panel.getByRole("heading", { name: /Checks/ }).waitFor();
      assert.match(await panel.innerText(), /Hosted by Alpha/);
    },
  );
});
