// A stand-in for the cloud service on loopback. It knows no endpoint by
// itself: each test (or a helper beside it) registers the routes it needs and
// reads back every request the interface sent, so a test can also prove that
// nothing reached it.

import http from "node:http";

/**
 * @typedef {{ method: string, path: string, query: URLSearchParams, headers: http.IncomingHttpHeaders, body: Buffer }} CloudRequest
 * @typedef {{ status?: number, json?: unknown, text?: string, headers?: Record<string, string> }} CloudAnswer
 * @typedef {(request: CloudRequest) => CloudAnswer | Promise<CloudAnswer>} CloudHandler
 */

export async function startFakeCloud() {
  /** @type {{ method: string, match: string | RegExp, handler: CloudHandler }[]} */
  const routes = [];
  /** @type {CloudRequest[]} */
  const requests = [];

  const server = http.createServer((incoming, outgoing) => {
    const chunks = [];
    incoming.on("data", (chunk) => chunks.push(chunk));
    incoming.on("end", async () => {
      const address = new URL(incoming.url ?? "/", "http://127.0.0.1");
      /** @type {CloudRequest} */
      const request = {
        method: incoming.method ?? "GET",
        path: address.pathname,
        query: address.searchParams,
        headers: incoming.headers,
        body: Buffer.concat(chunks),
      };
      // Pages from another origin ask first; answer those without logging them.
      const cors = {
        "Access-Control-Allow-Origin": "*",
        "Access-Control-Allow-Headers": "*",
        "Access-Control-Allow-Methods": "GET, POST, PUT, PATCH, DELETE, OPTIONS",
      };
      if (request.method === "OPTIONS") {
        outgoing.writeHead(204, cors);
        outgoing.end();
        return;
      }
      requests.push(request);
      const found = routes.find(
        (route) =>
          route.method === request.method &&
          (typeof route.match === "string" ? route.match === request.path : route.match.test(request.path)),
      );
      /** @type {CloudAnswer} */
      let answer;
      try {
        answer = found ? await found.handler(request) : { status: 404, json: { error: "Not found" } };
      } catch (failure) {
        answer = { status: 500, json: { error: String(failure) } };
      }
      const body = answer.json !== undefined ? JSON.stringify(answer.json) : (answer.text ?? "");
      outgoing.writeHead(answer.status ?? 200, {
        ...cors,
        "Content-Type": answer.json !== undefined ? "application/json" : "text/plain; charset=utf-8",
        ...answer.headers,
      });
      outgoing.end(body);
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(undefined)));
  const port = /** @type {import("node:net").AddressInfo} */ (server.address()).port;

  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    /** Adds a route; a later route for the same request is not reached, so register the specific ones first. */
    route(/** @type {string} */ method, /** @type {string | RegExp} */ match, /** @type {CloudHandler} */ handler) {
      routes.push({ method, match, handler });
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve(undefined)));
    },
  };
}
