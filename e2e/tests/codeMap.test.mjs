// End-to-end: the code map in the real binary. With the map switched on in
// the settings file, a project's component opens in the editor, the Map view
// draws its boxes from the bundled worker, a double click moves the editor to
// the item's line, a planted problem is listed and a fix on disk clears it.
// With the AI switched on, a node is explained and a finding reviewed by the
// scripted model, after a plain refusal while no model is set up.
// Screenshots in a light and a dark theme and at the least window size.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { openProjectWindow, useLocalModel } from "../lib/chatPage.mjs";
import { frameSuite, runEditorMenuItem, startFrameDoor } from "../lib/framePage.mjs";
import { startScriptedModel, textStream } from "../lib/scriptedModel.mjs";
import { until } from "../lib/until.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const setUp = await startFrameDoor();
const { skip } = setUp;

const COUNTER = [
  'import { useEffect, useState } from "react";',
  'import { api } from "./api";',
  "",
  "export function Counter({ start }) {",
  "  const [count, setCount] = useState(start);",
  "  const [items, setItems] = useState([]);",
  "  useEffect(() => {",
  '    api.get("/api/items").then((rows) => setItems(rows)).catch(() => setItems([]));',
  "  }, []);",
  "  function reset() {",
  "    setCount(0);",
  "  }",
  "  return (",
  "    <div>",
  "      <button onClick={() => setCount(count + 1)}>{count}</button>",
  "      <button onClick={reset}>Reset</button>",
  "      <ul>{items.map((item) => <li key={item.id}>{item.name}</li>)}</ul>",
  "    </div>",
  "  );",
  "}",
  "",
];
// The planted problem: a comparison that can never be true.
const PLANTED = [...COUNTER.slice(0, 11), "    if (count === NaN) return;", ...COUNTER.slice(11)];
const MODEL = "e2e-code-map-model";
const EXPLAINED = "reset puts the count back to zero when the Reset button is clicked.";
const FLOW = "1. reset runs when Reset is clicked.\n2. It sets count to 0.";
const REVIEWED = "It is real: NaN never equals anything, so the check never stops the reset.";

