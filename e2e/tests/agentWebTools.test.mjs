// End-to-end: the agent's page reader goes through the real binary's HTTP
// service limited to public addresses. The program started with the test
// setting that lifts the loopback refusal reads a page from a loopback
// server but refuses a redirect from it to a private or link-local address;
// the program started without it refuses the loopback server itself.

import assert from "node:assert/strict";
import http from "node:http";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../lib/browser.mjs";
import { startFrontDoorForBrowser } from "../lib/frontDoor.mjs";
import { openInvokePage } from "../lib/invokePage.mjs";

const lifted = await startFrontDoorForBrowser({ environment: { TOVRANE_TEST_WEB_ALLOW_LOOPBACK: "1" } });
const plain = await startFrontDoorForBrowser();
const skip = lifted.skip || plain.skip;

function startSite() {
  const server = http.createServer((request, response) => {
    const redirects = {
      "/to-private": "http://10.20.30.40/admin",
      "/to-metadata": "http://169.254.169.254/latest/meta-data/",
    };
    if (redirects[request.url]) {
      response.writeHead(302, { Location: redirects[request.url] });
      response.end();
      return;
    }
    response.writeHead(200, { "Content-Type": "text/html" });
    response.end("<title>Loopback docs</title><body><h1>Install</h1><pre>npm i thing</pre><p>Read me.</p></body>");
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function readPage(page, url) {
  return page.evaluate(async (url) => {
    const tools = window.tovraneAssistant.createWebTools({
      getProjectPath: () => null,
      runCheck: () => () => true,
      onEvent: () => undefined,
    });
    return tools.read_web_page({ url });
  }, url);
}

describe("the agent's page reader through the web front door", () => {
  let browser;
  let site;
  let base;

  before(async () => {
    if (skip) return;
    browser = await openBrowser();
    site = await startSite();
    base = `http://127.0.0.1:${site.address().port}`;
  });

  after(async () => {
    await browser?.close();
    await lifted.door.stop?.();
    await plain.door.stop?.();
    await new Promise((resolve) => (site ? site.close(resolve) : resolve()));
  });

  it("reads a loopback page only where the test setting lifts the refusal", { skip }, async () => {
    const page = await openInvokePage(browser, lifted.door);
    const text = await readPage(page, `${base}/docs`);
    assert.match(text, /^\[WEB PAGE\] http:\/\/127\.0\.0\.1:\d+\/docs\nStatus: 200\nContent-Type: text\/html\n/);
    assert.match(text, /\nTitle: Loopback docs\n/);
    assert.match(text, /\nCode\/examples:\nExample 1:\nnpm i thing\n/);

    const refusedPage = await openInvokePage(browser, plain.door);
    assert.equal(
      await readPage(refusedPage, `${base}/docs`),
      `[WEB PAGE READ FAILED]\nURL: ${base}/docs\nError: HTTP request refused: 127.0.0.1 is a loopback address; only public addresses may be reached.`,
    );
  });

  it("refuses every redirect to an address that is not public", { skip }, async () => {
    const page = await openInvokePage(browser, lifted.door);
    const cases = [
      ["/to-private", "10.20.30.40 is a private address"],
      ["/to-metadata", "169.254.169.254 is a link-local address"],
    ];
    for (const [path, what] of cases) {
      assert.equal(
        await readPage(page, `${base}${path}`),
        `[WEB PAGE READ FAILED]\nURL: ${base}${path}\nError: HTTP request refused: ${what}; only public addresses may be reached.`,
      );
    }
  });
});
