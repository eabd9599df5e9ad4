// End-to-end: two running instances of the real binary on one machine find
// each other and exchange a transfer and room messages, driven from each
// instance's page through the shipped invoke layer; a third host that speaks
// only the plain share forms sends and receives every byte value, and one
// that poses as the room's lead is refused.
//
// The instances meet on a private network link of this run (lanNetns.mjs).

import assert from "node:assert/strict";
import dgram from "node:dgram";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../lib/browser.mjs";
import { invokeFromPage, openInvokePage } from "../lib/invokePage.mjs";
import { openLanNetwork } from "../lib/lanNetns.mjs";
import { startPair } from "../lib/room.mjs";

const network = await openLanNetwork();
const { first, second, skip } = await startPair(network);

/** Starts collecting the page's events of these names into window.__seen. */
function collectEvents(page, names) {
  return page.evaluate(async (eventNames) => {
    window.__seen ??= {};
    for (const name of eventNames) {
      window.__seen[name] = [];
      await window.tovraneInvokeLayer.listen(name, (event) => window.__seen[name].push(event.payload));
    }
  }, names);
}

/**
 * The first payload of that event whose fields equal those of `match` (a
 * string payload: equal to it); waits for one.
 */
async function waitForEvent(page, name, match = {}, timeoutMs = 20000) {
  const handle = await page.waitForFunction(
    ([eventName, wanted]) =>
      (window.__seen?.[eventName] ?? []).find((payload) =>
        typeof wanted === "string"
          ? payload === wanted
          : Object.entries(wanted).every(([key, value]) =>
              value === true ? Boolean(payload[key]) : payload[key] === value,
            ),
      ) ?? false,
    [name, match],
    { timeout: timeoutMs, polling: 50 },
  );
  return handle.jsonValue();
}

async function callOk(page, command, args) {
  const answer = await invokeFromPage(page, command, args);
  assert.equal(answer.ok, true, `${command} failed: ${JSON.stringify(answer.value)}`);
  return answer.value;
}

