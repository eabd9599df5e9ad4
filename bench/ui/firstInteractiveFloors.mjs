// The floors of first interactive, shared by the benchmark and the path
// script: the door's own answer for the page (its security policy and
// initialisation script, so the bridge's socket opens as it does for the
// interface) with everything else replaced by one menu button whose press
// shows an "Exit" item: plain ("button") or drawn by the interface's React
// and React DOM, built as the interface is ("react"); or by the interface's
// first screen, captured from the running page when its "File" menu showed
// and drawn again by that React with the page's own style sheets and nothing
// else of the interface ("screen"): what drawing the screen itself costs.
// The interception adds its own round trip through the bench's protocol
// session, so the floors err high by a few ms.

import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { buildBenchBundle } from "./bundlePage.mjs";

const floorScripts = { react: null, screen: null };
let screen = null;

async function buildFloor(entry, name) {
  const out = path.join(path.dirname(fileURLToPath(import.meta.url)), ".build", name);
  await buildBenchBundle(entry, out);
  // Inlined in the page, so it needs no request of its own; nothing in it closes a script element.
  return readFileSync(path.join(out, "bench.js"), "utf8").replaceAll("</script", "<\\/script");
}

/** Builds the React floors' bundles once per process; call before `interceptFloor(..., "react" | "screen")`. */
export async function buildReactFloor() {
  if (floorScripts.react !== null) return;
  floorScripts.react = await buildFloor("src/testing/reactMenuFloor.tsx", "react-menu-floor");
  floorScripts.screen = await buildFloor("src/testing/reactScreenFloor.tsx", "react-screen-floor");
}

/**
 * Loads the interface from `address` in a new page of `context` once, and
 * keeps its first screen as it stands when "File" shows, for the "screen"
 * floor: the root's elements and the document's and body's attributes.
 * Answers the number of elements kept.
 */
export async function captureScreenFloor(context, address) {
  const page = await context.newPage();
  try {
    await page.setViewportSize({ width: 1440, height: 960 });
    await page.goto(address, { waitUntil: "commit" });
    await page.getByRole("menuitem", { name: "File", exact: true }).waitFor({ state: "visible" });
    screen = await page.evaluate(() => {
      const attributes = (element) =>
        Object.fromEntries(element.getAttributeNames().map((name) => [name, element.getAttribute(name)]));
      const capture = (node) =>
        node.nodeType === Node.TEXT_NODE
          ? node.textContent
          : [
              node.localName,
              attributes(node),
              [...node.childNodes]
                .filter((child) => child.nodeType === Node.ELEMENT_NODE || child.nodeType === Node.TEXT_NODE)
                .map(capture),
            ];
      return {
        tree: [...document.getElementById("root").childNodes].map(capture),
        html: attributes(document.documentElement),
        body: attributes(document.body),
        elements: document.getElementById("root").querySelectorAll("*").length,
      };
    });
    return screen.elements;
  } finally {
    await page.close();
  }
}

const quoted = (value) => value.replaceAll("&", "&amp;").replaceAll('"', "&quot;");
const attributeText = (attributes) =>
  Object.entries(attributes)
    .map(([name, value]) => ` ${name}="${quoted(value)}"`)
    .join("");

function floorPage(answer, floor) {
  const nonce = /<script nonce="([^"]+)">/.exec(answer)[1];
  const initialisation = answer.slice(answer.indexOf(`<script nonce="${nonce}">`), answer.indexOf("</script>") + 9);
  if (floor === "screen") {
    if (!screen) throw new Error("captureScreenFloor first");
    // The style sheets the page's own HTML links; the later ones come with modules the floor has not.
    const sheets = (answer.match(/<link rel="stylesheet"[^>]*>/g) ?? []).join("");
    return `<!doctype html><html${attributeText(screen.html)}><head><meta charset="UTF-8"><title>Tovrane</title>${initialisation}${sheets}</head>
<body${attributeText(screen.body)}><div id="root"></div><script nonce="${nonce}">window.screenFloor = ${JSON.stringify(screen.tree).replaceAll("</", "<\\/")};</script>
<script type="module" nonce="${nonce}">${floorScripts.screen}</script></body></html>`;
  }
  const body =
    floor === "react"
      ? `<div id="root"></div><script type="module" nonce="${nonce}">${floorScripts.react}</script>`
      : `<div role="menubar"><button role="menuitem" id="file">File</button></div><div id="list"></div>
<script nonce="${nonce}">document.getElementById("file").addEventListener("pointerdown", () => {
  document.getElementById("list").innerHTML = '<div role="menu"><div role="menuitem" tabindex="-1">Exit</div></div>';
});</script>`;
  return `<!doctype html><html lang="en"><head><meta charset="UTF-8"><title>Tovrane</title>${initialisation}</head>
<body>${body}</body></html>`;
}

/** Makes the page of `cdp`'s next navigations the floor `floor` ("button", "react", "screen"). */
export async function interceptFloor(cdp, floor) {
  // In the browser, so the request is the navigation the door answers with its script.
  cdp.on("Fetch.requestPaused", async ({ requestId, responseStatusCode, responseHeaders }) => {
    const { body, base64Encoded } = await cdp.send("Fetch.getResponseBody", { requestId });
    const answer = base64Encoded ? Buffer.from(body, "base64").toString() : body;
    await cdp.send("Fetch.fulfillRequest", {
      requestId,
      responseCode: responseStatusCode,
      responseHeaders,
      body: Buffer.from(floorPage(answer, floor)).toString("base64"),
    });
  });
  await cdp.send("Fetch.enable", {
    patterns: [{ urlPattern: "*", resourceType: "Document", requestStage: "Response" }],
  });
}
