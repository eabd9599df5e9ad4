// Nearby share through the interface: a 5 MB file sent by a tap on the
// device in one instance's Corvelle section until the notice shows in the
// other instance's window, against the same transfer sent by the command
// alone until the receiving page hears its event, in the same run.
//
//   node bench/ui/lan_bench.mjs [runs, default 5]
//
// Both instances stay on the loopback: their listeners bind 127.0.0.1 and
// discovery announces to 127.255.255.255 on free ports. The figure is the
// ratio of the medians, panel / command (aim: at most 1.3).

import { randomBytes } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { openBrowser } from "../../e2e/lib/browser.mjs";
import { openFrame } from "../../e2e/lib/framePage.mjs";
import { startFrontDoorForBrowser } from "../../e2e/lib/frontDoor.mjs";
import { openInvokePage } from "../../e2e/lib/invokePage.mjs";
import { loopbackLanEnvironment } from "../../e2e/lib/lanLoopback.mjs";

const runs = Number(process.argv[2] ?? 5);

const environment = await loopbackLanEnvironment();
const scratch = mkdtempSync(path.join(tmpdir(), "tovrane-lan-bench-"));
const homes = ["a", "b"].map((name) => path.join(scratch, name));
const file = path.join(scratch, "payload.bin");
writeFileSync(file, randomBytes(5 * 1024 * 1024));

const sender = await startFrontDoorForBrowser({ environment, home: homes[0] });
if (sender.skip) {
  console.log(`skipped: ${sender.skip}`);
  rmSync(scratch, { recursive: true, force: true });
  process.exit(0);
}
const receiver = await startFrontDoorForBrowser({ environment, home: homes[1] });
const browser = await openBrowser();

const median = (values) => [...values].sort((left, right) => left - right)[Math.floor(values.length / 2)];

try {
  // Each receiving page takes every transfer's bytes: one of them is open
  // at a time, the page of the command first and the window afterwards.
  const senderLayer = await openInvokePage(browser, sender.door);
  const receiverLayer = await openInvokePage(browser, receiver.door);
  const senderFrame = await openFrame(browser, sender.door);

  await senderFrame.evaluate(() => localStorage.setItem("tovrane:lan-share-device-name", "Sender"));
  await receiverLayer.evaluate(() => window.tovraneInvokeLayer.lanShareStart("Receiver"));
  await senderFrame.getByRole("button", { name: "AI Settings" }).click();
  await senderFrame.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Corvelle" }).click();
  const panel = senderFrame.getByTestId("share-panel");
  await panel.getByRole("switch", { name: "Corvelle" }).click();
  const device = panel.getByRole("button", { name: /Receiver/ });
  await device.waitFor({ timeout: 20000 });
  // The file is chosen once; the web door has no native picker, so its path is typed in.
  await panel.getByRole("button", { name: "Add files" }).click();
  const prompt = senderFrame.getByRole("dialog", { name: "Choose files to share" });
  await prompt.getByRole("textbox", { name: "File" }).fill(file);
  await prompt.getByRole("button", { name: "Choose" }).click();
  await panel.getByText("payload.bin").waitFor();

  // The receiving page notes when each transfer's event arrives.
  await receiverLayer.evaluate(async () => {
    window.__heard = {};
    await window.tovraneInvokeLayer.listen("lan-share-transfer-received", (event) => {
      window.__heard[event.payload.title] = Date.now();
    });
  });
  const peer = await senderLayer.evaluate(async () =>
    (await window.tovraneInvokeLayer.lanShareStatus()).peers.find((entry) => entry.deviceName === "Receiver"),
  );
  const command = [];
  for (let run = 0; run < runs; run += 1) {
    const title = `command-${run}`;
    const started = await senderLayer.evaluate(
      async ({ peer, title, file }) => {
        const started = Date.now();
        await window.tovraneInvokeLayer.lanShareSend(peer, title, "", null, [file]);
        return started;
      },
      { peer, title, file },
    );
    const heard = await receiverLayer.waitForFunction((key) => window.__heard[key], title, { polling: 10 });
    command.push((await heard.jsonValue()) - started);
  }
  await receiverLayer.close();

  // The receiving window notes when each notice shows.
  const receiverFrame = await openFrame(browser, receiver.door);
  await receiverFrame.evaluate(() => {
    window.__shown = {};
    new MutationObserver(() => {
      for (const toast of document.querySelectorAll('[data-testid="toast"]')) {
        const match = /bench-run-(\d+)/.exec(toast.textContent ?? "");
        if (match && !(match[1] in window.__shown)) window.__shown[match[1]] = Date.now();
      }
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  const interfaceRuns = [];
  for (let run = 0; run < runs; run += 1) {
    await panel.getByRole("textbox", { name: "Text to send" }).fill(`bench-run-${run}`);
    const clicked = await device.evaluate((button) => {
      const at = Date.now();
      button.click();
      return at;
    });
    const shown = await receiverFrame.waitForFunction((key) => window.__shown[key], String(run), {
      polling: 10,
      timeout: 60000,
    });
    interfaceRuns.push((await shown.jsonValue()) - clicked);
    await panel.getByText("Sent", { exact: true }).waitFor({ state: "detached", timeout: 10000 });
  }
  const commandMs = median(command);
  const interfaceMs = median(interfaceRuns);
  console.log(`command alone, send to event heard: median ${commandMs} ms (${command.join(", ")})`);
  console.log(`panel tap to notice shown: median ${interfaceMs} ms (${interfaceRuns.join(", ")})`);
  console.log(`ratio panel / command: ${(interfaceMs / commandMs).toFixed(2)} (aim: at most 1.3)`);
} finally {
  await browser.close();
  await sender.door.stop?.();
  await receiver.door.stop?.();
  rmSync(scratch, { recursive: true, force: true });
}
