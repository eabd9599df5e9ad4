/* global Buffer, setTimeout */
// Test support: a model server on 127.0.0.1 that answers each request with a
// scripted reply (status, headers, and body pieces sent with pauses between
// them), and records what it was sent. Types: fakeModelServer.d.mts.

import { createServer } from "node:http";

export const sse = (...payloads) =>
  payloads.map((payload) => `data: ${typeof payload === "string" ? payload : JSON.stringify(payload)}\n\n`);

export async function startFakeModelServer(reply) {
  const requests = [];
  const open = new Set();
  const server = createServer((incoming, response) => {
    const chunks = [];
    incoming.on("data", (chunk) => chunks.push(chunk));
    incoming.on("end", async () => {
      const body = Buffer.concat(chunks).toString("utf8");
      let json = null;
      try {
        json = body ? JSON.parse(body) : null;
      } catch {
        json = null;
      }
      const recorded = {
        method: incoming.method ?? "",
        url: incoming.url ?? "",
        headers: incoming.headers,
        body,
        json,
      };
      requests.push(recorded);
      const script = reply(recorded, requests.length - 1);
      open.add(response);
      response.on("close", () => open.delete(response));
      response.writeHead(script.status ?? 200, { "Content-Type": "text/event-stream", ...script.headers });
      const pieces = typeof script.body === "string" ? [script.body] : (script.body ?? []);
      for (const piece of pieces) {
        if (script.pauseMs) await new Promise((resolve) => setTimeout(resolve, script.pauseMs));
        if (response.destroyed) return;
        response.write(piece);
      }
      if (!script.hang) response.end();
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    base: `http://127.0.0.1:${port}`,
    requests,
    close: () =>
      new Promise((resolve) => {
        open.forEach((response) => response.destroy());
        server.close(() => resolve());
      }),
  };
}
