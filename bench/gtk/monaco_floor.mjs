// The desktop window benchmark's second floor: Monaco alone, with the
// editor's own font size and minimap and nothing of the interface around it,
// over the whole window, its caret on a line like the window's editor. Builds
// the page, serves it on the loopback and prints "monaco floor: ADDRESS";
// runs until it is stopped.

import path from "node:path";
import { fileURLToPath } from "node:url";
import { buildBenchBundle, serveBundlePage } from "../ui/bundlePage.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.join(here, "..", "ui", ".build", "monaco-floor-gtk");
await buildBenchBundle("src/testing/monacoBench.ts", out, { chunks: true });
const script = `
  const { monaco } = window.tovraneMonacoBench;
  document.body.style.cssText = "margin:0;background:#1e1e1e";
  const host = document.createElement("div");
  host.style.cssText = "position:fixed;inset:0";
  document.body.append(host);
  const editor = monaco.editor.create(host, {
    value: "The editor line the benchmark types at\\nsecond line\\n",
    theme: "vs-dark",
    fontSize: 13,
    minimap: { enabled: true },
    automaticLayout: true,
  });
  editor.setPosition({ lineNumber: 1, column: 39 });
  editor.focus();
`;
const server = await serveBundlePage(out, { stylesheet: "tovrane-ui.css", script });
process.stdout.write(`monaco floor: ${server.address}\n`);
const stop = () => {
  server.close();
  process.exit(0);
};
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
