// Change review zones: an agent's change to a 5,000-line file in 200 blocks
// (within the 400,000 characters of interactive review), a scripted model's
// write allowed in the chat, through the real binary's web door. Times
// opening the review (the Allow to the toolbar's "200 pending" with every
// zone drawn) and Accept all (to
// the review gone), each with the longest main-thread task meanwhile (aim:
// none over 50 ms).
//
//   node bench/ui/review_bench.mjs

import { mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { closeBenchDoor, openBenchDoor } from "./benchDoor.mjs";
import { useLocalModel } from "../../e2e/lib/chatPage.mjs";
import { startScriptedModel, toolCallStream } from "../../e2e/lib/scriptedModel.mjs";

const LINES = 5_000;
const BLOCKS = 200;
const root = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-bench-review-")));
const target = path.join(root, "big.ts");
const original = Array.from({ length: LINES }, (_, index) => `const v${index} = f(${index % 97});`);
const modified = original.map((line, index) => (index % (LINES / BLOCKS) === 12 ? line.replace("f(", "g(") : line));
writeFileSync(target, `${original.join("\n")}\n`);
// The floor: the same file opened in the editor without a review.
writeFileSync(path.join(root, "plain.ts"), `${modified.join("\n")}\n`);

const MODEL = "bench-review-model";
const ASK = "Call g where f was";
const model = await startScriptedModel(
  (last) => {
    if (last.startsWith("[")) return undefined;
    if (last.includes(ASK)) return { body: toolCallStream("read_file", { path: "big.ts" }) };
    if (last.includes("const v0 = f(0);")) {
      return { body: toolCallStream("write_file", { path: "big.ts", content: `${modified.join("\n")}\n` }) };
    }
    return undefined;
  },
  { models: [MODEL] },
);

const bench = await openBenchDoor({}, () => {
  void model.server.close();
  rmSync(root, { recursive: true, force: true });
});
try {
  const page = await bench.browser.context.newPage();
  await page.setViewportSize({ width: 1440, height: 960 });
  await page.goto(`${bench.door.address}&projectPath=${encodeURIComponent(root)}`);
  await page.getByRole("tree", { name: "Files" }).waitFor({ timeout: 15000 });
  if (await page.getByTestId("vibe-workspace").isVisible()) await page.keyboard.press("Control+Shift+D");
  // Load the editor library first: its start-up is not the review's.
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("tovrane-bench-noop")));
  await page.waitForTimeout(3000);
  await page.evaluate(() => {
    window.__longTasks = [];
    window.__countFrom = performance.now();
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        if (entry.startTime >= window.__countFrom) window.__longTasks.push(entry.duration);
      }
    }).observe({ type: "longtask" });
  });
  const measure = async (start, done) => {
    await page.evaluate(() => {
      window.__longTasks = [];
      window.__countFrom = performance.now();
    });
    const started = Date.now();
    await start();
    await done();
    const ms = Date.now() - started;
    await page.waitForTimeout(300);
    const tasks = await page.evaluate(() => window.__longTasks);
    return { ms, longest: Math.max(0, ...tasks), over50: tasks.filter((duration) => duration > 50).length };
  };
  const bar = page.getByRole("region", { name: "Review of big.ts" });
  await useLocalModel(page, model.server.base, MODEL);
  await page.getByRole("button", { name: /Toggle AI Chat/ }).click();
  const chat = page.getByRole("region", { name: "AI chat" });
  const composer = chat.getByRole("textbox", { name: "Message" });
  await composer.fill(ASK);
  await composer.press("Enter");
  const card = chat.getByRole("group", { name: "Allow file edit?" });
  await card.waitFor({ timeout: 60000 });
  const open = await measure(
    () => card.getByRole("button", { name: "Allow" }).click(),
    async () => {
      await page.locator('[data-testid="review-diff"][data-ready="true"]').waitFor({ timeout: 30000 });
      await page.waitForFunction((count) => document.querySelectorAll(".review-zone").length === count, BLOCKS);
      await bar.filter({ hasText: `${BLOCKS} pending` }).waitFor();
    },
  );
  const accept = await measure(
    () => bar.getByRole("button", { name: "Accept all" }).click(),
    () => bar.waitFor({ state: "detached", timeout: 30000 }),
  );
  const floor = await measure(
    () => page.getByRole("treeitem", { name: "plain.ts" }).click(),
    () => page.locator(".monaco-host .view-lines").filter({ hasText: "const v12 = g(12);" }).waitFor(),
  );
  if (readFileSync(target, "utf8") !== `${modified.join("\n")}\n`) throw new Error("Accept all left the wrong text");
  for (const [name, figure] of [
    ["floor: open the same file without a review", floor],
    ["open the review", open],
    ["accept all", accept],
  ]) {
    console.log(
      `review of ${LINES} lines in ${BLOCKS} blocks, ${name}: ${figure.ms} ms; ` +
        `longest main-thread task ${figure.longest.toFixed(0)} ms, ${figure.over50} over 50 ms (aim: none)`,
    );
  }
} finally {
  await closeBenchDoor(bench);
  await model.server.close();
  rmSync(root, { recursive: true, force: true });
}
