// End-to-end: what a member does to the room's messages from the panel, with
// two running instances of the real binary on a private network link
// (lanNetns.mjs). The room keeps running while its panel is hidden: the lead
// stops the task the member's agent runs, the member's device hears the stop
// there, and Continue on the member's own stopped reply runs it again, the new
// reply taking the old one's place. A reply carries what it answers; a member
// withdraws and restores its own line, and cannot bring back a line the host
// withdrew, not even with a record of its own.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { openBrowser } from "../lib/browser.mjs";
import { openProjectWindow } from "../lib/chatPage.mjs";
import { invokeFromPage, openInvokePage } from "../lib/invokePage.mjs";
import { openLanNetwork } from "../lib/lanNetns.mjs";
import { openRoomPanel, setUpRoom, startPair, stopPair, teamRepositories, useScriptedModel } from "../lib/room.mjs";
import { sse, toolCallStream } from "../lib/scriptedModel.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const network = await openLanNetwork();
const homes = [0, 1].map(() => mkdtempSync(path.join(tmpdir(), "tovrane-e2e-room-actions-")));
const { first, second, skip } = await startPair(network, [{ home: homes[0] }, { home: homes[1] }]);
const MODEL = "e2e-room-model";
const AGAIN = "Picked the long job up again.";

describe("a member's actions on the room's messages", () => {
  let browser;
  let alpha;
  let beta;
  let work;
  let lead;
  let member;
  const models = [];

  before(async () => {
    if (skip) return;
    mkdirSync(screenshots, { recursive: true });
    work = mkdtempSync(path.join(tmpdir(), "tovrane-e2e-room-actions-project-"));
    const { clones } = teamRepositories(work, ["alpha", "beta"]);
    browser = await openBrowser();
    alpha = await openProjectWindow(browser, first.door, clones.alpha, { width: 1200, height: 860 });
    beta = await openProjectWindow(browser, second.door, clones.beta, { width: 1200, height: 860 });
    let longJobs = 0;
    models.push(
      await useScriptedModel(network, 0, alpha, () => undefined, MODEL),
      await useScriptedModel(
        network,
        1,
        beta,
        (last) => {
          if (last.startsWith("[VERIFY BEFORE FINISHING]"))
            return { body: toolCallStream("final_answer", { content: AGAIN }) };
          if (!last.includes("Long job")) return undefined;
          longJobs += 1;
          // The first run starts answering and never ends, until it is stopped.
          if (longJobs === 1) return { body: [sse({ choices: [{ delta: { content: "Working" } }] })], hang: true };
          return { body: toolCallStream("final_answer", { content: AGAIN }) };
        },
        MODEL,
      ),
    );
    ({ lead, member } = await setUpRoom({
      room: "Actions",
      lead: { page: alpha, name: "Alpha" },
      member: { page: beta, name: "Beta", role: "BACKEND" },
    }));
  });

  after(async () => {
    await stopPair({ browser, first, second, models, network, folders: [...homes, work] });
  });

  it(
    "the lead stops the member's running task while the member's panel is hidden; the member's Continue runs it again",
    { skip },
    async () => {
      // Tasks for agents are what the box sends until the member picks people.
      assert.equal(await lead.getByLabel("Send as").inputValue(), "task");
      await lead.getByRole("textbox", { name: "Message" }).fill("@backend-agent Long job");
      await lead.getByRole("button", { name: "Send" }).click();
      const card = member.getByRole("group", { name: /Task for @backend-agent from Alpha/ });
      await card.getByRole("button", { name: "Run on this device" }).click({ timeout: 20000 });
      // The running line, not the team row that says the same once Beta's presence arrives.
      await member
        .getByRole("status")
        .filter({ hasText: /^@backend-agent is working/ })
        .waitFor({ timeout: 30000 });

      // Beta turns to its Git panel: the room panel is hidden, the room is not.
      await beta.getByRole("button", { name: /^Toggle Git/ }).click();
      await member.waitFor({ state: "detached" });

      const asked = lead.getByTestId("room-message").filter({ hasText: "Long job" });
      await asked.getByRole("button", { name: "Stop" }).click({ timeout: 20000 });
      const stopped = lead.getByTestId("room-message").filter({ hasText: "Stopped before" });
      await stopped.waitFor({ timeout: 20000 });
      await asked.getByRole("button", { name: "Stop" }).waitFor({ state: "detached" });
      // Not the lead's reply: it asks Beta's device; Beta's own panel runs it here.
      await stopped.getByRole("button", { name: "Continue" }).waitFor();

      await openRoomPanel(beta);
      const own = member.getByTestId("room-message").filter({ hasText: "Stopped before" });
      await own.getByRole("button", { name: "Continue" }).click();
      const again = lead.getByTestId("room-message").filter({ hasText: AGAIN });
      await again.waitFor({ timeout: 30000 });
      // The new reply takes the stopped one's place in both panels.
      await stopped.waitFor({ state: "detached" });
      await own.waitFor({ state: "detached" });
      assert.equal(await member.getByTestId("room-message").filter({ hasText: AGAIN }).count(), 1);
    },
  );

  it("a reply names what it answers; a member restores its own withdrawal but not the host's", { skip }, async () => {
    await lead.getByLabel("Send as").selectOption("message");
    await member.getByLabel("Send as").selectOption("message");
    await lead.getByRole("textbox", { name: "Message" }).fill("The plan is ready");
    await lead.getByRole("button", { name: "Send" }).click();
    const plan = member.getByTestId("room-message").filter({ hasText: "The plan is ready" });
    await plan.getByRole("button", { name: "Reply" }).click({ timeout: 20000 });
    const replying = member.getByRole("group", { name: "Replying to" });
    assert.match(await replying.innerText(), /Replying to Alpha: The plan is ready/);
    await member.getByRole("textbox", { name: "Message" }).fill("Looks good");
    await member.getByRole("button", { name: "Send" }).click();
    await replying.waitFor({ state: "detached" });
    assert.equal(await member.getByRole("textbox", { name: "Message" }).inputValue(), "");
    const answer = lead.getByTestId("room-message").filter({ hasText: "Looks good" });
    await answer.waitFor({ timeout: 20000 });
    assert.match(await answer.locator("blockquote").innerText(), /Alpha: The plan is ready/);
    await alpha.screenshot({ path: path.join(screenshots, "room-reply-alpha.png") });

    // Beta withdraws its line: gone at Alpha's, a stub at Beta's that brings it back.
    const mine = member.getByTestId("room-message").filter({ hasText: "Looks good" });
    await mine.getByRole("button", { name: "Withdraw" }).click();
    await answer.waitFor({ state: "detached", timeout: 20000 });
    const stub = member.getByTestId("room-withdrawn").filter({ hasText: "Looks good" });
    await beta.screenshot({ path: path.join(screenshots, "room-withdrawn-beta.png") });
    await stub.getByRole("button", { name: "Restore" }).click();
    await answer.waitFor({ timeout: 20000 });

    // The host withdraws it: Beta has nothing to restore, and a RESTORE record of its own changes nothing.
    await answer.getByRole("button", { name: "Withdraw" }).click();
    await mine.waitFor({ state: "detached", timeout: 20000 });
    assert.equal(await stub.count(), 0);
    const layer = await openInvokePage(browser, second.door);
    try {
      const log = await invokeFromPage(layer, "lan_collab_messages");
      const line = log.value.find((message) => message.body.includes("Looks good"));
      const restore = await invokeFromPage(layer, "lan_collab_send_message", {
        senderRole: "BACKEND",
        kind: "AGENT_CONTROL",
        body: JSON.stringify({ action: "RESTORE", messageId: line.id, taskId: "", createdAtMs: Date.now() }),
      });
      assert.equal(restore.ok, true, JSON.stringify(restore.value));
    } finally {
      await layer.close();
    }
    // A line Beta sends after its record arrives after it too.
    await member.getByRole("textbox", { name: "Message" }).fill("After the record");
    await member.getByRole("button", { name: "Send" }).click();
    await lead.getByTestId("room-message").filter({ hasText: "After the record" }).waitFor({ timeout: 20000 });
    assert.equal(await answer.count(), 0, "the host's withdrawal stands at the host's");
    assert.equal(await mine.count(), 0, "and at the member's");
  });
});
