// End-to-end: what the front door keeps from other loopback servers and from
// local files it serves, in headless Chromium.

import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../lib/browser.mjs";
import { startFrontDoor, startFrontDoorForBrowser } from "../lib/frontDoor.mjs";

const { door, skip } = await startFrontDoorForBrowser();

// Another server on the loopback address, as a development server or a
// hostile local program would be; it records what reaches it.
function startRecordingServer() {
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push({ url: request.url, cookie: request.headers.cookie ?? "" });
    response.writeHead(200, { "content-type": "text/html" });
    response.end("<p>other server</p>");
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () =>
      resolve({ server, port: /** @type {import("node:net").AddressInfo} */ (server.address()).port, requests }),
    );
  });
}

describe("web front door isolation", () => {
  let browser;
  let other;
  let folder;

  before(async () => {
    if (skip) return;
    browser = await openBrowser();
    other = await startRecordingServer();
    folder = mkdtempSync(path.join(tmpdir(), "tovrane-e2e-assets-"));
  });

  after(async () => {
    await browser?.close();
    other?.server.close();
    if (folder) rmSync(folder, { recursive: true, force: true });
    await door.stop?.();
  });

  async function openApplication() {
    const page = await browser.context.newPage();
    await page.goto(door.address);
    await page.getByText("Connected.").waitFor({ timeout: 15000 });
    return page;
  }

  it("never sends the launch cookie to another loopback port, and a reload still works", { skip }, async () => {
    const page = await openApplication();
    const visitor = await browser.context.newPage();
    try {
      for (const host of ["127.0.0.1", "localhost"]) {
        await visitor.goto(`http://${host}:${other.port}/visit`);
      }
      // A page of the application framing a loopback server, until the frame has loaded.
      await page.evaluate(
        (address) =>
          new Promise((loaded) => {
            const frame = document.createElement("iframe");
            frame.addEventListener("load", () => loaded(undefined), { once: true });
            frame.src = address;
            document.body.append(frame);
          }),
        `http://127.0.0.1:${other.port}/framed`,
      );
      assert.ok(other.requests.some((request) => request.url === "/framed"));
      const visits = other.requests.filter((request) => request.url === "/visit");
      assert.equal(visits.length, 2);
      for (const request of other.requests) {
        assert.ok(!request.cookie.includes("tovrane_token"), `${request.url} received ${request.cookie}`);
      }

      await page.reload();
      await page.getByText("Connected.").waitFor({ timeout: 15000 });
      assert.equal(new URL(page.url()).host, `${door.host}:${door.port}`);
    } finally {
      await visitor.close();
      await page.close();
    }
  });

  it("refuses a link to ?window=LABEL the way another tab would take a live page's window", { skip }, async () => {
    const page = await openApplication();
    const intruder = await browser.context.newPage();
    try {
      const label = await page.evaluate(() => window.__TOVRANE__.windowLabel);
      await intruder.goto(`${door.origin}/?window=${encodeURIComponent(label)}`);
      await intruder.waitForTimeout(3500);
      // It never connects: whatever screen it shows, the status is never "Connected.".
      assert.equal(await intruder.getByText("Connected.").count(), 0);
      // The open tab still gets its answers.
      await page.reload();
      await page.getByText("Connected.").waitFor({ timeout: 15000 });
      assert.equal(await page.evaluate(() => window.__TOVRANE__.windowLabel), label);
    } finally {
      await intruder.close();
      await page.close();
    }
  });

  it("serves an SVG asset so that its script never runs beside the bridge", { skip }, async () => {
    const probe = `http://127.0.0.1:${other.port}/svg-ran`;
    const file = path.join(folder, "drawing.svg");
    writeFileSync(
      file,
      `<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"><rect width="40" height="40" fill="red"/>` +
        `<script>fetch(${JSON.stringify(probe)} + "?bridge=" + typeof (window.opener ?? window.parent).__TOVRANE__,` +
        ` { mode: "no-cors" })</script></svg>`,
    );
    const page = await openApplication();
    try {
      const address = await page.evaluate((file) => window.__TOVRANE__.convertFileSrc(file), file);
      // Shown as an image it still draws.
      const width = await page.evaluate(
        (address) =>
          new Promise((resolve) => {
            const image = new Image();
            image.onload = () => resolve(image.naturalWidth);
            image.onerror = () => resolve(0);
            image.src = address;
          }),
        address,
      );
      assert.equal(width, 40);

      // Framed by injected markup, and opened on its own.
      await page.evaluate((address) => {
        const frame = document.createElement("iframe");
        frame.src = address;
        document.body.append(frame);
      }, address);
      const opened = await browser.context.newPage();
      await opened.goto(new URL(address, page.url()).href).catch(() => {});
      await page.waitForTimeout(1000);
      await opened.close();
      const ran = other.requests.filter((request) => request.url.startsWith("/svg-ran"));
      assert.deepEqual(ran, []);
    } finally {
      await page.close();
    }
  });
  it("gives no invoke key to a popup's first document, which its opener can reach", { skip }, async () => {
    const page = await openApplication();
    try {
      // Page code opens the application again and, before the new page's
      // script runs, replaces what that script would use to send the key.
      const popupOpened = browser.context.waitForEvent("page");
      await page.evaluate((address) => {
        window.__seen = [];
        /** @type {any} */
        const popup = window.open(address);
        const seen = window.__seen;
        popup.WebSocket = class {
          constructor(url) {
            seen.push(`socket ${url}`);
          }
          set onopen(callback) {
            setTimeout(callback, 0);
          }
          send(text) {
            seen.push(String(text));
          }
        };
        const stringify = popup.JSON.stringify;
        popup.JSON.stringify = function (...values) {
          const text = stringify.apply(this, values);
          seen.push(String(text));
          return text;
        };
      }, `${door.origin}/`);
      const popup = await popupOpened;
      // The popup is a page of its own, with its own bridge and nothing of
      // its opener.
      await popup.waitForLoadState("load");
      assert.equal(await popup.evaluate(() => window.opener), null);
      assert.equal(await popup.evaluate(() => typeof window.__TOVRANE_IPC__), "function");
      await page.waitForTimeout(500);
      assert.deepEqual(await page.evaluate(() => window.__seen), []);
      await popup.close();
    } finally {
      await page.close();
    }
  });

  it("keeps the key from replaced array methods while the socket is still opening", { skip }, async () => {
    const page = await openApplication();
    const second = await browser.context.newPage();
    try {
      // A page naming a live page's window waits two seconds for its socket.
      const label = await page.evaluate(() => window.__TOVRANE__.windowLabel);
      await second.goto(`${door.origin}/?window=${encodeURIComponent(label)}`, { waitUntil: "domcontentloaded" });
      // Text only: arrays would reach the replaced methods themselves.
      const seen = await second.evaluate(() => {
        let seen = "";
        const push = Array.prototype.push;
        Array.prototype.push = function (...values) {
          seen += values.map(String).join(" ") + "\n";
          return push.apply(this, values);
        };
        Object.defineProperty(Array.prototype, "0", {
          configurable: true,
          set(value) {
            Object.defineProperty(this, "0", { value, writable: true, enumerable: true, configurable: true });
            seen += String(value) + "\n";
          },
        });
        window.__TOVRANE_IPC__({ cmd: "probe", callback: 1, error: 2 });
        delete Array.prototype[0];
        Array.prototype.push = push;
        return seen;
      });
      assert.equal(seen.includes("__invokeKey"), false, seen);
    } finally {
      await second.close();
      await page.close();
    }
  });

  // Chromium tries ::1 before 127.0.0.1 for a localhost name: another local
  // account listening on [::1] at the door's kept port would be sent the
  // launch address and the cookie.
  it("leaves no loopback address of its port to another program", { skip }, async () => {
    const home = mkdtempSync(path.join(tmpdir(), "tovrane-e2e-v6-"));
    /** @type {import("node:net").Server | undefined} */
    let listener;
    let again;
    try {
      const first = await startFrontDoor({ home });
      const keptPort = first.port;
      await first.stop();
      const seen = [];
      listener = net.createServer((socket) => {
        seen.push(socket.remotePort);
        socket.destroy();
      });
      const server = listener;
      await new Promise((resolve, reject) => {
        server.once("error", reject);
        server.listen({ host: "::1", port: keptPort, ipv6Only: true }, () => resolve(undefined));
      });
      again = await startFrontDoor({ home });
      assert.notEqual(again.port, keptPort);
      const page = await browser.context.newPage();
      try {
        await page.goto(again.address);
        await page.getByText("Connected.").waitFor({ timeout: 15000 });
        await page.reload();
        await page.getByText("Connected.").waitFor({ timeout: 15000 });
      } finally {
        await page.close();
      }
      assert.deepEqual(seen, [], "a listener on [::1] was sent the door's page");
      // The door's own port is its own on ::1 as well.
      const squatter = net.createServer();
      const taken = await new Promise((resolve) => {
        squatter.once("error", (/** @type {NodeJS.ErrnoException} */ failure) => resolve(failure.code));
        squatter.listen({ host: "::1", port: again.port, ipv6Only: true }, () => resolve("listening"));
      });
      squatter.close();
      assert.equal(taken, "EADDRINUSE");
    } finally {
      await again?.stop();
      listener?.close();
      rmSync(home, { recursive: true, force: true });
    }
  });
});
