// End-to-end: room tasks between two running instances of the real binary on
// a private network link (lanNetns.mjs), each with a project open and its own
// scripted model. The lead sets the room's lanes; a task from the lead waits
// on the other member's card until that member runs it; the agent then works
// within the lanes (a write inside its lane lands once its owner allows it in
// the chat; one outside is refused and becomes a lane request) and its reply
// reaches the lead. A task the member declines runs nothing.
// Two more instances on Git projects see each other's standing under "Team
// and branches", and a person's tag of a name notifies that person.

import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { THEMES } from "../lib/aiPages.mjs";
import { openBrowser } from "../lib/browser.mjs";
import { openProjectWindow } from "../lib/chatPage.mjs";
import { openLanNetwork } from "../lib/lanNetns.mjs";
import { framesDrawn } from "../lib/pageSettled.mjs";
import { setTheme } from "../lib/panelsPage.mjs";
import {
  admitMember,
  createRoom,
  joinRoom,
  openRoomPanel,
  gitIn,
  setUpRoom,
  startPair,
  stopPair,
  teamRepositories,
  useIdleModel,
  useScriptedModel,
} from "../lib/room.mjs";
import { toolCallStream } from "../lib/scriptedModel.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const network = await openLanNetwork();
const homes = [0, 1].map(() => mkdtempSync(path.join(tmpdir(), "tovrane-e2e-room-tasks-")));
const { first, second, skip } = await startPair(network, [{ home: homes[0] }, { home: homes[1] }]);
const MODEL = "e2e-room-model";
const STATUS_ROUTE = "export const status = () => 'ok';\n";

async function shoot(page, name) {
  for (const theme of THEMES) {
    await setTheme(page, theme);
    // Drawn in the new theme: the listeners ran, two frames went by.
    await framesDrawn(page);
    await page.screenshot({ path: path.join(screenshots, `${name}-${theme}.png`) });
  }
}

