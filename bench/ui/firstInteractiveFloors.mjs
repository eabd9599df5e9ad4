// The floors of first interactive, shared by the benchmark and the path
// script: the door's own answer for the page (its security policy and
// initialisation script, so the bridge's socket opens as it does for the
// interface) with everything else replaced by one menu button whose press
// shows an "Exit" item: plain ("button") or drawn by the interface's React
// and React DOM, built as the interface is ("react"). The interception adds
// its own round trip through the bench's protocol session, so the floors err
// high by a few ms.

import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { buildBenchBundle } from "./bundlePage.mjs";

let reactFloorScript = null;

/** Builds the React floor's bundle once per process; call before `interceptFloor(..., "react")`. */
export async function buildReactFloor() {
  if (reactFloorScript !== null) return;
  const out = path.join(path.dirname(fileURLToPath(import.meta.url)), ".build", "react-menu-floor");
  await buildBenchBundle("src/testing/reactMenuFloor.tsx", out);
  // Inlined in the page, so it needs no request of its own; nothing in it closes a script element.
  reactFloorScript = readFileSync(path.join(out, "bench.js"), "utf8").replaceAll("</script", "<\\/script");
}

function floorPage(answer, floor) {
  const nonce = /<script nonce="([^"]+)">/.exec(answer)[1];
  const initialisation = answer.slice(answer.indexOf(`<script nonce="${nonce}">`), answer.indexOf("</script>") + 9);
  const body =
    floor === "react"
      ? `<div id="root"></div><script type="module" nonce="${nonce}">${reactFloorScript}</script>`
      : `<div role="menubar"><button role="menuitem" id="file">File</button></div><div id="list"></div>
<script nonce="${nonce}">document.getElementById("file").addEventListener("pointerdown", () => {
  document.getElementById("list").innerHTML = '<div role="menu"><div role="menuitem" tabindex="-1">Exit</div></div>';
});</script>`;
  return `<!doctype html><html lang="en"><head><meta charset="UTF-8"><title>Tovrane</title>${initialisation}</head>
<body>${body}</body></html>`;
}

/** Makes the page of `cdp`'s next navigations the floor `floor` ("button", "react"). */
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