describe("the code map pane", () => {
  const suite = frameSuite(setUp);
  let project;
  let file;

  before(async () => {
    if (skip) return;
    project = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-codemap-")));
    mkdirSync(path.join(project, "src"));
    file = path.join(project, "src", "Counter.jsx");
    writeFileSync(file, PLANTED.join("\n"));
    writeFileSync(path.join(project, "src", "api.js"), "export const api = { get: (url) => fetch(url) };\n");
    writeFileSync(
      path.join(project, "src", "App.jsx"),
      [
        'import { Button } from "./Button";',
        'import { Icon } from "./Icon";',
        "export function App() {",
        "  return <div><Button /><Icon /></div>;",
        "}",
        "",
      ].join("\n"),
    );
    writeFileSync(
      path.join(project, "src", "Button.jsx"),
      [
        'import { Icon } from "./Icon";',
        "export function Button() {",
        "  return <button><Icon /></button>;",
        "}",
        "",
      ].join("\n"),
    );
    writeFileSync(path.join(project, "src", "Icon.jsx"), "export function Icon() {\n  return <i />;\n}\n");
    await setUp.writeSettingOnDisk("tovrane-lavender-intro", "shown");
    await setUp.writeSettingOnDisk(
      "tovrane-feature-settings-v2",
      JSON.stringify({ codeMap: true, codeMapProblems: true }),
    );
  });
  after(() => {
    if (project) rmSync(project, { recursive: true, force: true });
  });

  /** The project window with Counter.jsx open in the Map view. */
  async function openMap(size) {
    const page = await openProjectWindow(suite.browser, suite.door, project, size);
    const tree = page.getByRole("tree", { name: "Files" });
    await tree.getByRole("treeitem", { name: "src", exact: true }).click();
    await tree.getByRole("treeitem", { name: "Counter.jsx", exact: true }).click();
    const views = page.getByRole("group", { name: "View" });
    // The switch is drawn with its styles before the map's module has loaded.
    assert.equal(
      await views.getByRole("button", { name: "Map" }).evaluate((button) => getComputedStyle(button).borderRadius),
      "5px",
    );
    await views.getByRole("button", { name: "Map" }).click();
    await page.getByTestId("code-map-svg").waitFor({ timeout: 60000 });
    return page;
  }

  it(
    "maps the open file, jumps to an item's line, lists a planted problem and clears it after the fix",
    { skip, timeout: 180000 },
    async () => {
      mkdirSync(screenshots, { recursive: true });
      const page = await openMap({ width: 1280, height: 800 });
      try {
        const map = page.getByTestId("code-map");
        for (const name of ["Component Counter", "State count", "State items", "Handler reset", "API GET /api/items"])
          await map.getByRole("button", { name, exact: true }).waitFor();
        // The pane's own look, as the page computes it.
        const look = await page.getByTestId("code-map").evaluate((element) => {
          const box = element.querySelector(".code-map-box.kind-state .code-map-box-mark");
          return { mark: getComputedStyle(box).fill, background: getComputedStyle(element).backgroundColor };
        });
        assert.equal(look.mark, "rgb(245, 181, 68)");
        assert.notEqual(look.background, "rgba(0, 0, 0, 0)");

        // A click selects and lists the connections; "Go to line" moves the editor there.
        await map.getByRole("button", { name: "Handler reset", exact: true }).click();
        const side = page.getByTestId("code-map-side");
        await side.getByRole("heading", { name: "reset" }).waitFor();
        await side.getByText("Leads to").waitFor();
        await side.getByRole("button", { name: "Go to line 10" }).click();
        // The map-only view opens the code beside the map, with the cursor on the line.
        const active = page.locator(".monaco-editor .active-line-number");
        await active.waitFor({ timeout: 30000 });
        await page.waitForFunction(
          () => document.querySelector(".monaco-editor .active-line-number")?.textContent?.trim() === "10",
          undefined,
          { timeout: 15000 },
        );
        // Enter in the search box selects and centres the first match; a double click moves the editor there.
        await map.getByRole("searchbox", { name: "Find on the map" }).fill("items");
        await map.getByRole("searchbox", { name: "Find on the map" }).press("Enter");
        await side.getByRole("heading", { name: "items" }).waitFor();
        await map.getByRole("button", { name: "State items", exact: true }).dblclick();
        await page.waitForFunction(
          () => document.querySelector(".monaco-editor .active-line-number")?.textContent?.trim() === "6",
          undefined,
          { timeout: 15000 },
        );
        await page.screenshot({ path: path.join(screenshots, "code-map-split-dark.png") });

        // The planted problem is listed; the fix, written on disk, clears it.
        await map.getByTestId("code-map-problems-button").click();
        const problems = page.getByTestId("code-map-problems");
        // With a box selected only its findings are listed; "Show all" lists the file's.
        await problems.getByText("In items").waitFor();
        await problems.getByRole("heading", { name: "Nothing flagged here" }).waitFor();
        await problems.getByRole("button", { name: "Show all" }).click();
        const planted = problems.getByRole("button", { name: /Comparison with NaN is always false/ });
        await planted.waitFor();
        await planted.click();
        await page.getByTestId("code-map-problem").getByText("Use Number.isNaN(value).").waitFor();
        await page.screenshot({ path: path.join(screenshots, "code-map-problem-dark.png") });
        await page.getByTestId("code-map-problem").getByRole("button", { name: "All problems" }).click();
        writeFileSync(file, COUNTER.join("\n"));
        await planted.waitFor({ state: "detached", timeout: 30000 });
        await map.getByRole("button", { name: "Handler reset", exact: true }).waitFor();
      } finally {
        await page.close();
      }
    },
  );

  it(
    "links every file's imports of files already on the map after each expansion",
    { skip, timeout: 180000 },
    async () => {
      const page = await openProjectWindow(suite.browser, suite.door, project, { width: 1280, height: 800 });
      try {
        const tree = page.getByRole("tree", { name: "Files" });
        await tree.getByRole("treeitem", { name: "src", exact: true }).click();
        await tree.getByRole("treeitem", { name: "App.jsx", exact: true }).click();
        await page.getByRole("group", { name: "View" }).getByRole("button", { name: "Map" }).click();
        const map = page.getByTestId("code-map");
        await map.getByRole("button", { name: "Import Button", exact: true }).dblclick();
        await map.getByRole("button", { name: "Component Button", exact: true }).waitFor({ timeout: 30000 });
        // Button's own import of Icon is a box of its own while Icon is not on the map.
        await until(
          async () => (await map.getByRole("button", { name: "Import Icon", exact: true }).count()) === 2,
          "App's and Button's imports of Icon",
        );
        await map.getByRole("button", { name: "Import Icon", exact: true }).first().dblclick();
        await map.getByRole("button", { name: "Component Icon", exact: true }).waitFor({ timeout: 30000 });
        // One expansion links both: no import of Icon is left, and Button leads to Icon's own box.
        await until(
          async () => (await map.getByRole("button", { name: "Import Icon", exact: true }).count()) === 0,
          "every import of Icon linked",
        );
        await map.getByRole("button", { name: "Component Button", exact: true }).click();
        const side = page.getByTestId("code-map-side");
        await side.getByRole("heading", { name: "Button" }).waitFor();
        assert.match(await side.innerText(), /Leads to\s+renders Icon/i);
        await page.screenshot({ path: path.join(screenshots, "code-map-expanded-links.png") });
      } finally {
        await page.close();
      }
    },
  );

  it("draws the pane in a light theme and at the least window size", { skip, timeout: 180000 }, async () => {
    await setUp.writeSettingOnDisk("tovrane-app-theme", "light");
    /** @type {{ width: number, height: number, name: string }[]} */
    const sizes = [
      { width: 1280, height: 800, name: "code-map-light.png" },
      { width: 560, height: 420, name: "code-map-light-560x420.png" },
    ];
    for (const { width, height, name } of sizes) {
      const page = await openMap({ width, height });
      try {
        const map = page.getByTestId("code-map");
        await map.getByRole("button", { name: "Component Counter", exact: true }).waitFor();
        assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "light");
        // Nothing of the pane spills out of the window.
        const box = await map.boundingBox();
        assert.ok(box && box.x + box.width <= width + 1 && box.y + box.height <= height + 1, JSON.stringify(box));
        await page.screenshot({ path: path.join(screenshots, name) });
      } finally {
        await page.close();
      }
    }
  });

  it(
    "explains a node and reviews a finding through the chat model, and says so plainly without one",
    { skip, timeout: 240000 },
    async () => {
      writeFileSync(file, PLANTED.join("\n"));
      const features = JSON.stringify({ codeMap: true, codeMapProblems: true, codeMapAI: true });
      await setUp.writeSettingOnDisk("tovrane-feature-settings-v2", features);
      const model = await startScriptedModel(
        [
          {
            when: (last) => last.includes('explain what the handler "reset" inside Counter in Counter.jsx'),
            reply: { body: textStream(`\`\`\`\n${EXPLAINED}\n\`\`\``), pauseMs: 400 },
          },
          {
            when: (last) =>
              last.includes("Explain this flow") && last.includes("Step 1: reset (handler)\nStep 2: count (state"),
            reply: { body: textStream(FLOW) },
          },
          {
            when: (last) =>
              last.includes("Problem: Comparison with NaN is always false") &&
              last.includes("Code (starts at line 10):\n  function reset() {"),
            reply: { body: textStream(`${REVIEWED}\n    if (Number.isNaN(count)) return;`) },
          },
        ],
        { models: [MODEL] },
      );
      const shots = [
        { theme: "dark", size: { width: 1280, height: 800 }, suffix: "dark" },
        { theme: "light", size: { width: 1280, height: 800 }, suffix: "light" },
        { theme: "light", size: { width: 560, height: 420 }, suffix: "light-560x420" },
      ];
      try {
        for (const [index, shot] of shots.entries()) {
          await setUp.writeSettingOnDisk("tovrane-app-theme", shot.theme);
          const page = await openMap(shot.size);
          try {
            const map = page.getByTestId("code-map");
            const side = page.getByTestId("code-map-side");
            // Found by name: Enter selects and centres it, at any window size.
            const pickReset = async () => {
              await map.getByRole("searchbox", { name: "Find on the map" }).fill("reset");
              await map.getByRole("searchbox", { name: "Find on the map" }).press("Enter");
              await side.getByRole("heading", { name: "reset" }).waitFor();
            };
            await pickReset();
            const explain = side.getByRole("button", { name: "Explain in plain English" });
            if (index === 0) {
              // No model set up: the stand-in is not asked, and the pane says so.
              await explain.click();
              await side.getByText(/^Could not explain: No model is set up\./).waitFor({ timeout: 15000 });
              await map
                .getByText(/^Could not explain: No model is set up\./)
                .first()
                .waitFor();
              await useLocalModel(page, model.server.base, MODEL);
              if (!(await explain.isVisible())) await pickReset();
            }
            await explain.click();
            if (index === 0) await side.getByRole("button", { name: "Explaining…" }).waitFor();
            await side
              .getByTestId("code-map-ai-answer")
              .getByText(EXPLAINED, { exact: true })
              .waitFor({ timeout: 30000 });
            await page.screenshot({ path: path.join(screenshots, `code-map-ai-node-${shot.suffix}.png`) });
            if (index === 0) {
              // A traced flow is told step by step.
              await side.getByRole("button", { name: "Trace flow" }).click();
              await side.getByRole("button", { name: "Explain this flow" }).click();
              await side.getByText(/^1\. reset runs when Reset is clicked\.\n2\. It sets count to 0\.$/).waitFor();
              await page.screenshot({ path: path.join(screenshots, "code-map-ai-flow-dark.png") });
              await side.getByRole("button", { name: "Stop trace" }).click();
            }

            await map.getByTestId("code-map-problems-button").click();
            const problems = page.getByTestId("code-map-problems");
            await problems.getByRole("button", { name: "Show all" }).click();
            await problems.getByRole("button", { name: /Comparison with NaN is always false/ }).click();
            const problem = page.getByTestId("code-map-problem");
            await problem.getByRole("button", { name: "Ask AI: is it real, and what is the fix?" }).click();
            const review = problem.getByTestId("code-map-ai-answer");
            await review.getByRole("heading", { name: "AI review" }).waitFor({ timeout: 30000 });
            await review.getByText(REVIEWED, { exact: false }).waitFor();
            assert.match(await review.locator("p").innerText(), /Number\.isNaN\(count\)/);
            await page.screenshot({ path: path.join(screenshots, `code-map-ai-review-${shot.suffix}.png`) });
            // Nothing of the pane spills out of the window.
            const box = await map.boundingBox();
            assert.ok(box && box.x + box.width <= shot.size.width + 1 && box.y + box.height <= shot.size.height + 1);
          } finally {
            await page.close();
          }
        }
        const asked = model.played.filter((last) => last.includes("Counter.jsx"));
        assert.equal(asked.length, shots.length * 2 + 1, "each explanation and review is one model call");
      } finally {
        await model.server.close();
        await setUp.writeSettingOnDisk("tovrane-app-theme", "dark");
        await setUp.writeSettingOnDisk(
          "tovrane-feature-settings-v2",
          JSON.stringify({ codeMap: true, codeMapProblems: true }),
        );
      }
    },
  );

  it("lists the file's symbols from the outline worker in Go to Symbol", { skip, timeout: 120000 }, async () => {
    const page = await openProjectWindow(suite.browser, suite.door, project, { width: 1280, height: 800 });
    try {
      const tree = page.getByRole("tree", { name: "Files" });
      await tree.getByRole("treeitem", { name: "src", exact: true }).click();
      await tree.getByRole("treeitem", { name: "Counter.jsx", exact: true }).click();
      const lines = page.locator(".monaco-host .view-lines");
      await lines.filter({ hasText: "function reset()" }).waitFor({ timeout: 60000 });
      // Ctrl+Shift+O opens a project here: the editor's context menu leads to the list.
      await runEditorMenuItem(page, /^Go to Symbol/);
      const list = page.locator(".quick-input-widget .monaco-list");
      for (const name of ["Counter", "reset", "count"])
        await list
          .getByRole("option", { name: new RegExp(`^${name}\\b`) })
          .first()
          .waitFor({ timeout: 15000 });
      await page.screenshot({ path: path.join(screenshots, "code-map-outline-dark.png") });
    } finally {
      await page.close();
    }
  });

  it("is switched under Editor Features, and the views go with it", { skip, timeout: 120000 }, async () => {
    const page = await openMap({ width: 1280, height: 800 });
    try {
      await page.getByRole("button", { name: "AI Settings" }).click();
      const panel = page.getByTestId("preferences");
      await panel
        .getByRole("navigation", { name: "Sections" })
        .getByRole("button", { name: "Editor Features" })
        .click();
      const problems = panel.getByRole("switch", { name: "Code map problems" });
      assert.equal(await problems.getAttribute("aria-checked"), "true");
      await problems.click();
      assert.equal(
        await setUp.settingOnDisk(
          "tovrane-feature-settings-v2",
          JSON.stringify({
            componentPreview: false,
            codeMap: true,
            codeMapProblems: false,
            codeMapAI: false,
            developerMode: false,
            localModels: false,
          }),
        ),
        JSON.stringify({
          componentPreview: false,
          codeMap: true,
          codeMapProblems: false,
          codeMapAI: false,
          developerMode: false,
          localModels: false,
        }),
      );
      await panel.getByRole("switch", { name: "Code map", exact: true }).click();
      await problems.waitFor({ state: "detached" });
      await panel.getByRole("button", { name: /^(Close preferences|Back to app)$/ }).click();
      await page.getByTestId("code-map").waitFor({ state: "detached" });
      assert.equal(await page.getByRole("group", { name: "View" }).count(), 0);
    } finally {
      await page.close();
    }
  });
});
