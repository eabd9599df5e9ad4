// End-to-end: the room setup editor on two running instances of the real
// binary on a private network link of the run (lanNetns.mjs), each with a
// project open. The lead gives roles
// folders from the project's folder tree and from its CODEOWNERS, saves, and
// the other member's panel follows the new rules; the other member may look
// at the setup but not change it.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { THEMES } from "../lib/aiPages.mjs";
import { openBrowser } from "../lib/browser.mjs";
import { openProjectWindow } from "../lib/chatPage.mjs";
import { openLanNetwork } from "../lib/lanNetns.mjs";
import { animationsSettled, framesDrawn } from "../lib/pageSettled.mjs";
import { setTheme } from "../lib/panelsPage.mjs";
import { setUpRoom, startPair, stopPair, teamRepositories, useIdleModel } from "../lib/room.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const network = await openLanNetwork();
const homes = [0, 1].map(() => mkdtempSync(path.join(tmpdir(), "tovrane-e2e-room-setup-")));
const { first, second, skip } = await startPair(network, [{ home: homes[0] }, { home: homes[1] }]);

/** Both themes at the window's smallest size, where the room panel has the room the explorer leaves. */
async function shoot(page, name, shown) {
  const size = page.viewportSize();
  await shown.scrollIntoViewIfNeeded();
  await page.screenshot({ path: path.join(screenshots, `${name}-wide.png`) });
  await page.keyboard.press("Control+B");
  await page.getByTestId("explorer").waitFor({ state: "hidden" });
  await page.setViewportSize({ width: 560, height: 420 });
  for (const theme of THEMES) {
    await setTheme(page, theme);
    await shown.scrollIntoViewIfNeeded();
    // Drawn in the new theme and size: the listeners ran, the panels stand, two frames went by.
    await animationsSettled(page);
    await framesDrawn(page);
    await page.screenshot({ path: path.join(screenshots, `${name}-${theme}.png`) });
  }
  if (size) await page.setViewportSize(size);
  // The layout follows the size a frame later; the explorer comes back once the room panel fits beside it.
  await framesDrawn(page);
  await page.keyboard.press("Control+B");
  await page.getByTestId("explorer").waitFor();
}

/** A folder's row in the setup's tree, by its path below the project. */
const row = (setup, name) =>
  setup
    .getByRole("region", { name: "Project folders" })
    .locator(".room-tree-row")
    .filter({
      has: setup.page().getByRole("button", { name, exact: true }),
    });

