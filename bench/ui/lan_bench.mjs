// Nearby share between two running instances, on the path a user's transfer
// takes: a 5 MiB file sent by the share command through the sending
// instance's door until the receiving instance's page hears its inbox event,
// against nc carrying the transfer's JSON document (the file's bytes as a
// list of numbers, as it goes over the wire) between the same two addresses,
// interleaved round by round. The floor that form sets is printed beside it:
// nc with the document against nc with the bare file, and the receiving
// page's parse of the event it is delivered. Then the same transfer sent by
// a tap on the device in the sender's Corvelle section until the notice
// shows in the receiver's window, against the command alone.
//
//   node bench/ui/lan_bench.mjs [rounds, default 7]
//
// The instances meet on a private link of the run (e2e/lib/lanNetns.mjs: the
// receiver in a network namespace of its own, as root with iproute2), else on
// the loopback; nc listens where the receiver's listener does.

import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync, openSync, closeSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { openBrowser } from "../../e2e/lib/browser.mjs";
import { openFrame } from "../../e2e/lib/framePage.mjs";
import { openInvokePage } from "../../e2e/lib/invokePage.mjs";
import { openLanNetwork } from "../../e2e/lib/lanNetns.mjs";
import { startPair } from "../../e2e/lib/room.mjs";
import { load, median, recordFigure, spread } from "./benchTable.mjs";

const rounds = Number(process.argv[2] ?? 7);

const network = await openLanNetwork();
const scratch = mkdtempSync(path.join(tmpdir(), "tovrane-lan-bench-"));
const homes = ["a", "b"].map((name) => path.join(scratch, name));
const file = path.join(scratch, "payload.bin");
writeFileSync(file, randomBytes(5 * 1024 * 1024));
// The transfer's document as it went over the wire, written after the first transfer.
const documentFile = path.join(scratch, "transfer.json");

const { first: sender, second: receiver, skip } = await startPair(network, [{ home: homes[0] }, { home: homes[1] }]);
if (skip) {
  console.log(`skipped: ${skip}`);
  await network.close();
  rmSync(scratch, { recursive: true, force: true });
  process.exit(0);
}
const browser = await openBrowser();

/** A TCP port free on this machine now (the namespace has ports of its own, all free). */
async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = /** @type {import("node:net").AddressInfo} */ (server.address());
  await new Promise((resolve) => server.close(resolve));
  return port;
}

/** Runs `argv` where the receiver runs (inside its namespace when it has one). */
function receiverSide(argv, options) {
  const command = network.kind === "namespace" ? ["ip", "netns", "exec", network.namespace, ...argv] : argv;
  return spawn(command[0], command.slice(1), options);
}

/**
 * One nc transfer of a file to the receiver's address: from the sender's
 * start until the listener has read it all and ended, in ms.
 */
async function ncRound(source) {
  const host = network.addresses[1];
  const port = await freePort();
  const listener = receiverSide(["nc", "-n", "-v", "-l", "-s", host, "-p", String(port)], {
    stdio: ["ignore", "ignore", "pipe"],
  });
  const ended = new Promise((resolve, reject) => {
    listener.on("exit", (code) => (code === 0 ? resolve(performance.now()) : reject(new Error(`nc -l ended ${code}`))));
  });
  // It says "Listening on …" once it listens.
  await new Promise((resolve) => {
    let said = "";
    listener.stderr.on("data", (chunk) => {
      said += chunk;
      if (said.includes("Listening")) resolve(undefined);
    });
  });
  const input = openSync(source, "r");
  const started = performance.now();
  const sending = spawn("nc", ["-n", "-N", host, String(port)], { stdio: [input, "ignore", "inherit"] });
  closeSync(input);
  const done = await ended;
  await new Promise((resolve) => (sending.exitCode === null ? sending.on("exit", resolve) : resolve(undefined)));
  return done - started;
}

