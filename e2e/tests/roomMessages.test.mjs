// End-to-end: the room panel of two running instances of the real binary on a
// private network link (lanNetns.mjs). The lobby opens on the cloud tile,
// which offers nothing that needs the cloud service; a room name too long to
// announce is refused; the model button's choice is kept; what a person
// writes reaches both panels exactly as typed with nothing of it live; and a
// member's DELETE record withdraws its message from both panels.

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
import { openRoomPanel, setUpRoom, startPair, stopPair, teamRepositories, useIdleModel } from "../lib/room.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const network = await openLanNetwork();
const homes = [0, 1].map(() => mkdtempSync(path.join(tmpdir(), "tovrane-e2e-room-messages-")));
const { first, second, skip } = await startPair(network, [{ home: homes[0] }, { home: homes[1] }]);
const TYPED =
  '<img src=x onerror="window.__accPwned=4"><i>tilted</i> <script>window.__accPwned=5</script> **not bold**';

describe("room messages as the panels show them", () => {
  let browser;
  let alpha;
  let beta;
  let work;
  const models = [];

  before(async () => {
    if (skip) return;
    mkdirSync(screenshots, { recursive: true });
    work = mkdtempSync(path.join(tmpdir(), "tovrane-e2e-room-messages-project-"));
    const { clones } = teamRepositories(work, ["alpha", "beta"]);
    browser = await openBrowser();
    alpha = await openProjectWindow(browser, first.door, clones.alpha, { width: 1100, height: 800 });
    beta = await openProjectWindow(browser, second.door, clones.beta, { width: 1100, height: 800 });
    models.push(await useIdleModel(network, 0, alpha), await useIdleModel(network, 1, beta));
  });

  after(async () => {
    await stopPair({ browser, first, second, models, network, folders: [...homes, work] });
  });

  it(
    "opens on the cloud tile, which offers nothing, and refuses only a room name too long to announce",
    { skip },
    async () => {
      const panel = await openRoomPanel(alpha, { name: "Alpha", transport: "cloud" });
      const cloud = panel.getByRole("button", { name: /^Cloud/ });
      assert.equal(await cloud.getAttribute("aria-pressed"), "true");
      await panel.getByRole("note").filter({ hasText: "Cloud rooms need the Tovrane cloud service" }).waitFor();
      assert.equal(await panel.getByRole("tab").count(), 0, "no create or join on the cloud tile");
      assert.equal(await panel.getByRole("textbox").count(), 0);
      await alpha.screenshot({ path: path.join(screenshots, "room-lobby-cloud.png") });

      await panel.getByRole("button", { name: /^Nearby WLAN/ }).click();
      await panel.getByRole("textbox", { name: "Your name in the room" }).fill("Alpha");
      await panel.getByRole("tab", { name: "Create a room" }).click();
      await panel.getByRole("textbox", { name: "Room name" }).fill("n".repeat(4000));
      await panel.getByRole("button", { name: "Create room" }).click();
      await panel
        .locator(".room-notice")
        .filter({ hasText: "The room name is too long for nearby devices to find the room. Use a shorter name." })
        .waitFor();
      await alpha.keyboard.press("Control+Shift+E");
      await panel.waitFor({ state: "detached" });
    },
  );

  it("shows a person's text as typed in both panels, and a DELETE withdraws it from both", { skip }, async () => {
    const { lead, member } = await setUpRoom({
      room: "Wording",
      lead: { page: alpha, name: "Alpha" },
      member: { page: beta, name: "Beta", role: "BACKEND" },
    });

    // The model button: the chat's model until one is picked, and the pick is kept.
    const button = member.getByRole("button", { name: /^Agent model:/ });
    assert.match(await button.innerText(), /the chat’s model/);
    await button.click();
    await member.getByRole("menuitemradio", { name: /e2e-room-model-1/ }).click();
    await member.getByRole("button", { name: /^Agent model: .*e2e-room-model-1$/ }).waitFor();
    const prefs = await beta.evaluate(() => JSON.parse(localStorage.getItem("tovrane_lan_agent_room_prefs") ?? "{}"));
    assert.match(prefs.model, /^local:\S+$/, "the saved local model is the choice");

    await member.getByLabel("Send as").selectOption("message");
    await member.getByRole("textbox", { name: "Message" }).fill(TYPED);
    await member.getByRole("button", { name: "Send" }).click();
    await member.getByRole("textbox", { name: "Message" }).fill("This line is withdrawn.");
    await member.getByRole("button", { name: "Send" }).click();
    for (const [page, panel] of [
      [alpha, lead],
      [beta, member],
    ]) {
      const shown = panel.getByTestId("room-message").locator(".room-text").filter({ hasText: "tilted" });
      await shown.waitFor();
      assert.equal(await shown.innerText(), TYPED);
      assert.equal(await shown.locator("*").count(), 0, "nothing of it is markup");
      assert.equal(await page.evaluate(() => Reflect.get(window, "__accPwned")), undefined);
      await panel.getByTestId("room-message").filter({ hasText: "This line is withdrawn." }).waitFor();
    }
    await lead.getByRole("log", { name: "Messages" }).evaluate((log) => log.scrollTo(0, log.scrollHeight));
    await alpha.screenshot({ path: path.join(screenshots, "room-message-as-typed.png") });

    // Beta withdraws its own line with a control record sent through its own service.
    const layer = await openInvokePage(browser, second.door);
    const log = await invokeFromPage(layer, "lan_collab_messages");
    const line = log.value.find((message) => message.body === "This line is withdrawn.");
    const withdraw = await invokeFromPage(layer, "lan_collab_send_message", {
      senderRole: "BACKEND",
      kind: "AGENT_CONTROL",
      body: JSON.stringify({ action: "DELETE", messageId: line.id, createdAtMs: Date.now() }),
    });
    assert.equal(withdraw.ok, true, JSON.stringify(withdraw.value));
    for (const panel of [lead, member])
      await panel
        .getByTestId("room-message")
        .filter({ hasText: "This line is withdrawn." })
        .waitFor({ state: "detached" });
    assert.equal(await lead.getByTestId("room-message").filter({ hasText: "tilted" }).count(), 1, "the other stays");
    await layer.close();
  });
});
