// End-to-end: room messages are named by sender and id, with two running
// instances of the real binary on a private network link (lanNetns.mjs) and a
// third member played from this test on the link's third address. That member
// reuses the id of the task Beta's agent runs: its STOP does not end the turn,
// and its own task of that id waits on a card while the background wake-up
// continues the task Beta confirmed. A background command of one task that
// ends after another task ran wakes the task that started it.

import assert from "node:assert/strict";
import dgram from "node:dgram";
import { mkdtempSync, writeFileSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../lib/browser.mjs";
import { openProjectWindow } from "../lib/chatPage.mjs";
import { invokeFromPage, openInvokePage } from "../lib/invokePage.mjs";
import { openLanNetwork } from "../lib/lanNetns.mjs";
import { openRoomPanel, setUpRoom, startPair, stopPair, teamRepositories, useScriptedModel } from "../lib/room.mjs";
import { toolCallStream } from "../lib/scriptedModel.mjs";

const network = await openLanNetwork();
const homes = [0, 1].map(() => mkdtempSync(path.join(tmpdir(), "tovrane-e2e-room-ids-")));
const { first, second, skip } = await startPair(network, [{ home: homes[0] }, { home: homes[1] }]);
const MODEL = "e2e-room-model";
const HANDED = "Started the build in the background.";
const MALLORY = "mallory-device";
const PROTOCOL = "tovrane-lan-collab-v1";

describe("room tasks named by their sender and id", () => {
  let browser;
  let alpha;
  let beta;
  let work;
  let lead;
  let member;
  let alphaLayer;
  let betaLayer;
  let played = [];
  const models = [];
  let announcer;
  let trap;
  let announcing;
  let impostor;

  /** A background command that ends once the test makes its gate file. */
  const gate = (name) => path.join(work, `go-${name.replace(/\W/g, "-")}`);

  before(async () => {
    if (skip) return;
    work = mkdtempSync(path.join(tmpdir(), "tovrane-e2e-room-ids-project-"));
    const { clones } = teamRepositories(work, ["alpha", "beta"]);
    browser = await openBrowser();
    alpha = await openProjectWindow(browser, first.door, clones.alpha, { width: 1200, height: 860 });
    beta = await openProjectWindow(browser, second.door, clones.beta, { width: 1200, height: 860 });
    const proposed = new Set();
    let waking = null;
    models.push(
      await useScriptedModel(network, 0, alpha, () => undefined, MODEL),
      await useScriptedModel(
        network,
        1,
        beta,
        (last) => {
          const final = (content) => ({ body: toolCallStream("final_answer", { content }) });
          if (last.startsWith("[BACKGROUND TASK FINISHED]")) {
            waking = /\nTask: (.*)\n/.exec(last)?.[1] ?? "an unnamed task";
            return { body: toolCallStream("get_terminal_state", {}) };
          }
          if (waking) {
            const label = waking;
            waking = null;
            return final(`Checked ${label}.`);
          }
          const task = /Room task for @backend-agent[^\n]*\n+@backend-agent ([^\n]*)/.exec(last)?.[1];
          // The approved command's result quotes the task too: each command is proposed once.
          if (task?.startsWith("Build") && !proposed.has(task)) {
            proposed.add(task);
            return {
              body: toolCallStream("run_command", {
                command: `while [ ! -e '${gate(task)}' ]; do sleep 0.2; done; echo ${task.replace(/\W/g, "-")}-ok`,
                runMode: "background",
                description: task,
              }),
            };
          }
          if (task?.startsWith("Quick")) return final(`${task} done.`);
          return final(HANDED);
        },
        MODEL,
      ),
    );
    played = models[1].played;
    ({ lead, member } = await setUpRoom({
      room: "Ids",
      lead: { page: alpha, name: "Alpha" },
      member: { page: beta, name: "Beta", role: "BACKEND" },
    }));
    alphaLayer = await openInvokePage(browser, first.door);
    betaLayer = await openInvokePage(browser, second.door);

    // Mallory: a third device on the link, heard in the room and admitted by Beta.
    impostor = await network.impostor();
    await betaLayer.evaluate(async () => {
      window.e2eHeard = [];
      await window.tovraneInvokeLayer.listen("lan-collab-peer-seen", (event) => window.e2eHeard.push(event.payload));
    });
    trap = net.createServer((socket) => socket.resume());
    await new Promise((resolve) => trap.listen(0, impostor, () => resolve(undefined)));
    const { roomId } = await roomOf(betaLayer);
    announcer = dgram.createSocket("udp4");
    await new Promise((resolve) => announcer.bind(0, impostor, () => resolve(undefined)));
    announcer.setBroadcast(true);
    const announcement = JSON.stringify({
      protocol: PROTOCOL,
      kind: "announce",
      deviceId: MALLORY,
      deviceName: "Mallory",
      port: /** @type {import("node:net").AddressInfo} */ (trap.address()).port,
      roomId,
      roomName: "Ids",
      projectName: null,
      branchName: "main",
      leadRole: "FRONTEND",
    });
    const announce = () => announcer.send(announcement, network.collabPort, network.broadcast);
    announce();
    announcing = setInterval(announce, 1000);
    // Admitted once Beta has heard it.
    await betaLayer.waitForFunction((id) => window.e2eHeard.some((peer) => peer.deviceId === id), MALLORY, {
      timeout: 20000,
    });
    const admitted = await invokeFromPage(betaLayer, "lan_collab_admit_member", { deviceId: MALLORY, admit: true });
    assert.equal(admitted.ok, true, JSON.stringify(admitted.value));
  });

  after(async () => {
    clearInterval(announcing);
    announcer?.close();
    trap?.close();
    await stopPair({ browser, first, second, models, network, folders: [...homes, work] });
  });

  /** The room's id and Beta's collaboration port. */
  async function roomOf(layer) {
    const status = await invokeFromPage(layer, "lan_collab_status");
    assert.equal(status.ok, true, JSON.stringify(status.value));
    return { roomId: status.value.room.id, port: status.value.port };
  }

  /** Sends Beta a message in Mallory's name, from Mallory's address, as a member's device does. */
  async function sendAsMallory(message) {
    const { roomId, port } = await roomOf(betaLayer);
    const document = JSON.stringify({
      protocol: PROTOCOL,
      message: { roomId, senderId: MALLORY, senderName: "Mallory", senderRole: "FRONTEND", ...message },
    });
    await new Promise((resolve, reject) => {
      const socket = net.connect({ host: network.addresses[1], port, localAddress: impostor }, () =>
        socket.end(document),
      );
      socket.on("close", resolve);
      socket.on("error", reject);
    });
  }

  /** Shows Beta's room panel, which shares its place with the chat. */
  async function showRoom() {
    if (!(await member.isVisible())) await openRoomPanel(beta);
  }

  /** Alpha sends a task to Beta's agent and Beta runs it; answers the task message as Alpha's log has it. */
  async function runTask(text) {
    await lead.getByRole("textbox", { name: "Message" }).fill(`@backend-agent ${text}`);
    await lead.getByRole("button", { name: "Send" }).click();
    await showRoom();
    const card = member.getByRole("group", { name: /Task for @backend-agent from Alpha/ }).filter({ hasText: text });
    await card.getByRole("button", { name: "Run on this device" }).click({ timeout: 20000 });
    const log = await invokeFromPage(alphaLayer, "lan_collab_messages");
    const message = log.value.find(
      (entry) => entry.kind === "AGENT_TASK" && JSON.parse(entry.body).message === `@backend-agent ${text}`,
    );
    assert.ok(message, JSON.stringify(log.value));
    return { message, taskId: JSON.parse(message.body).taskId };
  }

  /** Beta allows the agent's background command in the chat. */
  async function allowCommand() {
    const chat = beta.getByRole("region", { name: "AI chat" });
    if (!(await chat.isVisible())) await beta.getByRole("button", { name: /Toggle AI Chat/ }).click();
    const allow = chat.getByRole("group", { name: "Allow command?" });
    await allow.waitFor({ timeout: 30000 });
    await allow.getByRole("button", { name: "Run" }).click();
  }

  /** The agent replies Alpha's log holds, in order. */
  async function replies() {
    const log = await invokeFromPage(alphaLayer, "lan_collab_messages");
    return log.value.filter((entry) => entry.kind === "AGENT").map((entry) => JSON.parse(entry.body));
  }

  const shown = (text) => lead.getByTestId("room-message").filter({ hasText: text });

  it(
    "a member who neither sent the task nor hosts cannot stop it by reusing its id, nor swap what the wake-up runs",
    { skip },
    async () => {
      const { message, taskId } = await runTask("Build A");
      // The agent's command waits for Beta's approval: its turn runs.
      const chat = beta.getByRole("region", { name: "AI chat" });
      await beta.getByRole("button", { name: /Toggle AI Chat/ }).click();
      await chat.getByRole("group", { name: "Allow command?" }).waitFor({ timeout: 30000 });

      // Mallory sends a line reusing the task message's id, a second earlier, then a stop for it.
      await sendAsMallory({ id: message.id, kind: "HUMAN", body: "hello", createdAtMs: message.createdAtMs - 1000 });
      await sendAsMallory({
        id: "mallory-stop",
        kind: "AGENT_CONTROL",
        body: JSON.stringify({ action: "STOP", messageId: message.id, taskId, createdAtMs: Date.now() }),
        createdAtMs: Date.now(),
      });
      await sendAsMallory({ id: "mallory-marker", kind: "HUMAN", body: "mallory-marker", createdAtMs: Date.now() });
      await showRoom();
      await member.getByTestId("room-message").filter({ hasText: "mallory-marker" }).waitFor({ timeout: 20000 });
      // Heard after the stop: the turn still runs and its command still waits.
      await member.locator(".room-running").waitFor();
      await allowCommand();
      await shown(HANDED).waitFor({ timeout: 30000 });

      // Mallory's task reuses the id too, dated before Beta's: it waits on a card of its own.
      await sendAsMallory({
        id: message.id,
        kind: "AGENT_TASK",
        body: JSON.stringify({
          taskId: "task-mallory",
          message: "@backend-agent MALLORY TASK",
          targetAgent: "backend-agent",
          targetRole: "BACKEND",
          senderRole: "FRONTEND",
          senderName: "Mallory",
          leadRole: "FRONTEND",
          modelId: "",
          modelLabel: "",
          branchName: "main",
          remoteUrl: "",
          createdAtMs: message.createdAtMs - 1000,
        }),
        createdAtMs: message.createdAtMs - 1000,
      });
      await showRoom();
      const malloryCard = member.getByRole("group", { name: /Task for @backend-agent from Mallory/ });
      await malloryCard.waitFor({ timeout: 20000 });

      // The command ends: the wake-up continues the task Beta ran, not Mallory's.
      writeFileSync(gate("Build A"), "");
      await shown("Checked Build A.").waitFor({ timeout: 60000 });
      await beta.screenshot({ path: path.join(work, "room-ids-beta.png") });
      const answers = await replies();
      assert.deepEqual(
        answers.map((answer) => [answer.taskId, answer.markdown]),
        [
          [taskId, HANDED],
          [taskId, "Checked Build A."],
        ],
      );
      assert.ok(!answers.some((answer) => answer.stopped));
      assert.ok(!played.some((text) => text.includes("MALLORY TASK")), played.join("\n---\n"));
      assert.equal(await malloryCard.count(), 1, "Mallory's task still waits for Beta's word");
    },
  );

  it(
    "a background command of one task that ends after another task ran wakes the task that started it",
    { skip },
    async () => {
      const started = await runTask("Build C");
      await allowCommand();
      await shown(HANDED).nth(1).waitFor({ timeout: 30000 });
      const since = await runTask("Quick D");
      await shown("Quick D done.").waitFor({ timeout: 30000 });

      writeFileSync(gate("Build C"), "");
      await shown("Checked Build C.").waitFor({ timeout: 60000 });
      const answers = (await replies()).slice(2);
      assert.deepEqual(
        answers.map((answer) => [answer.taskId, answer.markdown]),
        [
          [started.taskId, HANDED],
          [since.taskId, "Quick D done."],
          [started.taskId, "Checked Build C."],
        ],
      );
      const notice = played.filter((text) => text.startsWith("[BACKGROUND TASK FINISHED]")).at(-1);
      assert.match(notice, /\nTask: Build C\n/);
    },
  );
});