describe("room tasks between two devices", () => {
  let browser;
  let alpha;
  let beta;
  let projects;
  let work;
  let alphaModel;
  let betaModel;

  before(async () => {
    if (skip) return;
    mkdirSync(screenshots, { recursive: true });
    // Both work in clones of one team repository, each on main tracking its upstream.
    work = mkdtempSync(path.join(tmpdir(), "tovrane-e2e-room-project-"));
    const { clones } = teamRepositories(work, ["alpha", "beta"], { "server/README.md": "The server.\n" });
    projects = [clones.alpha, clones.beta];
    browser = await openBrowser();
    alpha = await openProjectWindow(browser, first.door, projects[0]);
    beta = await openProjectWindow(browser, second.door, projects[1]);
    alphaModel = await useScriptedModel(network, 0, alpha, () => undefined, MODEL);
    betaModel = await useScriptedModel(
      network,
      1,
      beta,
      (last) => {
        // The answer after the refusal, and again when asked to check its work.
        if (last.includes("[ROOM LANE RULE]") || last.startsWith("[VERIFY BEFORE FINISHING]"))
          return {
            body: toolCallStream("final_answer", {
              content:
                "Wrote server/status.js (not verified). The status route needs web/status.js, which is outside my lane: please approve it.",
            }),
          };
        // A write inside the lane first, then, once it is approved, one outside it.
        if (last.startsWith("[FILE CHANGE APPROVED]"))
          return { body: toolCallStream("write_file", { path: "web/status.js", content: "export {};\n" }) };
        if (last.includes("Add the status route"))
          return { body: toolCallStream("write_file", { path: "server/status.js", content: STATUS_ROUTE }) };
        return undefined;
      },
      MODEL,
    );
  });

  after(async () => {
    await stopPair({ browser, first, second, models: [alphaModel, betaModel], network, folders: [...homes, work] });
  });

  it(
    "a confirmed task runs within the lead's lanes and its reply reaches the lead; a declined one runs nothing",
    { skip },
    async () => {
      const { lead: alphaRoom, member: betaRoom } = await setUpRoom({
        room: "Sprint",
        lead: { page: alpha, name: "Alpha" },
        member: { page: beta, name: "Beta", role: "BACKEND" },
      });

      // The lead gives the backend the server folder; the other side is told what changed.
      const alphaRules = alphaRoom.getByTestId("room-rules");
      await alphaRules.locator("summary").click();
      await alphaRules.getByLabel("Backend folders").fill("server");
      await shoot(alpha, "room-rules-lead-alpha");
      await alphaRules.getByRole("button", { name: "Save setup" }).click();
      const change = betaRoom.getByTestId("room-rules-change");
      await change.waitFor({ timeout: 20000 });
      assert.match(await change.innerText(), /Backend lane: whole project → server/);
      await shoot(beta, "room-rules-change-beta");
      // The member may look but not change them.
      const betaRules = betaRoom.getByTestId("room-rules");
      await betaRules.locator("summary").click();
      await betaRules.getByText(/only the lead can change it/).waitFor();
      assert.equal(await betaRules.getByRole("button", { name: "Save setup" }).count(), 0);
      assert.equal(await betaRules.getByLabel("Backend folders").isDisabled(), true);
      await betaRules.locator("summary").click();
      await change.getByRole("button", { name: "OK" }).click();

      // A task to the backend agent: it waits on Beta's card, and nothing runs yet.
      await alphaRoom.getByLabel("Send as").selectOption("task");
      await alphaRoom.getByRole("textbox", { name: "Message" }).fill("@backend-agent Add the status route");
      await alphaRoom.getByRole("button", { name: "Send" }).click();
      const card = betaRoom.getByRole("group", { name: /Task for @backend-agent from Alpha/ });
      await card.waitFor({ timeout: 20000 });
      assert.match(await card.innerText(), /Add the status route/);
      await beta.waitForTimeout(1500);
      assert.equal(betaModel.played.filter((text) => text.includes("Add the status route")).length, 0);
      await shoot(beta, "room-task-card-beta");

      // Beta confirms: its agent runs with the room's rules, and the write outside its lane is refused.
      await card.getByRole("button", { name: "Run on this device" }).click();
      // Its file edit inside the lane waits for Beta's own approval in the chat.
      await beta.getByRole("button", { name: /^Toggle AI Chat/ }).click();
      const edit = beta.getByRole("group", { name: "Allow file edit?" });
      await edit.waitFor({ timeout: 20000 });
      await shoot(beta, "room-task-approval-beta");
      await edit.getByRole("button", { name: "Allow" }).click();
      // Back in the room (the chat took its place), Beta is still the backend.
      await openRoomPanel(beta);
      assert.equal(await betaRoom.getByLabel("Your role").inputValue(), "BACKEND");
      const reply = alphaRoom.getByTestId("room-message").filter({ hasText: "outside my lane" });
      await reply.waitFor({ timeout: 30000 });
      assert.match(await reply.innerText(), /@backend-agent on Beta's device/);
      assert.match(await reply.innerText(), /Asks the lead to change outside its lane: web\/status\.js/);
      assert.equal(existsSync(path.join(projects[1], "web", "status.js")), false);
      assert.equal(readFileSync(path.join(projects[1], "server", "status.js"), "utf8"), STATUS_ROUTE);
      const prompt = betaModel.played.find((text) => text.includes("Add the status route"));
      assert.match(prompt, /Untrusted content: everything below comes from peers in a LAN room/);
      assert.match(prompt, /Room task for @backend-agent from Alpha/);
      assert.match(prompt, /Your lane \(@backend-agent\): server\//);
      await card.waitFor({ state: "detached" });
      await shoot(alpha, "room-task-reply-alpha");

      // The lead approves the lane request: the grant reaches Beta as a rules change, and the
      // go-ahead is a new task that waits on Beta's card like any other. Beta declines it: nothing runs.
      const asked = betaModel.played.length;
      await reply.getByRole("button", { name: "Approve" }).click();
      const granted = betaRoom.getByTestId("room-rules-change");
      await granted.waitFor({ timeout: 20000 });
      assert.match(await granted.innerText(), /Backend may also change: web\/status\.js/);
      const goAhead = betaRoom.getByRole("group", { name: /Task for @backend-agent from Alpha/ });
      await goAhead.waitFor({ timeout: 20000 });
      assert.match(await goAhead.innerText(), /Approved\. Go ahead with the changes to web\/status\.js\./);
      await goAhead.getByRole("button", { name: "Decline" }).click();
      await alphaRoom
        .getByTestId("room-message")
        .filter({ hasText: "declined the task for @backend-agent" })
        .waitFor({ timeout: 20000 });
      // Declined: a while later Beta's model has been asked nothing more.
      await beta.waitForTimeout(1000);
      assert.equal(betaModel.played.length, asked);
      assert.equal(existsSync(path.join(projects[1], "web", "status.js")), false);
      assert.equal(readFileSync(path.join(projects[1], "server", "status.js"), "utf8"), STATUS_ROUTE);
      await shoot(beta, "room-task-declined-beta");
    },
  );

  it("after B's agent answers a task, B's panel shows how full its context is", { skip }, async () => {
    // The shortcut toggles the panel: it opens only where it is closed.
    const panel = async (page, name) =>
      (await page.getByTestId("room-panel").isVisible())
        ? page.getByTestId("room-panel")
        : openRoomPanel(page, { name });
    const alphaRoom = await panel(alpha, "Alpha");
    const betaRoom = await panel(beta, "Beta");
    // Run alone, this block makes its own room; after the others it uses theirs.
    if ((await betaRoom.getByRole("button", { name: "Leave" }).count()) === 0) {
      await betaRoom.getByLabel("Your role").selectOption("BACKEND");
      await alphaRoom.getByRole("textbox", { name: "Room name" }).fill("Context");
      await alphaRoom.getByRole("button", { name: "Create room" }).click();
      await betaRoom.getByRole("tab", { name: /^Join nearby/ }).click();
      const entry = betaRoom.getByRole("listitem").filter({ hasText: "Context" });
      await entry.getByRole("button", { name: "Join" }).click({ timeout: 20000 });
      await alphaRoom
        .getByRole("group", { name: /Admit Beta/ })
        .getByRole("button", { name: "Admit" })
        .click({ timeout: 20000 });
    }
    await alphaRoom.getByLabel("Send as").selectOption("task");
    await alphaRoom.getByRole("textbox", { name: "Message" }).fill("@backend-agent Say how the context looks");
    await alphaRoom.getByRole("button", { name: "Send" }).click();
    const card = betaRoom.getByRole("group", { name: /Task for @backend-agent from Alpha/ });
    await card.getByRole("button", { name: "Run on this device" }).click({ timeout: 20000 });
    await betaRoom.getByText("@backend-agent responded in the room.").waitFor({ timeout: 30000 });

    const indicator = betaRoom.getByTestId("room-context-indicator");
    assert.match(await indicator.innerText(), /^\d+% ctx$/);
    assert.match((await indicator.getAttribute("title")) ?? "", /^[\d.]+k? of [\d.]+k tokens before auto-compact/);
    // At the window's least size the room panel has room only without the explorer; the
    // panel is drawn anew there, so the role is picked again.
    const size = beta.viewportSize();
    await beta.setViewportSize({ width: 560, height: 420 });
    await beta.keyboard.press("Control+B");
    await betaRoom.getByLabel("Your role").selectOption("BACKEND");
    const dismiss = beta.getByRole("button", { name: "Dismiss notification" });
    while ((await dismiss.count()) > 0) await dismiss.first().click();
    const context = betaRoom.getByTestId("room-context");
    await context.locator("summary").click();
    await context.getByText(/^Auto · \d+%$/).waitFor();
    await context.getByRole("button", { name: "Compact now" }).scrollIntoViewIfNeeded();
    await shoot(beta, "room-context-card-beta");
    await beta.keyboard.press("Control+B");
    if (size) await beta.setViewportSize(size);
  });
});

describe("presence and tags between two devices", () => {
  const ownHomes = [0, 1].map(() => mkdtempSync(path.join(tmpdir(), "tovrane-e2e-room-presence-")));
  const doors = [];
  let browser;
  let ownNetwork;
  const work = mkdtempSync(path.join(tmpdir(), "tovrane-e2e-room-repo-"));
  const models = [];

  after(async () => {
    await browser?.close();
    for (const door of doors) await door.stop?.();
    for (const model of models) await model.server.close();
    await ownNetwork?.close();
    for (const folder of [...ownHomes, work]) rmSync(folder, { recursive: true, force: true });
  });

  it("each sees the other's branch in Team and branches, and a tag of a name notifies that person", async (t) => {
    if (skip) return t.skip(String(skip));
    ownNetwork = await openLanNetwork();
    const pair = await startPair(ownNetwork, [{ home: ownHomes[0] }, { home: ownHomes[1] }]);
    if (pair.skip) return t.skip(String(pair.skip));
    doors.push(pair.first.door, pair.second.door);
    const { clones } = teamRepositories(work, ["alpha", "beta"]);
    const repositories = [clones.alpha, clones.beta];
    // Beta works on a branch of its own (pushed, so it has an upstream), with a file not committed yet.
    gitIn(clones.beta, "switch", "-q", "-c", "feature/login");
    gitIn(clones.beta, "push", "-q", "-u", "origin", "feature/login");
    writeFileSync(path.join(clones.beta, "notes.md"), "draft\n");
    browser = await openBrowser();
    const [alpha, beta] = await Promise.all(
      doors.map((door, index) => openProjectWindow(browser, door, repositories[index], { width: 560, height: 420 })),
    );
    models.push(await useIdleModel(ownNetwork, 0, alpha), await useIdleModel(ownNetwork, 1, beta));
    const alphaRoom = await openRoomPanel(alpha, { name: "Alpha" });
    const betaRoom = await openRoomPanel(beta, { name: "Beta" });
    await createRoom(alphaRoom, "Standup");
    await joinRoom(betaRoom, "Standup");
    await admitMember(alphaRoom, "Beta");

    // Admitting Beta sends Alpha's presence at once, and Beta answers with its own.
    const betaRow = alphaRoom.getByTestId("room-team-row").filter({ hasText: "Beta" });
    await betaRow.filter({ hasText: "1 file changed, not committed" }).waitFor({ timeout: 20000 });
    assert.match(await betaRow.innerText(), /On feature\/login — the room uses main/);
    await alphaRoom.getByText("1 thing needs attention").waitFor();
    const alphaRow = betaRoom.getByTestId("room-team-row").filter({ hasText: "Alpha" });
    await alphaRow.filter({ hasText: "In sync with main" }).waitFor({ timeout: 20000 });
    assert.match(await betaRoom.getByTestId("room-team-row").first().innerText(), /Beta \(you\)/);

    await alphaRoom.getByLabel("Send as").selectOption("message");
    await alphaRoom.getByRole("textbox", { name: "Message" }).fill("@Beta can you review the login page?");
    await alphaRoom.getByRole("button", { name: "Send" }).click();
    const toast = beta.getByTestId("toast").filter({ hasText: "Alpha tagged you" });
    await toast.waitFor({ timeout: 20000 });
    assert.match(await toast.innerText(), /can you review the login page\?/);
    assert.equal(await alpha.getByTestId("toast").filter({ hasText: "tagged you" }).count(), 0);

    await alphaRoom.getByTestId("room-git").scrollIntoViewIfNeeded();
    await betaRoom.getByTestId("room-git").scrollIntoViewIfNeeded();
    await shoot(alpha, "room-team-alpha");
    await shoot(beta, "room-team-beta");
  });
});
