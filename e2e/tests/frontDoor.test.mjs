// End-to-end: the built interface behind the native binary's web front door,
// in headless Chromium.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../lib/browser.mjs";
import { requestFromOutside, startFrontDoor, startFrontDoorForBrowser } from "../lib/frontDoor.mjs";
import { invokeFromPage, openInvokePage } from "../lib/invokePage.mjs";

const EXPECTED_ARCH = { x64: "x86_64", arm64: "aarch64" }[process.arch] ?? process.arch;

const { door, skip } = await startFrontDoorForBrowser();

describe("web front door", () => {
  let browser;

  before(async () => {
    if (!skip) browser = await openBrowser();
  });

  after(async () => {
    await browser?.close();
    await door.stop?.();
  });

  it("loads the page, which says it is connected after a command round trip", { skip }, async () => {
    const page = await openInvokePage(browser, door, { withInterface: true });
    try {
      await page
        .getByTestId("status-line")
        .filter({ hasText: /^Connected\.$/ })
        .waitFor({ timeout: 15000 });
      const target = await invokeFromPage(page, "app_release_target");
      assert.deepEqual(target, { ok: true, value: { target: "linux", arch: EXPECTED_ARCH } });
      // The tab shows the program's icon.
      const icon = await page.evaluate(
        () =>
          new Promise((resolve) => {
            const picture = new Image();
            picture.onload = () => resolve(`loaded ${picture.naturalWidth}`);
            picture.onerror = () => resolve("failed");
            picture.src = document.querySelector('link[rel="icon"]').getAttribute("href");
          }),
      );
      assert.match(icon, /^loaded [1-9]/);
    } finally {
      await page.close();
    }
  });

  it("runs the script runtime shipped beside the program, and no program outside its list", { skip }, async () => {
    const page = await openInvokePage(browser, door);
    try {
      const [sidecar, refused] = await page.evaluate(async () => {
        const layer = window.tovraneInvokeLayer;
        const ran = await layer.executeProgram("binaries/node", ["-e", "process.stdout.write(String(6 * 7))"]);
        const other = await layer.executeProgram("python3", ["-c", "print(1)"]).then(
          () => "ran",
          (failure) => String(failure),
        );
        return [ran, other];
      });
      assert.deepEqual(sidecar, { code: 0, signal: null, stdout: "42", stderr: "" });
      assert.equal(refused, "program not allowed on the configured scope: python3");
    } finally {
      await page.close();
    }
  });

  it("says at once that the connection is gone, fails calls and offers a reload", { skip }, async () => {
    const own = await startFrontDoor();
    const page = await openInvokePage(browser, own, { withInterface: true });
    try {
      await page
        .getByTestId("status-line")
        .filter({ hasText: /^Connected\.$/ })
        .waitFor({ timeout: 15000 });
      await own.stop();
      const banner = page.getByTestId("connection-lost");
      await banner.waitFor({ timeout: 10000 });
      await banner.getByRole("button", { name: "Reload" }).waitFor();
      await page
        .getByTestId("status-line")
        .filter({ hasText: /^Disconnected\.$/ })
        .waitFor();
      const later = await invokeFromPage(page, "app_release_target");
      assert.deepEqual(later, {
        ok: false,
        value: "The connection to Tovrane was closed. Reload the page once Tovrane runs again.",
      });
    } finally {
      await page.close();
      await own.stop();
    }
  });

  it("delivers an event emitted for one window to that window only", { skip }, async () => {
    const [first, second] = [
      await openInvokePage(browser, door, { withInterface: true }),
      await openInvokePage(browser, door, { withInterface: true }),
    ];
    try {
      for (const page of [first, second]) {
        await page.getByText("Connected.").waitFor({ timeout: 15000 });
        await page.evaluate(async () => {
          const count = document.documentElement.dataset;
          count.heardNotices = "0";
          await window.tovraneInvokeLayer.onOpenPathsQueued(() => {
            count.heardNotices = String(Number(count.heardNotices) + 1);
          });
        });
      }
      const firstLabel = await first.evaluate(() => window.tovraneInvokeLayer.currentWindowLabel());
      const secondLabel = await second.evaluate(() => window.tovraneInvokeLayer.currentWindowLabel());
      assert.notEqual(firstLabel, secondLabel);
      const answer = await second.evaluate(
        (label) =>
          window.tovraneInvokeLayer.emit("tovrane-open-paths", null, label).then(
            (value) => ({ ok: true, value }),
            (value) => ({ ok: false, value }),
          ),
        firstLabel,
      );
      assert.deepEqual(answer, { ok: true, value: null });
      await first.waitForFunction(() => document.documentElement.dataset.heardNotices === "1", null, {
        timeout: 10000,
      });
      assert.equal(await second.evaluate(() => document.documentElement.dataset.heardNotices), "0");
    } finally {
      await first.close();
      await second.close();
    }
  });

  it("gives a client without the token nothing: no page, no assets, no WebSocket", { skip }, async () => {
    // The WebSocket address a page with the token uses, less the token.
    const page = await browser.context.newPage();
    const socketOpened = page.waitForEvent("websocket", { timeout: 15000 });
    await page.goto(door.address);
    const socketAddress = new URL((await socketOpened).url());
    const scriptPath = await page.evaluate(
      () => document.querySelector("script[src]")?.getAttribute("src") ?? "/index.html",
    );
    await page.close();
    for (const [name, value] of [...socketAddress.searchParams]) {
      if (value === door.token) socketAddress.searchParams.delete(name);
    }

    for (const requestPath of ["/", "/index.html", new URL(scriptPath, door.origin + "/").pathname]) {
      const response = await requestFromOutside(door, requestPath);
      const body = response.body;
      assert.ok(
        response.status === 403 || response.status === 404,
        `GET ${requestPath} without the token answered ${response.status}`,
      );
      assert.ok(!body.includes('id="root"'), `GET ${requestPath} without the token served the page`);
    }

    const stranger = await openBrowser();
    try {
      const strangerPage = await stranger.context.newPage();
      const response = await strangerPage.goto(door.origin + "/");
      assert.ok([403, 404].includes(response.status()), `page answered ${response.status()}`);
      const outcome = await strangerPage.evaluate(
        (address) =>
          new Promise((resolve) => {
            const socket = new WebSocket(address);
            socket.onopen = () => {
              socket.close();
              resolve("open");
            };
            socket.onerror = () => resolve("refused");
            socket.onclose = () => resolve("refused");
          }),
        socketAddress.toString(),
      );
      assert.equal(outcome, "refused");
    } finally {
      await stranger.close();
    }
  });

  it("never answers a message whose invoke key is wrong", { skip }, async () => {
    const page = await browser.context.newPage();
    let tampered = 0;
    await page.routeWebSocket(/.*/, (socket) => {
      const server = socket.connectToServer();
      // A frame carries the calls of one turn of the page, one a line.
      socket.onMessage((frame) => {
        const before = tampered;
        const lines = String(frame)
          .split("\n")
          .map((line) => {
            let message = null;
            try {
              message = JSON.parse(line);
            } catch {
              // Not a call message: pass it on unchanged.
            }
            if (!message || message.cmd !== "app_release_target" || !("__invokeKey" in message)) return line;
            tampered += 1;
            message.__invokeKey = `wrong-${message.__invokeKey}`;
            return JSON.stringify(message);
          });
        server.send(tampered > before ? lines.join("\n") : frame);
      });
    });
    try {
      await openInvokePage(browser, door, { withInterface: true, page });
      // A later call on the same channel is answered, so the channel works and
      // the tampered call, sent earlier, had its chance.
      const greeting = await invokeFromPage(page, "greet", { name: "e2e" });
      assert.equal(greeting.ok, true, `greet failed: ${JSON.stringify(greeting.value)}`);
      // The interface asks for its release target once it has started, which a loaded machine delays.
      for (const deadline = Date.now() + 20000; tampered === 0 && Date.now() < deadline;)
        await page.waitForTimeout(100);
      // The refused call stays unanswered for a while: the page keeps waiting.
      await page.waitForTimeout(1000);
      assert.equal(tampered, 1, "the page's app_release_target frame carried no __invokeKey field");
      assert.equal(await page.getByTestId("status-line").textContent(), "Waiting for the back end…");
    } finally {
      await page.close();
    }
  });
});
