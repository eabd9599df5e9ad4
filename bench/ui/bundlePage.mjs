// Serves a bundle built for a benchmark (its bench.js, its assets and an
// optional stylesheet) from one loopback page, so the bundle runs in a real
// browser without the program.

import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "ui");

/**
 * Builds `entry` (a path under ui/) with the interface's own Vite as a
 * production library into `out`, as bench.js with its assets; `chunks` lays
 * its split chunks into assets/ too, where the page's server looks.
 */
export async function buildBenchBundle(entry, out, { chunks = false } = {}) {
  const { build } = await import(createRequire(path.join(ui, "package.json")).resolve("vite"));
  await build({
    root: ui,
    configFile: false,
    logLevel: "warn",
    define: { "process.env.NODE_ENV": JSON.stringify("production") },
    build: {
      outDir: out,
      emptyOutDir: true,
      lib: { entry: path.join(ui, entry), formats: ["es"], fileName: () => "bench.js" },
      ...(chunks ? { rollupOptions: { output: { chunkFileNames: "assets/[name]-[hash].js" } } } : {}),
    },
  });
}

const TYPES = { ".js": "text/javascript", ".html": "text/html", ".css": "text/css" };

/**
 * Answers { address, close }; `stylesheet` is a file name in `out` linked from
 * the page, and `script` module code the page runs once the bundle has.
 */
export async function serveBundlePage(out, { stylesheet, script } = {}) {
  const head =
    (stylesheet ? `<link rel="stylesheet" href="./${stylesheet}">` : "") +
    `<script type="module" src="./bench.js"></script>` +
    (script ? `<script type="module">${script}</script>` : "");
  const server = createServer((request, response) => {
    const name = request.url === "/" ? "index.html" : path.basename(request.url.split("?")[0]);
    if (name === "index.html") {
      response.writeHead(200, { "Content-Type": "text/html" });
      response.end(`<!doctype html>${head}`);
      return;
    }
    try {
      const file = name === "bench.js" || name === stylesheet ? name : path.join("assets", name);
      const body = readFileSync(path.join(out, file));
      response.writeHead(200, { "Content-Type": TYPES[path.extname(name)] ?? "application/octet-stream" });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { address: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}