try {
  const senderLayer = await openInvokePage(browser, sender.door);
  const receiverLayer = await openInvokePage(browser, receiver.door);
  await receiverLayer.evaluate(() => window.tovraneInvokeLayer.lanShareStart("Receiver"));
  // The sender hears of the receiver once its announcement arrives.
  const peer = await senderLayer.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const layer = window.tovraneInvokeLayer;
        const timer = setTimeout(() => reject(new Error("the receiver was not found nearby")), 60000);
        void layer
          .listen("lan-share-peer-seen", (event) => {
            if (event.payload?.deviceName !== "Receiver") return;
            clearTimeout(timer);
            resolve(event.payload);
          })
          .then(() => layer.lanShareStart("Sender"));
      }),
  );

  // The receiving page notes when each transfer's event arrives.
  await receiverLayer.evaluate(async () => {
    window.__heard = {};
    await window.tovraneInvokeLayer.listen("lan-share-transfer-received", (event) => {
      window.__heard[event.payload.title] = Date.now();
      // The text the door delivered, kept once for the parse floor below.
      window.__text ??= JSON.stringify({ event: event.event, windowLabel: null, payload: event.payload });
    });
  });
  /**
   * One transfer by the command: from the call until the receiving page
   * hears it, in ms. The call's answer (the receiving back end has taken the
   * transfer) goes to `answered`.
   */
  const answered = [];
  async function commandRound(title) {
    const [started, answer] = await senderLayer.evaluate(
      async ({ peer, title, file }) => {
        const started = Date.now();
        await window.tovraneInvokeLayer.lanShareSend(peer, title, "", null, [file]);
        return [started, Date.now()];
      },
      { peer, title, file },
    );
    answered.push(answer - started);
    const heard = await receiverLayer.waitForFunction((key) => window.__heard[key], title, { polling: 5 });
    return (await heard.jsonValue()) - started;
  }

  /**
   * The receiving page's parse of the very text it was delivered (the
   * file's bytes as a list of numbers), in ms.
   */
  const parseRound = () =>
    receiverLayer.evaluate(() => {
      const started = performance.now();
      JSON.parse(window.__text);
      return performance.now() - started;
    });

  // One warm-up of each; the warm-up transfer, as the inbox keeps it, is the
  // document that went over the wire (compact JSON, keys in record order).
  await commandRound("warm-up");
  const [kept] = await receiverLayer.evaluate(() => window.tovraneInvokeLayer.lanShareInbox(0, 1));
  writeFileSync(documentFile, JSON.stringify(kept));
  await ncRound(documentFile);
  await ncRound(file);
  answered.length = 0;
  const nc = [];
  const bare = [];
  const command = [];
  const parse = [];
  // Rounds that alternate which goes first.
  for (let round = 0; round < rounds; round += 1) {
    const one = async () => command.push(await commandRound(`command-${round}`));
    const other = async () => {
      nc.push(await ncRound(documentFile));
      bare.push(await ncRound(file));
    };
    if (round % 2) {
      await one();
      await other();
    } else {
      await other();
      await one();
    }
    parse.push(await parseRound());
  }
  const perRound = command.map((ms, round) => ms / nc[round]);
  const wirePerRound = nc.map((ms, round) => ms / bare[round]);
  const commandMs = median(command);
  const ncMs = median(nc);
  const eventLength = await receiverLayer.evaluate(() => window.__text.length);
  const documentLength = JSON.stringify(kept).length;
  const loadNow = load();
  console.log(`LAN link: ${network.kind}`);
  console.log(`nc, the transfer's JSON document (${documentLength} bytes): ${spread(nc, 1)} ms`);
  console.log(`nc, the bare 5 MiB file: ${spread(bare, 1)} ms`);
  console.log(`share command to the receiver's event, 5 MiB: ${spread(command, 1)} ms`);
  console.log(`of it, until the send command answers (the receiver took it): ${spread(answered, 1)} ms`);
  console.log(`the receiving page's parse of the event's ${eventLength} characters alone: ${spread(parse, 1)} ms`);
  console.log(
    `ratio command / nc with the document: ${spread(perRound)} (aim: at most 1.3), ${rounds} rounds, load ${loadNow.toFixed(1)}`,
  );
  console.log(
    `floor, the wire form: nc with the document / nc with the bare file ${spread(wirePerRound)}; ` +
      `the page's parse ${median(parse).toFixed(0)} ms`,
  );
  recordFigure({
    figure: "LAN share 5 MiB between instances",
    ratio: median(perRound),
    low: Math.min(...perRound),
    high: Math.max(...perRound),
    against: `nc with the transfer's JSON document between the same addresses (${network.kind})`,
    aim: "≤ 1.3",
    detail:
      `${commandMs.toFixed(0)} vs ${ncMs.toFixed(0)} ms; floor: the document by nc = ${median(wirePerRound).toFixed(2)} × ` +
      `the bare file, the page's parse of the event ${median(parse).toFixed(0)} ms`,
  });
  await receiverLayer.close();

  // Through the interface: the file chosen once in the sender's Corvelle
  // section, a tap on the device, until the receiver's window shows the notice.
  const senderFrame = await openFrame(browser, sender.door);
  await senderFrame.evaluate(() => localStorage.setItem("tovrane:lan-share-device-name", "Sender"));
  await senderFrame.getByRole("button", { name: "AI Settings" }).click();
  await senderFrame.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Corvelle" }).click();
  const panel = senderFrame.getByTestId("share-panel");
  const device = panel.getByRole("button", { name: /Receiver/ });
  await device.waitFor({ timeout: 20000 });
  // The web door has no native picker, so the file's path is typed in.
  await panel.getByRole("button", { name: "Add files" }).click();
  const prompt = senderFrame.getByRole("dialog", { name: "Choose files to share" });
  await prompt.getByRole("combobox", { name: "Path" }).fill(file);
  await prompt.getByRole("button", { name: "Choose files" }).click();
  await panel.getByText("payload.bin").waitFor();

  // The receiving window's own share: when each transfer's event reaches its
  // socket, noted as the message arrives, before the page takes it.
  // (The hook applies to pages opened from here on: the receiver's alone.)
  await browser.context.addInitScript(() => {
    window.__arrived = {};
    const Socket = window.WebSocket;
    window.WebSocket = class extends Socket {
      constructor(...args) {
        super(...args);
        this.addEventListener("message", (event) => {
          const match =
            typeof event.data === "string" && /"lan-share-transfer-received".*?bench-run-(\d+)/.exec(event.data);
          if (match && !(match[1] in window.__arrived)) window.__arrived[match[1]] = performance.now();
        });
      }
    };
  });
  const receiverFrame = await openFrame(browser, receiver.door);
  await receiverFrame.evaluate(() => {
    window.__shown = {};
    window.__drawn = {};
    new MutationObserver(() => {
      for (const toast of document.querySelectorAll('[data-testid="toast"]')) {
        const match = /bench-run-(\d+)/.exec(toast.textContent ?? "");
        if (match && !(match[1] in window.__shown)) {
          window.__shown[match[1]] = Date.now();
          window.__drawn[match[1]] = performance.now();
        }
      }
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  const interfaceRuns = [];
  const drawing = [];
  for (let run = 0; run < rounds; run += 1) {
    await panel.getByRole("textbox", { name: "Text to send" }).fill(`bench-run-${run}`);
    const clicked = await device.evaluate((button) => {
      const at = Date.now();
      button.click();
      return at;
    });
    const shown = await receiverFrame.waitForFunction((key) => window.__shown[key], String(run), {
      polling: 5,
      timeout: 60000,
    });
    interfaceRuns.push((await shown.jsonValue()) - clicked);
    drawing.push(await receiverFrame.evaluate((key) => window.__drawn[key] - window.__arrived[key], String(run)));
    await panel.getByText("Sent", { exact: true }).waitFor({ state: "detached", timeout: 10000 });
  }
  const interfaceMs = median(interfaceRuns);
  // Not a floor: the drawing is the interface's own work, shown to say where the rest goes.
  const withDrawingMs = commandMs + median(drawing);
  console.log(`panel tap to notice shown: ${spread(interfaceRuns, 1)} ms`);
  console.log(`of it, the receiving window from the event on its socket to the notice: ${spread(drawing, 1)} ms`);
  console.log(
    `ratio panel / command: ${(interfaceMs / commandMs).toFixed(2)} (aim: at most 1.3); ` +
      `the command plus that drawing: ${withDrawingMs.toFixed(1)} ms, ratio to it ${(interfaceMs / withDrawingMs).toFixed(2)}`,
  );
  recordFigure({
    figure: "LAN share 5 MiB, panel tap to notice",
    ratio: interfaceMs / commandMs,
    against: "the send command to its event, same doors",
    aim: "≤ 1.3",
    detail: `${interfaceMs.toFixed(0)} vs ${commandMs.toFixed(0)} ms; of it, drawing the notice ${median(drawing).toFixed(1)} ms`,
  });
} finally {
  await browser.close();
  await network.close();
  rmSync(scratch, { recursive: true, force: true });
}