describe("LAN share and collaboration between two running instances", () => {
  let browser;
  let alpha;
  let beta;
  let folder;

  before(async () => {
    if (skip) return;
    browser = await openBrowser();
    alpha = await openInvokePage(browser, first.door);
    beta = await openInvokePage(browser, second.door);
    folder = mkdtempSync(path.join(tmpdir(), "tovrane-e2e-lan-"));
  });

  after(async () => {
    await browser?.close();
    await first.door.stop?.();
    await second.door.stop?.();
    await network.close();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  it("finds the other instance and delivers a transfer with its files' bytes", { skip }, async () => {
    const events = ["lan-share-peer-seen", "lan-share-transfer-received", "lan-share-error"];
    await collectEvents(alpha, events);
    await collectEvents(beta, events);
    await alpha.evaluate(() => window.tovraneInvokeLayer.lanShareStart("Alpha"));
    await beta.evaluate(() => window.tovraneInvokeLayer.lanShareStart("Beta"));
    const peer = await waitForEvent(alpha, "lan-share-peer-seen", { deviceName: "Beta" });
    assert.equal(peer.host, network.addresses[1]);

    const file = path.join(folder, "bytes.bin");
    const bytes = [0, 1, 127, 128, 254, 255, 10, 13];
    writeFileSync(file, Buffer.from(bytes));
    const sent = await alpha.evaluate(
      ({ peer, file }) => window.tovraneInvokeLayer.lanShareSend(peer, " Notes ", "see", "ts", [file]),
      { peer, file },
    );
    assert.equal(sent, null);
    const received = await waitForEvent(beta, "lan-share-transfer-received");
    assert.equal(received.title, "Notes");
    assert.equal(received.senderName, "Alpha");
    assert.deepEqual(Object.keys(peer), ["deviceId", "deviceName", "host", "port", "lastSeenMs"]);
    // The event and the inbox carry the file with its bytes.
    assert.deepEqual(received.files, [{ name: "bytes.bin", relativePath: "bytes.bin", size: 8, bytes }]);
    const inbox = await beta.evaluate(() => window.tovraneInvokeLayer.lanShareInbox());
    assert.deepEqual(inbox, [received]);

    // A broken document raises the error event, stores nothing, and is
    // refused with a reset, which tells its sender.
    const status = await beta.evaluate(() => window.tovraneInvokeLayer.lanShareStatus());
    const ending = await new Promise((resolve) => {
      let code = null;
      const socket = net.connect(status.port, network.addresses[1], () => socket.end('{"id":"share-1"'));
      socket.on("error", (failure) => (code = /** @type {NodeJS.ErrnoException} */ (failure).code));
      socket.on("close", () => resolve(code));
    });
    assert.equal(ending, "ECONNRESET");
    const error = await waitForEvent(beta, "lan-share-error");
    assert.equal(error, "Invalid LAN transfer: EOF while parsing an object at line 1 column 15");
    assert.equal((await beta.evaluate(() => window.tovraneInvokeLayer.lanShareInbox())).length, 1);
  });

  it("sends to and receives from a peer that speaks only the plain forms, every byte value", { skip }, async () => {
    await collectEvents(beta, ["lan-share-peer-seen", "lan-share-transfer-received"]);
    await beta.evaluate(() => window.tovraneInvokeLayer.lanShareStart("Beta"));
    const plainHost = await network.impostor();
    const everyByte = Array.from({ length: 256 }, (_, value) => value);
    const bothWays = [...everyByte, ...[...everyByte].reverse()];
    const file = path.join(folder, "every.bin");
    writeFileSync(file, Buffer.from(bothWays));

    // Its listener reads each connection to the end and then closes it.
    const documents = [];
    const listener = net.createServer((socket) => {
      const chunks = [];
      socket.on("data", (chunk) => chunks.push(chunk));
      socket.on("end", () => {
        documents.push(Buffer.concat(chunks).toString("utf8"));
        socket.end();
      });
      socket.on("error", () => undefined);
    });
    await new Promise((resolve) => listener.listen(0, plainHost, () => resolve(undefined)));
    const plainPort = /** @type {import("node:net").AddressInfo} */ (listener.address()).port;
    // It announces itself as a 5-element array, again until it is seen.
    const announcer = dgram.createSocket("udp4");
    await new Promise((resolve) => announcer.bind(0, plainHost, () => resolve(undefined)));
    announcer.setBroadcast(true);
    const datagram = JSON.stringify(["tovrane-lan-share-v1", "announce", "tovrane-plain", "Plain", plainPort]);
    const announcing = setInterval(
      () => announcer.send(datagram, network.sharePort, network.broadcast, () => undefined),
      200,
    );
    try {
      const seen = await waitForEvent(beta, "lan-share-peer-seen", { deviceId: "tovrane-plain" });
      assert.deepEqual(
        { ...seen, lastSeenMs: 0 },
        { deviceId: "tovrane-plain", deviceName: "Plain", host: plainHost, port: plainPort, lastSeenMs: 0 },
      );

      // To it: the JSON document, compact, keys in order, every byte as a number.
      const sent = await beta.evaluate(
        ({ seen, file }) => window.tovraneInvokeLayer.lanShareSend(seen, "Bytes", "all of them", null, [file]),
        { seen, file },
      );
      assert.equal(sent, null);
      // The peer argument in its 5-element array form too; a sixth element is refused.
      await callOk(beta, "lan_share_send", { peer: ["tovrane-plain", "Plain", plainHost, plainPort, 1], title: "A" });
      const refused = await invokeFromPage(beta, "lan_share_send", {
        peer: ["tovrane-plain", "Plain", plainHost, plainPort, 1, null],
      });
      assert.deepEqual(refused, {
        ok: false,
        value: "invalid args `peer` for command `lan_share_send`: invalid length 6, expected fewer elements in array",
      });
      assert.equal(documents.length, 2);
      const [document] = documents;
      const transfer = JSON.parse(document);
      assert.equal(JSON.stringify(transfer), document, "the document is compact JSON and nothing else");
      assert.deepEqual(Object.keys(transfer), [
        "id",
        "senderId",
        "senderName",
        "title",
        "message",
        "codeLanguage",
        "files",
        "createdAtMs",
      ]);
      assert.deepEqual(transfer.files, [{ name: "every.bin", relativePath: "every.bin", size: 512, bytes: bothWays }]);
      assert.equal(JSON.parse(documents[1]).title, "A");

      // From it: every byte value, a size that is not its bytes' count, no codeLanguage.
      const mine = {
        id: "share-plain-1",
        senderId: "tovrane-plain",
        senderName: "Plain",
        title: "Back",
        message: "",
        files: [
          { name: "every.bin", relativePath: "every.bin", size: 256, bytes: everyByte },
          { name: "said.txt", relativePath: "said.txt", size: 9, bytes: [] },
        ],
        createdAtMs: 5,
      };
      const betaPort = (await callOk(beta, "lan_share_status")).port;
      await new Promise((resolve) => {
        const socket = net.connect({ host: network.addresses[1], port: betaPort, localAddress: plainHost }, () =>
          socket.end(JSON.stringify(mine)),
        );
        socket.on("close", resolve);
        socket.on("error", () => undefined);
      });
      const received = await waitForEvent(beta, "lan-share-transfer-received", { id: "share-plain-1" });
      const { files, ...rest } = mine;
      assert.deepEqual(received, { ...rest, codeLanguage: null, files, createdAtMs: 5 });
      const inbox = await beta.evaluate(() => window.tovraneInvokeLayer.lanShareInbox());
      assert.deepEqual(inbox[0], received);
    } finally {
      clearInterval(announcing);
      announcer.close();
      listener.close();
    }
  });

  it("hosts and joins a room, carries messages both ways and expires a silent peer", { skip }, async () => {
    const events = ["lan-collab-peer-seen", "lan-collab-peer-lost", "lan-collab-message-received"];
    await collectEvents(alpha, events);
    await collectEvents(beta, events);
    const hosted = await alpha.evaluate(() =>
      window.tovraneInvokeLayer.lanCollabStart("Alpha", "Sprint", "tovrane", null, "main", "BACKEND"),
    );
    const roomId = hosted.room.id;
    await beta.evaluate(() => window.tovraneInvokeLayer.lanCollabStart("Beta"));
    const host = await waitForEvent(beta, "lan-collab-peer-seen", { deviceName: "Alpha", roomId: true });
    assert.equal(host.roomName, "Sprint");
    assert.equal(host.leadRole, "BACKEND");

    const joined = await beta.evaluate((peer) => window.tovraneInvokeLayer.lanCollabJoinRoom(peer, "ignored"), host);
    assert.equal(joined.room.id, roomId);
    assert.equal(joined.room.hostDeviceName, "Alpha");
    // Each side sends once it has heard the other announce the room; the
    // host admits the joiner first (its join notice came before, held until then).
    await waitForEvent(alpha, "lan-collab-peer-seen", { deviceName: "Beta", roomId: true });
    assert.deepEqual(await callOk(alpha, "lan_collab_admit_member", { deviceId: joined.deviceId, admit: true }), [
      joined.deviceId,
    ]);
    await callOk(alpha, "lan_collab_send_message", { senderRole: "BACKEND", kind: "CHAT", body: "api is up" });
    await waitForEvent(beta, "lan-collab-message-received", { body: "api is up" });
    await callOk(beta, "lan_collab_send_message", { senderRole: "FRONTEND", kind: "CHAT", body: " wiring it " });
    await waitForEvent(alpha, "lan-collab-message-received", { body: "wiring it" });

    const lines = (log) => log.map((message) => `${message.senderName}/${message.senderRole}: ${message.body}`);
    assert.deepEqual(lines(await callOk(alpha, "lan_collab_messages")), [
      "Tovrane/SYSTEM: Alpha is hosting Sprint on the local network.",
      "Beta/SYSTEM: Joined the local agent room.",
      "Alpha/BACKEND: api is up",
      "Beta/FRONTEND: wiring it",
    ]);
    assert.deepEqual(lines(await callOk(beta, "lan_collab_messages")), [
      "Beta/SYSTEM: Joined the local agent room.",
      "Alpha/BACKEND: api is up",
      "Beta/FRONTEND: wiring it",
    ]);

    // A third host announces Alpha's id with a listener of its own and sends
    // Beta a stop in Alpha's name: Beta keeps Alpha where it joined it.
    const impostor = await network.impostor();
    let caught = 0;
    const trap = net.createServer((socket) => {
      caught += 1;
      socket.destroy();
    });
    await new Promise((resolve) => trap.listen(0, impostor, () => resolve(undefined)));
    const trapPort = /** @type {import("node:net").AddressInfo} */ (trap.address()).port;
    const announcer = dgram.createSocket("udp4");
    await new Promise((resolve) => announcer.bind(0, impostor, () => resolve(undefined)));
    announcer.setBroadcast(true);
    const announce = (deviceId) =>
      new Promise((resolve) =>
        announcer.send(
          JSON.stringify({
            protocol: "tovrane-lan-collab-v1",
            kind: "announce",
            deviceId,
            deviceName: "Alpha",
            port: trapPort,
            roomId,
            roomName: "Sprint",
            projectName: null,
            branchName: "main",
            leadRole: "BACKEND",
          }),
          network.collabPort,
          network.broadcast,
          resolve,
        ),
      );
    for (let round = 0; round < 5; round += 1) await announce(hosted.deviceId);
    // Heard after the forged announcements, so those were handled by then.
    await announce("impostor-marker");
    await waitForEvent(beta, "lan-collab-peer-seen", { deviceId: "impostor-marker" });
    const betaPort = (await callOk(beta, "lan_collab_status")).port;
    const stop = {
      protocol: "tovrane-lan-collab-v1",
      message: {
        id: "lan-message-forged",
        roomId,
        senderId: hosted.deviceId,
        senderName: "Alpha",
        senderRole: "BACKEND",
        kind: "AGENT_CONTROL",
        body: JSON.stringify({ action: "STOP", messageId: "m", taskId: "t" }),
        createdAtMs: Date.now(),
      },
    };
    await new Promise((resolve) => {
      const socket = net.connect({ host: network.addresses[1], port: betaPort, localAddress: impostor }, () =>
        socket.end(JSON.stringify(stop)),
      );
      socket.on("close", resolve);
      socket.on("error", () => undefined);
    });
    await callOk(alpha, "lan_collab_send_message", { senderRole: "BACKEND", kind: "CHAT", body: "still alpha" });
    await waitForEvent(beta, "lan-collab-message-received", { body: "still alpha" });
    await callOk(beta, "lan_collab_send_message", { senderRole: "FRONTEND", kind: "CHAT", body: "the key is 1" });
    await waitForEvent(alpha, "lan-collab-message-received", { body: "the key is 1" });
    announcer.close();
    trap.close();
    assert.equal(caught, 0, "a message went to the impostor");
    assert.deepEqual(lines(await callOk(beta, "lan_collab_messages")).slice(-2), [
      "Alpha/BACKEND: still alpha",
      "Beta/FRONTEND: the key is 1",
    ]);
    const seenAlpha = await beta.evaluate(() => window.__seen["lan-collab-peer-seen"]);
    for (const peer of seenAlpha.filter((entry) => entry.deviceId === hosted.deviceId))
      assert.equal(peer.host, network.addresses[0]);
    const received = await beta.evaluate(() => window.__seen["lan-collab-message-received"]);
    assert.equal(
      received.some((message) => message.kind === "AGENT_CONTROL"),
      false,
    );

    // Beta falls silent: Alpha drops it 12 to about 14.5 seconds later.
    const betaId = joined.deviceId;
    await callOk(beta, "lan_collab_stop");
    const lost = await waitForEvent(alpha, "lan-collab-peer-lost", betaId, 20000);
    assert.equal(lost, betaId);
    const peers = (await callOk(alpha, "lan_collab_status")).peers.map((peer) => peer.deviceId);
    assert.equal(peers.includes(betaId), false);
  });
});
