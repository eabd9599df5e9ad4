// End-to-end: the nearby share section, its notices and the room panel,
// driven by a person's clicks on two running instances of the real binary,
// each with its own home folder and web door. A scripted peer sends what a
// hostile device would, and nothing of it escapes the chosen folder or the
// text it is shown as.
//
// The instances meet on a private network link of this run (lanNetns.mjs).

import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../lib/browser.mjs";
import { openFrame } from "../lib/framePage.mjs";
import { openInvokePage } from "../lib/invokePage.mjs";
import { openLanNetwork } from "../lib/lanNetns.mjs";
import {
  admitMember,
  createRoom,
  joinRoom,
  openRoomPanel,
  startPair,
  stopPair,
  teamRepositories,
  useIdleModel,
} from "../lib/room.mjs";

const network = await openLanNetwork();
const homes = [0, 1].map(() => mkdtempSync(path.join(tmpdir(), "tovrane-e2e-lan-panels-")));
// Each device works in its own clone of one team repository, as a room needs.
const work = mkdtempSync(path.join(tmpdir(), "tovrane-e2e-lan-panels-repos-"));
const { clones } = teamRepositories(work, ["alpha", "beta"]);
const { first, second, skip } = await startPair(network, [
  { home: homes[0], args: [clones.alpha] },
  { home: homes[1], args: [clones.beta] },
]);
const shots = process.env.TOVRANE_E2E_SHOTS;

async function shot(page, name) {
  if (shots) await page.screenshot({ path: path.join(shots, `${name}.png`) });
}

/** Opens the Corvelle section of Preferences, with the device's own name stored first. */
async function openShare(page, name) {
  await page.evaluate((own) => localStorage.setItem("tovrane:lan-share-device-name", own), name);
  await page.getByRole("button", { name: "AI Settings" }).click();
  await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Corvelle" }).click();
  const panel = page.getByTestId("share-panel");
  await panel.waitFor();
  return panel;
}

