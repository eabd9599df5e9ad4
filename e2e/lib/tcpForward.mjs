// A TCP forwarder: connections accepted on one address are piped to another,
// both ways, each direction closed on its own; a reset of the far side resets
// the near one, so the client sees what the server did.
//
// Run as a script it serves forwards asked for on stdin, one JSON line
// { listenHost, listenPort, targetHost, targetPort } each, answering one
// JSON line { ok } or { error } per request, and exits when stdin closes:
// that is how a forwarder inside a network namespace lives exactly as long
// as the test that started it.

import net from "node:net";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

/**
 * Forwards listenHost:listenPort to targetHost:targetPort (without a target
 * port: the port it listens on); answers the listening server.
 * @param {{ listenHost: string, listenPort: number, targetHost: string, targetPort?: number }} request
 */
export async function forward({ listenHost, listenPort, targetHost, targetPort }) {
  const server = net.createServer({ allowHalfOpen: true }, (client) => {
    const port = targetPort || /** @type {net.AddressInfo} */ (server.address()).port;
    const target = net.connect({ host: targetHost, port, allowHalfOpen: true });
    client.pipe(target);
    target.pipe(client);
    target.on("error", (failure) => {
      if (/** @type {NodeJS.ErrnoException} */ (failure).code === "ECONNRESET") client.resetAndDestroy();
      else client.destroy();
    });
    client.on("error", () => target.destroy());
  });
  await /** @type {Promise<void>} */ (
    new Promise((resolve, reject) => {
      server.once("error", reject);
      server.listen(listenPort, listenHost, () => resolve());
    })
  );
  return server;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const lines = readline.createInterface({ input: process.stdin });
  lines.on("line", async (line) => {
    try {
      await forward(JSON.parse(line));
      process.stdout.write(`${JSON.stringify({ ok: true })}\n`);
    } catch (failure) {
      process.stdout.write(`${JSON.stringify({ error: String(failure) })}\n`);
    }
  });
  lines.on("close", () => process.exit(0));
}
