// Component preview benchmark, Playwright on the built interface behind the real binary.
//
//   node bench/ui/component_preview_bench.mjs     (PREVIEW_BENCH_ROUNDS, default 5)
//
// The time from choosing the Preview view of a small React component to its
// first render in the pane's frame, set against a bare start of the same
// runner: the runner started by hand, its page loaded straight in the
// browser until the same component shows. Each round takes both in turn
// (which goes first alternates), so they meet the same load; each start is
// cold: Vite's prepared dependencies are removed before it. Medians of the
// rounds are printed with their spread and the load.

import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { cpSync, mkdirSync, mkdtempSync, realpathSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { openProjectWindow } from "../../e2e/lib/chatPage.mjs";
import { closeBenchDoor, openBenchDoor } from "./benchDoor.mjs";
import { load, median, recordFigure, spread } from "./benchTable.mjs";

const repository = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
const uiModules = path.join(repository, "ui", "node_modules");
const runner = path.join(repository, "resources", "component-preview-server.mjs");
const project = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-bench-component-")));
const home = mkdtempSync(path.join(tmpdir(), "tovrane-bench-home-"));
const cleanUp = () => {
  rmSync(project, { recursive: true, force: true });
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
};

mkdirSync(path.join(project, "src"));
mkdirSync(path.join(project, "node_modules"));
writeFileSync(path.join(project, "package.json"), JSON.stringify({ name: "bench", private: true, type: "module" }));
writeFileSync(
  path.join(project, "src", "Card.jsx"),
  'export default function Card({ title = "Quarterly report" }) {\n  return <article><h1>{title}</h1><p>Ready.</p></article>;\n}\n',
);
for (const name of ["react", "react-dom", "scheduler", "loose-envify", "js-tokens"])
  cpSync(path.join(uiModules, name), path.join(project, "node_modules", name), { recursive: true });
symlinkSync(path.join(uiModules, "vite"), path.join(project, "node_modules", "vite"));
const settings = path.join(home, "data", "com.tovrane.agent.app", "settings", "settings.json");
mkdirSync(path.dirname(settings), { recursive: true });
writeFileSync(
  settings,
  // A settled start: the first-run flow and the launch sign-in behind it.
  JSON.stringify({
    "tovrane-onboarding-completed": "true",
    "tovrane-launch-auth-completed": "true",
    "tovrane-app-theme": "lavender",
    "tovrane-lavender-intro": "shown",
    "tovrane-feature-settings-v2": JSON.stringify({ componentPreview: true }),
  }),
);
const ROUNDS = Number(process.env.PREVIEW_BENCH_ROUNDS ?? 5);
const coldCache = () => rmSync(path.join(project, "node_modules", ".vite"), { recursive: true, force: true });

const bench = await openBenchDoor({ home }, cleanUp);

/** The bare runner: spawn to its page showing the component, in ms. */
async function bareStart() {
  coldCache();
  const token = randomBytes(24).toString("hex");
  const started = Date.now();
  const child = spawn(process.execPath, ["--max-old-space-size=1536", runner, "--root", project, "--token", token], {
    cwd: project,
    stdio: ["pipe", "pipe", "inherit"],
  });
  try {
    const port = await new Promise((resolve, reject) => {
      let text = "";
      child.stdout.on("data", (chunk) => {
        text += chunk;
        const line = text.split("\n").find((entry) => entry.startsWith('{"type"'));
        if (!line) return;
        const message = JSON.parse(line);
        if (message.type === "ready") resolve(message.port);
        else reject(new Error(message.message));
      });
      child.on("exit", (code) => reject(new Error(`the runner stopped (${code})`)));
    });
    const handshake = Date.now() - started;
    const page = await bench.browser.context.newPage();
    await page.goto(`http://127.0.0.1:${port}/${token}/__tovrane_preview/?file=%2Fsrc%2FCard.jsx&theme=light&r=0`);
    await page.getByRole("heading", { name: "Quarterly report" }).waitFor({ timeout: 90000 });
    const rendered = Date.now() - started;
    await page.close();
    return { handshake, rendered };
  } finally {
    child.kill();
  }
}

/** The product: a fresh window of the project, Preview chosen, to the component in the pane's frame, in ms. */
async function paneStart() {
  coldCache();
  const page = await openProjectWindow(bench.browser, bench.door, project, { width: 1440, height: 900 });
  try {
    const tree = page.getByRole("tree", { name: "Files" });
    await tree.getByRole("treeitem", { name: "src", exact: true }).click();
    await tree.getByRole("treeitem", { name: "Card.jsx", exact: true }).click();
    const view = page.getByRole("group", { name: "View" }).getByRole("button", { name: "Preview" });
    await view.waitFor({ timeout: 30000 });
    const opened = Date.now();
    await view.click();
    await page
      .frameLocator('iframe[title="Component preview"]')
      .getByRole("heading", { name: "Quarterly report" })
      .waitFor({ timeout: 90000 });
    return Date.now() - opened;
  } finally {
    await page.close();
  }
}

try {
  const rounds = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    let bare;
    let inPane;
    if (round % 2 === 0) {
      bare = await bareStart();
      inPane = await paneStart();
    } else {
      inPane = await paneStart();
      bare = await bareStart();
    }
    rounds.push({ ...bare, inPane, ratio: inPane / bare.rendered, load: load() });
  }
  const of = (key) => rounds.map((entry) => entry[key]);
  const ratios = of("ratio");
  recordFigure({
    figure: "component preview, open to first render",
    ratio: median(ratios),
    low: Math.min(...ratios),
    high: Math.max(...ratios),
    against: "the bare runner started by hand (cold)",
    detail: `${median(of("inPane")).toFixed(0)} vs ${median(of("rendered")).toFixed(0)} ms`,
    load: median(of("load")),
  });
  console.log(
    `component preview: open preview to first render ${spread(ratios)}x the bare runner ` +
      `(${spread(of("inPane"), 0)} vs ${spread(of("rendered"), 0)} ms; bare handshake ${spread(of("handshake"), 0)} ms; ` +
      `all cold); median of ${ROUNDS} rounds, load ${spread(of("load"), 1)}`,
  );
} finally {
  await closeBenchDoor(bench);
  cleanUp();
}
