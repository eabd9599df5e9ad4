// Inline suggestion benchmark, Playwright on the built interface behind the
// real binary, with a scripted model on 127.0.0.1 that answers at once.
//
//   node bench/ui/inline_bench.mjs [rounds, default 20]
//
// Page share: from the keystroke that ends the typing pause to the ghost text
// drawn, less the pause itself and the model's call (from the request to its
// answer, marked by the page); the median over the rounds (aim: under 16 ms).
// Its floor, in the same rounds and editor: a typed key, from its event to its
// line changed on the screen (what showing any change in this editor costs);
// the table gets the share over that floor.
// Typing: 2,000 characters typed with suggestions on; the longest main-thread
// task while typing (aim: none over 50 ms).

import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { closeBenchDoor, openBenchDoor } from "./benchDoor.mjs";
import { median, recordFigure, spread } from "./benchTable.mjs";
import { openProjectWindow, useLocalModel } from "../../e2e/lib/chatPage.mjs";
import { startScriptedModel } from "../../e2e/lib/scriptedModel.mjs";

const rounds = Number(process.argv[2] ?? 20);
const MODEL = "bench-inline-model";
const PAUSE_MS = 250;
const project = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-bench-inline-")));
mkdirSync(path.join(project, "src"));
writeFileSync(path.join(project, "src", "bench.ts"), "export function run(price: number, count: number) {\n\n}\n");

const model = await startScriptedModel(
  (last) =>
    last.startsWith("You are an expert AI code completion engine.")
      ? {
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({
            choices: [{ message: { role: "assistant", content: '{"insertText":"price * count;"}' } }],
          }),
        }
      : undefined,
  { models: [MODEL] },
);
const bench = await openBenchDoor(undefined, () => rmSync(project, { recursive: true, force: true }));