describe("room setup", () => {
  let browser;
  let alpha;
  let beta;
  let projects;
  let work;
  const models = [];
  let alphaRoom;
  let betaRoom;

  before(async () => {
    if (skip) return;
    mkdirSync(screenshots, { recursive: true });
    // Both work in clones of one team repository, each on main tracking its upstream.
    work = mkdtempSync(path.join(tmpdir(), "tovrane-e2e-room-setup-project-"));
    const { clones } = teamRepositories(work, ["alpha", "beta"]);
    projects = [clones.alpha, clones.beta];
    for (const folder of ["server", "web/src", "web/assets", "node_modules/x", ".hidden", ".github", "dist"])
      mkdirSync(path.join(projects[0], folder), { recursive: true });
    writeFileSync(
      path.join(projects[0], ".github", "CODEOWNERS"),
      "# owners\n/web/ @acme/frontend\n*.js @acme/backend\n/server/ @acme/backend @someone\n",
    );
    browser = await openBrowser();
    alpha = await openProjectWindow(browser, first.door, projects[0]);
    beta = await openProjectWindow(browser, second.door, projects[1]);
    models.push(await useIdleModel(network, 0, alpha), await useIdleModel(network, 1, beta));

    ({ lead: alphaRoom, member: betaRoom } = await setUpRoom({
      room: "Setup",
      lead: { page: alpha, name: "Alpha", role: "FRONTEND" },
      member: { page: beta, name: "Beta" },
    }));
  });

  after(async () => {
    await stopPair({ browser, first, second, models, network, folders: [...homes, work] });
  });

  it(
    "the lead gives folders from the tree and saves; the other member follows and may only look",
    { skip },
    async () => {
      const setup = alphaRoom.getByTestId("room-rules");
      await setup.locator("summary").click();
      await setup.getByText("Give each role its folders. Agents follow this from their next task.").waitFor();
      await setup.getByText("Not set up yet: agents may change the whole project.").waitFor();
      await setup.getByText("Nothing changes for agents until you save.").waitFor();

      // The top level: visible folders and .github, by name; nothing hidden, built or installed.
      const tree = setup.getByRole("region", { name: "Project folders" });
      await tree.getByRole("button", { name: "web", exact: true }).waitFor();
      const top = await tree.locator(":scope > ul > li > .room-tree-row .room-tree-folder").allInnerTexts();
      assert.deepEqual(top, [".github", "server", "web"]);

      // Backend takes server; the frontend takes web/src, then server, which leaves the backend.
      await setup
        .getByRole("group", { name: "Role" })
        .getByRole("button", { name: /^Backend/ })
        .click();
      await tree.getByRole("button", { name: "server", exact: true }).click();
      await row(setup, "server").getByText("Backend").waitFor();
      await setup
        .getByRole("group", { name: "Role" })
        .getByRole("button", { name: /^Frontend/ })
        .click();
      await tree.getByRole("button", { name: "Open web" }).click();
      await tree.getByRole("button", { name: "src", exact: true }).click();
      assert.equal(await setup.getByLabel("Frontend folders").inputValue(), "web/src");
      await tree.getByRole("button", { name: "server", exact: true }).click();
      assert.equal(await setup.getByLabel("Backend folders").inputValue(), "");
      assert.equal(await setup.getByLabel("Frontend folders").inputValue(), "web/src, server");
      // Chosen again, it goes back: then the backend takes it once more.
      await tree.getByRole("button", { name: "server", exact: true }).click();
      assert.equal(await setup.getByLabel("Frontend folders").inputValue(), "web/src");
      await setup
        .getByRole("group", { name: "Role" })
        .getByRole("button", { name: /^Backend/ })
        .click();
      await tree.getByRole("button", { name: "server", exact: true }).click();
      await setup.getByRole("radio", { name: /Never/ }).check();
      await shoot(alpha, "room-setup-lead", tree);

      await setup.getByRole("button", { name: "Save setup" }).click();
      const change = betaRoom.getByTestId("room-rules-change");
      await change.waitFor({ timeout: 20000 });
      const told = await change.innerText();
      assert.match(told, /Backend lane: whole project → server/);
      assert.match(told, /Frontend lane: whole project → web\/src/);
      assert.match(told, /Outside the lane: Ask first → Never/);
      await change.getByRole("button", { name: "OK" }).click();

      // The member sees the lead's rules, read-only.
      const theirs = betaRoom.getByTestId("room-rules");
      await theirs.locator("summary").click();
      await theirs.getByText("Set by Alpha, the room lead. You can look; only the lead can change it.").waitFor();
      assert.equal(await theirs.getByLabel("Backend folders").inputValue(), "server");
      assert.equal(await theirs.getByLabel("Backend folders").isDisabled(), true);
      assert.equal(await theirs.getByRole("radio", { name: /Never/ }).isChecked(), true);
      assert.equal(await theirs.getByRole("button", { name: "Save setup" }).count(), 0);
      assert.equal(await theirs.getByRole("button", { name: "Read CODEOWNERS" }).count(), 0);
      await shoot(beta, "room-setup-member", theirs.locator("summary"));
      await theirs.locator("summary").click();
    },
  );

  it(
    "reading CODEOWNERS replaces the lanes; a role moved to another repository leaves its folders behind",
    { skip },
    async () => {
      const setup = alphaRoom.getByTestId("room-rules");
      if ((await setup.getAttribute("open")) === null) await setup.locator("summary").click();
      await setup.getByRole("button", { name: "Read CODEOWNERS" }).click();
      await setup.getByText("Read 2 folder(s) from CODEOWNERS.").waitFor();
      assert.equal(await setup.getByLabel("Frontend folders").inputValue(), "web");
      assert.equal(await setup.getByLabel("Backend folders").inputValue(), "server");
      await row(setup, "web").getByText("Frontend").waitFor();
      await shoot(alpha, "room-setup-codeowners", setup.getByRole("region", { name: "Project folders" }));

      // A second repository: the backend moves there and leaves its folders behind, on a branch of its own.
      await setup.getByRole("textbox", { name: "Repository address" }).fill("git@host.example:team/api.git");
      await setup.getByRole("button", { name: "Add repository" }).click();
      await setup.getByRole("list", { name: "Repositories" }).getByText("api", { exact: true }).waitFor();
      await setup
        .getByRole("group", { name: "Role" })
        .getByRole("button", { name: /^Backend/ })
        .click();
      await setup.getByLabel("Backend repository").selectOption("api");
      await setup.getByText("Backend now works in api. Its folders in the other one were cleared.").waitFor();
      assert.equal(await setup.getByLabel("Backend folders").inputValue(), "");
      await setup.getByLabel("Backend branch").fill("feature/api");
      await setup.getByRole("button", { name: "Save setup" }).click();
      const change = betaRoom.getByTestId("room-rules-change");
      await change.waitFor({ timeout: 20000 });
      assert.match(await change.innerText(), /Repositories or branches changed/);
      assert.match(await change.innerText(), /Frontend lane: web\/src → web/);
    },
  );
});