describe("nearby share and rooms, as a person uses them on two devices", () => {
  let browser;
  let alpha;
  let beta;
  let alphaLayer;
  let betaLayer;
  let folder;
  const models = [];

  before(async () => {
    if (skip) return;
    browser = await openBrowser();
    alpha = await openFrame(browser, first.door);
    beta = await openFrame(browser, second.door);
    models.push(await useIdleModel(network, 0, alpha), await useIdleModel(network, 1, beta));
    // Pages of the same doors that reach the invoke layer, for what a script sends.
    alphaLayer = await openInvokePage(browser, first.door);
    betaLayer = await openInvokePage(browser, second.door);
    folder = mkdtempSync(path.join(tmpdir(), "tovrane-e2e-lan-saved-"));
  });

  after(async () => {
    await stopPair({ browser, first, second, models, network, folders: [...homes, work, folder] });
  });

  it("sends text and a file; the other side gets notices and saves the file only where asked", { skip }, async () => {
    const alphaPanel = await openShare(alpha, "Alpha");
    const betaPanel = await openShare(beta, "Beta");
    await alphaPanel.getByRole("switch", { name: "Corvelle" }).click();
    await betaPanel.getByRole("switch", { name: "Corvelle" }).click();
    const device = alphaPanel.getByRole("button", { name: /Beta/ });
    await device.waitFor({ timeout: 20000 });

    // Text from the panel: a tap on the device sends it.
    await alphaPanel.getByRole("textbox", { name: "Text to send" }).fill("Lunch at noon?");
    await device.click();
    await alphaPanel.getByText("Sent", { exact: true }).waitFor();
    await beta.getByTestId("toast").filter({ hasText: "Share from Alpha" }).first().waitFor();
    await betaPanel.getByText("Wants to share with you").waitFor();

    // A file: its bytes arrive in a notice, and nothing is written yet.
    const bytes = [0, 1, 127, 128, 254, 255, 10, 13];
    const source = path.join(folder, "..", `tovrane-e2e-source-${process.pid}.bin`);
    writeFileSync(source, Buffer.from(bytes));
    try {
      await alphaLayer.evaluate(
        async ({ file }) => {
          const layer = window.tovraneInvokeLayer;
          const peer = (await layer.lanShareStatus()).peers.find((entry) => entry.deviceName === "Beta");
          await layer.lanShareSend(peer, "Bytes", "", null, [file]);
        },
        { file: source },
      );
    } finally {
      rmSync(source, { force: true });
    }
    writeFileSync(path.join(folder, "tovrane-e2e-source.bin"), "already here");
    const toast = beta.getByTestId("toast").filter({ hasText: "1 file" });
    await toast.waitFor();
    await shot(alpha, "share-alpha");
    await shot(beta, "share-beta");
    assert.deepEqual(readdirSync(folder), ["tovrane-e2e-source.bin"]);

    // Save (Preferences closed first: it holds the pointer while open); the
    // web door has no native picker, so the page's own chooser takes the folder.
    await beta
      .getByTestId("preferences")
      .getByRole("button", { name: /^(Close preferences|Back to app)$/ })
      .click();
    await betaPanel.waitFor({ state: "detached" });
    await toast.getByRole("button", { name: "Save" }).click();
    const prompt = beta.getByRole("dialog", { name: "Save shared files" });
    await prompt.getByRole("combobox", { name: "Path" }).fill(folder);
    await prompt.getByRole("button", { name: "Choose this folder" }).click();
    await beta.getByTestId("toast").filter({ hasText: "Saved 1 file." }).waitFor();
    const saved = readdirSync(folder).filter((name) => name !== "tovrane-e2e-source.bin");
    assert.equal(saved.length, 1);
    assert.match(saved[0], /^tovrane-e2e-source-\d+\.bin$/);
    assert.deepEqual([...readFileSync(path.join(folder, saved[0]))], bytes);
  });

  it("a hostile transfer's names stay inside the folder and its text stays text", { skip }, async () => {
    const port = await betaLayer.evaluate(async () => (await window.tovraneInvokeLayer.lanShareStatus()).port);
    const transfer = {
      id: "share-hostile",
      senderId: "evil",
      senderName: '<img src=x onerror="window.__owned=1">Eve',
      title: "<b>hi</b>",
      message: '<script>window.__owned=2</script><img src=x onerror="window.__owned=3">',
      codeLanguage: null,
      files: [
        { name: "../../x", relativePath: "../../x", size: 2, bytes: [104, 105] },
        { name: "CON", relativePath: "CON", size: 1, bytes: [33] },
      ],
      createdAtMs: Date.now(),
    };
    await new Promise((resolve, reject) => {
      const socket = net.connect(port, network.addresses[1], () => socket.end(JSON.stringify(transfer)));
      socket.on("error", reject);
      socket.on("close", resolve);
    });
    const toast = beta.getByTestId("toast").filter({ hasText: "Eve" });
    await toast.waitFor();
    assert.equal(await toast.locator("img, script, b").count(), 0);
    const inner = mkdtempSync(path.join(folder, "inner-"));
    await toast.getByRole("button", { name: "Save" }).click();
    const prompt = beta.getByRole("dialog", { name: "Save shared files" });
    await prompt.getByRole("combobox", { name: "Path" }).fill(inner);
    await prompt.getByRole("button", { name: "Choose this folder" }).click();
    await beta.getByTestId("toast").filter({ hasText: "Saved 2 files." }).waitFor();
    assert.deepEqual(readdirSync(inner).sort(), ["_CON", "x"]);
    assert.equal(readFileSync(path.join(inner, "x"), "utf8"), "hi");
    assert.equal(await beta.evaluate(() => window.__owned ?? null), null);
  });

  it(
    "creates a room, the other finds and joins it once admitted, messages go both ways, and it leaves",
    { skip },
    async () => {
      await alpha
        .getByTestId("preferences")
        .getByRole("button", { name: /^(Close preferences|Back to app)$/ })
        .click();
      await alpha.getByTestId("share-panel").waitFor({ state: "detached" });
      // The title bar's entry on one side, the shortcut on the other.
      const alphaRoom = await openRoomPanel(alpha, { via: "title-bar" });
      const betaRoom = await openRoomPanel(beta);
      await createRoom(alphaRoom, "Sprint");
      await joinRoom(betaRoom, "Sprint");
      await admitMember(alphaRoom, "Beta");

      // Messages to people: the box sends tasks for agents until the member picks people.
      await alphaRoom.getByLabel("Send as").selectOption("message");
      await betaRoom.getByLabel("Send as").selectOption("message");
      await alphaRoom
        .getByRole("textbox", { name: "Message" })
        .fill("See [the plan](https://example.com/plan) <b>now</b>");
      await alphaRoom.getByRole("button", { name: "Send" }).click();
      const arrived = betaRoom.getByTestId("room-message").filter({ hasText: "the plan" });
      await arrived.waitFor();
      // A person's text is shown as typed: no markup of it goes live.
      assert.equal(await arrived.locator("b, a").count(), 0);
      assert.match(await arrived.innerText(), /See \[the plan\]\(https:\/\/example\.com\/plan\) <b>now<\/b>/);

      await betaRoom.getByRole("textbox", { name: "Message" }).fill("On it");
      await betaRoom.getByRole("textbox", { name: "Message" }).press("Enter");
      await alphaRoom.getByTestId("room-message").filter({ hasText: "On it" }).waitFor();
      await shot(alpha, "room-alpha");
      await shot(beta, "room-beta");

      await betaRoom.getByRole("button", { name: "Leave" }).click();
      await betaRoom.getByText("Nearby rooms are still listed in the lobby.").waitFor();
      await betaRoom.getByRole("list", { name: "Rooms nearby" }).getByText("Sprint").waitFor({ timeout: 20000 });
    },
  );
});