try {
  const page = await openProjectWindow(bench.browser, bench.door, project, { width: 1440, height: 960 });
  await useLocalModel(page, model.server.base, MODEL);

  const tree = page.getByRole("tree", { name: "Files" });
  await tree.getByRole("treeitem", { name: "src", exact: true }).click();
  await tree.getByRole("treeitem", { name: "bench.ts", exact: true }).click();
  const editor = page.locator(".monaco-editor").first();
  await editor.waitFor({ timeout: 60000 });
  await editor.locator(".view-line").nth(1).click();

  await page.evaluate(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longTasks.push(entry.duration);
    }).observe({ type: "longtask" });
    window.__ghostAt = null;
    new MutationObserver(() => {
      if (window.__ghostAt === null && document.querySelector(".monaco-editor .ghost-text-decoration"))
        window.__ghostAt = performance.now();
    }).observe(document.body, { subtree: true, childList: true });
    // The floor's end: the first change of the editor's lines after an armed key.
    window.__lineAt = null;
    window.__lineArmed = false;
    window.__lineKey = false;
    document.addEventListener(
      "keydown",
      (event) => {
        window.__keyAt = event.timeStamp;
        window.__lineKey = window.__lineArmed;
      },
      true,
    );
    new MutationObserver(() => {
      if (window.__lineKey && window.__lineAt === null) window.__lineAt = performance.now();
    }).observe(document.querySelector(".monaco-editor .view-lines"), {
      subtree: true,
      childList: true,
      characterData: true,
    });
  });

  const text = "let total = price * count + 1;\n".repeat(Math.ceil(2000 / 31)).slice(0, 2000);
  async function typeAll(what) {
    await page.evaluate(() => (window.__longTasks = []));
    const started = Date.now();
    await page.keyboard.type(text, { delay: 5 });
    const seconds = (Date.now() - started) / 1000;
    await page.waitForTimeout(500);
    const tasks = await page.evaluate(() => window.__longTasks);
    console.log(
      `typing 2000 characters ${what} (${seconds.toFixed(1)} s): longest main-thread task ` +
        `${Math.max(0, ...tasks).toFixed(0)} ms, ${tasks.filter((duration) => duration > 50).length} over 50 ms`,
    );
  }
  // The peer: the same typing with suggestions off.
  await typeAll("with suggestions off (peer)");
  await page.keyboard.press("Control+A");
  await page.keyboard.press("Delete");

  await page.getByRole("button", { name: "AI Settings" }).click();
  const panel = page.getByTestId("preferences");
  await panel.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Copilot" }).click();
  await panel.getByRole("radio", { name: /Snippet packs and AI/ }).check();
  await panel.getByLabel("Typing pause in milliseconds").fill(String(PAUSE_MS));
  await panel.getByLabel("Typing pause in milliseconds").press("Enter");
  await panel.getByRole("button", { name: /^(Close preferences|Back to app)$/ }).click();
  await panel.waitFor({ state: "detached" });
  await editor.locator(".view-line").first().click();

  const shares = [];
  const floors = [];
  const totals = [];
  const befores = [];
  const afters = [];
  for (let round = 0; round < rounds; round += 1) {
    // Armed once the last round's Escape and Enter are on the screen.
    await page.evaluate(
      () =>
        new Promise((done) => {
          window.__ghostAt = null;
          window.__lineAt = null;
          performance.clearMarks();
          requestAnimationFrame(() => requestAnimationFrame(() => done((window.__lineArmed = true))));
        }),
    );
    // The line's first key is the floor's sample; the pause starts again with each key.
    await page.keyboard.type(" ");
    await page.waitForFunction(() => window.__lineAt !== null, null, { timeout: 10000 });
    floors.push(
      await page.evaluate(() => {
        window.__lineArmed = window.__lineKey = false;
        return window.__lineAt - window.__keyAt;
      }),
    );
    await page.keyboard.type(` const v${round} = `);
    await page.waitForFunction(() => window.__ghostAt !== null, null, { timeout: 10000 });
    const timing = await page.evaluate(() => {
      const ask = performance.getEntriesByName("tovrane-quillet-ask").at(-1)?.startTime ?? 0;
      const answer = performance.getEntriesByName("tovrane-quillet-answer").at(-1)?.startTime ?? 0;
      return {
        total: window.__ghostAt - window.__keyAt,
        model: answer - ask,
        before: ask - window.__keyAt,
        after: window.__ghostAt - answer,
      };
    });
    totals.push(timing.total);
    befores.push(timing.before - PAUSE_MS);
    afters.push(timing.after);
    shares.push(timing.total - PAUSE_MS - timing.model);
    await page.keyboard.press("Escape");
    await page.keyboard.press("Enter");
  }
  const ratios = shares.map((share, round) => share / floors[round]);
  const share = median(shares);
  console.log(
    `inline suggestion: page share median ${share.toFixed(1)} ms (aim < 16 ms); ` +
      `keystroke to ghost text median ${median(totals).toFixed(1)} ms including the ${PAUSE_MS} ms pause and the model; ${rounds} rounds; ` +
      `of the page share: ${median(befores).toFixed(1)} ms past the pause before asking, ` +
      `${median(afters).toFixed(1)} ms from the answer to the ghost text drawn`,
  );
  console.log(
    `floor, a typed key to its line on the screen: ${spread(floors, 1)} ms; ` +
      `page share over it ${spread(ratios)} (rounds' ratios)`,
  );
  recordFigure({
    figure: "inline suggestion, page share of keystroke to ghost text",
    ratio: share / median(floors),
    low: Math.min(...ratios),
    high: Math.max(...ratios),
    against: "a typed key to its line on screen, same editor",
    detail: `${share.toFixed(1)} vs ${median(floors).toFixed(1)} ms; aim < 16 ms ${share < 16 ? "met" : "missed"}; ${rounds} rounds`,
  });

  await page.keyboard.press("Control+A");
  await page.keyboard.press("Delete");
  await typeAll("with suggestions on (aim: none over 50 ms)");
  await page.close();
} finally {
  await closeBenchDoor(bench);
  await model.server.close();
  rmSync(project, { recursive: true, force: true });
}
