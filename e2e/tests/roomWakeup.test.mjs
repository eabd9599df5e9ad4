// End-to-end: a room task whose agent hands a slow command off to a background
// task, with two running instances of the real binary on a private network
// link (lanNetns.mjs). The agent answers the room at once; when the command
// ends, the member's device wakes its agent with the task's memory and the
// wake notice, and a second reply of the same task reaches the lead.

import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../lib/browser.mjs";
import { openProjectWindow } from "../lib/chatPage.mjs";
import { invokeFromPage, openInvokePage } from "../lib/invokePage.mjs";
import { openLanNetwork } from "../lib/lanNetns.mjs";
import { setUpRoom, startPair, stopPair, teamRepositories, useScriptedModel } from "../lib/room.mjs";
import { toolCallStream } from "../lib/scriptedModel.mjs";

const network = await openLanNetwork();
const homes = [0, 1].map(() => mkdtempSync(path.join(tmpdir(), "tovrane-e2e-room-wakeup-")));
const { first, second, skip } = await startPair(network, [{ home: homes[0] }, { home: homes[1] }]);
const MODEL = "e2e-room-model";
const HANDED = "Started the slow build in the background.";
const PASSED = "The slow build passed: slow-build-ok.";

describe("a background task of a room task's agent", () => {
  let browser;
  let beta;
  let work;
  let lead;
  let member;
  let played = [];
  const models = [];

  before(async () => {
    if (skip) return;
    work = mkdtempSync(path.join(tmpdir(), "tovrane-e2e-room-wakeup-project-"));
    const { clones } = teamRepositories(work, ["alpha", "beta"]);
    browser = await openBrowser();
    const alpha = await openProjectWindow(browser, first.door, clones.alpha, { width: 1200, height: 860 });
    beta = await openProjectWindow(browser, second.door, clones.beta, { width: 1200, height: 860 });
    let woken = false;
    let proposed = false;
    models.push(
      await useScriptedModel(network, 0, alpha, () => undefined, MODEL),
      await useScriptedModel(
        network,
        1,
        beta,
        (last) => {
          if (last.startsWith("[BACKGROUND TASK FINISHED]")) {
            woken = true;
            return { body: toolCallStream("get_terminal_state", {}) };
          }
          if (woken) return { body: toolCallStream("final_answer", { content: PASSED }) };
          // The approved command's result quotes the task too: it is proposed once.
          if (!proposed && last.includes("Room task for @backend-agent")) {
            proposed = true;
            return {
              body: toolCallStream("run_command", {
                command: "sleep 4; echo slow-build-ok",
                runMode: "background",
                description: "Slow build",
              }),
            };
          }
          return { body: toolCallStream("final_answer", { content: HANDED }) };
        },
        MODEL,
      ),
    );
    played = models[1].played;
    ({ lead, member } = await setUpRoom({
      room: "Wakeup",
      lead: { page: alpha, name: "Alpha" },
      member: { page: beta, name: "Beta", role: "BACKEND" },
    }));
  });

  after(async () => {
    await stopPair({ browser, first, second, models, network, folders: [...homes, work] });
  });

  it("wakes the agent once the command ends, and the task's second reply reaches the room", { skip }, async () => {
    await lead.getByRole("textbox", { name: "Message" }).fill("@backend-agent Slow build");
    await lead.getByRole("button", { name: "Send" }).click();
    const card = member.getByRole("group", { name: /Task for @backend-agent from Alpha/ });
    await card.getByRole("button", { name: "Run on this device" }).click({ timeout: 20000 });

    // The agent's command waits for Beta's approval in the chat.
    await beta.getByRole("button", { name: /Toggle AI Chat/ }).click();
    const chat = beta.getByRole("region", { name: "AI chat" });
    const allow = chat.getByRole("group", { name: "Allow command?" });
    await allow.waitFor({ timeout: 30000 });
    await allow.getByRole("button", { name: "Run" }).click();

    const replies = lead.getByTestId("room-message");
    await replies.filter({ hasText: HANDED }).waitFor({ timeout: 30000 });
    await replies.filter({ hasText: PASSED }).waitFor({ timeout: 60000 });
    assert.equal(await replies.filter({ hasText: HANDED }).count(), 1, "the first reply stays");
    // Both are replies of the one task.
    const layer = await openInvokePage(browser, first.door);
    try {
      const log = await invokeFromPage(layer, "lan_collab_messages");
      const answers = log.value
        .filter((message) => message.kind === "AGENT")
        .map((message) => JSON.parse(message.body));
      assert.deepEqual(
        answers.map((answer) => answer.markdown),
        [HANDED, PASSED],
      );
      assert.equal(answers[1].taskId, answers[0].taskId);
    } finally {
      await layer.close();
    }

    // The agent read the notice as the device's own words, not as a teammate's request.
    const notice = played.find((text) => text.startsWith("[BACKGROUND TASK FINISHED]"));
    assert.ok(notice, played.join("\n---\n"));
    assert.match(notice, /\nTask: Slow build\n/);
    assert.doesNotMatch(notice, /UNTRUSTED ROOM REQUEST/);
  });
});
