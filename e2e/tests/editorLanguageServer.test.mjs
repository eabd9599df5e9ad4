// End-to-end: the TypeScript language server shipped in the resources, run
// through the stdio bridge by the real binary on a small project. Its type
// errors are marked and counted in Problems, a correct import is not, hover
// and go to definition answer across files, a completed name brings its import, a fix clears the marker, and a
// server killed mid-session comes back with the next edit. A server found by
// name hears what the client offers and every change as the whole text.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { openProjectWindow } from "../lib/chatPage.mjs";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { until } from "../lib/until.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const setUp = await startFrameDoor();
const { skip } = setUp;

const FILES = {
  "tsconfig.json": JSON.stringify({
    compilerOptions: { strict: true, target: "ES2020", module: "ESNext", moduleResolution: "Bundler" },
  }),
  "src/util.ts": "/** Twice the value. */\nexport function double(value: number): number {\n  return value * 2;\n}\n",
  "src/main.ts":
    'import { double } from "./util";\nimport * as util from "./util";\n\nexport const four: string = double(2);\nexport const eight = util.double(4);\n',
};

/** Processes below `pid` (the binary's children and theirs). */
function descendants(pid) {
  const found = [];
  const walk = (parent) => {
    for (const task of readdirSync(`/proc/${parent}/task`)) {
      let children = "";
      try {
        children = readFileSync(`/proc/${parent}/task/${task}/children`, "utf8");
      } catch {
        continue;
      }
      for (const child of children.split(" ").filter(Boolean).map(Number)) {
        found.push(child);
        walk(child);
      }
    }
  };
  walk(pid);
  return found;
}

const commandLine = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").join(" ");
  } catch {
    return "";
  }
};

describe("the TypeScript language server in the editor", () => {
  const suite = frameSuite(setUp);
  let project;

  before(() => {
    if (skip) return;
    project = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-lsp-")));
    mkdirSync(path.join(project, "src"));
    for (const [name, text] of Object.entries(FILES)) writeFileSync(path.join(project, name), text);
  });
  after(() => {
    if (project) rmSync(project, { recursive: true, force: true });
  });

  it("marks, explains, navigates and comes back after a crash", { skip, timeout: 180000 }, async () => {
    mkdirSync(screenshots, { recursive: true });
    const page = await openProjectWindow(suite.browser, suite.door, project);
    const log = [];
    page.on("console", (message) => {
      if (/LSP|Lsp/.test(message.text())) log.push(message.text());
    });
    try {
      const tree = page.getByRole("tree", { name: "Files" });
      await tree.getByRole("treeitem", { name: "src", exact: true }).click();
      await tree.getByRole("treeitem", { name: "main.ts", exact: true }).click();
      await page.keyboard.press("Control+Backquote");
      const panel = page.getByTestId("terminal-panel-dev");
      await panel.getByRole("button", { name: /^Problems/ }).click();
      const counts = panel.locator(".problems-counts");
      await page.waitForFunction(
        () => /1 language servers active/.test(document.querySelector(".problems-counts")?.textContent ?? ""),
        undefined,
        { timeout: 90000 },
      );
      const error = panel.locator(".problems-entry.error");
      await error.first().waitFor({ timeout: 60000 });
      assert.match(await counts.innerText(), /^1 errors · 0 warnings · 1 language servers active/);
      assert.match(
        await error.first().innerText(),
        /Type 'number' is not assignable to type 'string'[\s\S]*Ln 4, Col 14/,
      );
      const messages = await panel.locator(".problems-message").allInnerTexts();
      assert.ok(!messages.some((message) => /Cannot find module/.test(message)), messages.join(" | "));
      await page.screenshot({ path: path.join(screenshots, "editor-lsp-problems.png") });

      // Hover over the imported function shows its signature and comment.
      const editor = page.getByTestId("monaco-host");
      const callSite = editor.locator(".view-line").nth(3).getByText("double");
      await callSite.hover();
      const hover = page.locator(".monaco-hover-content");
      await hover.getByText(/double\(value: number\): number/).waitFor({ timeout: 30000 });
      await hover.getByText("Twice the value.").waitFor();
      await page.screenshot({ path: path.join(screenshots, "editor-lsp-hover.png") });

      // Go to definition opens the other file at its line.
      await callSite.click();
      await page.keyboard.press("F12");
      await page.getByRole("tab", { name: "util.ts", selected: true }).waitFor({ timeout: 30000 });
      await page.locator(".monaco-editor .current-line").first().waitFor();
      const line = await page.evaluate(() => {
        const current = document.querySelector(".monaco-editor .margin .current-line");
        const row = current?.parentElement;
        return row?.querySelector(".line-numbers")?.textContent ?? null;
      });
      assert.equal(line, "2");

      await page.getByRole("tab", { name: "main.ts" }).click();
      await editor.locator(".view-lines").click();

      // Fixing the type clears the marker.
      await page.keyboard.press("Control+Home");
      for (let index = 0; index < 3; index++) await page.keyboard.press("ArrowDown");
      await page.keyboard.press("End");
      await page.keyboard.press("Home");
      await page.keyboard.press("Shift+End");
      await page.keyboard.type("export const four: number = double(2);", { delay: 2 });
      await panel.getByText("No problems detected").waitFor({ timeout: 30000 });

      // A server killed mid-session shows as gone and comes back with the next edit.
      const servers = descendants(suite.door.pid).filter((pid) => /lsp-stdio-bridge\.cjs/.test(commandLine(pid)));
      assert.equal(servers.length, 1, "one bridge runs");
      process.kill(servers[0], "SIGKILL");
      await page.waitForFunction(
        () =>
          /0 language servers active · 1 using fallback/.test(
            document.querySelector(".problems-counts")?.textContent ?? "",
          ),
        undefined,
        { timeout: 30000 },
      );
      await page.keyboard.press("End");
      await page.keyboard.type(" // again", { delay: 2 });
      await page.keyboard.press("Control+End");
      await page.keyboard.type('export const bad: boolean = "no";\n', { delay: 2 });
      await panel.getByText(/Type 'string' is not assignable to type 'boolean'/).waitFor({ timeout: 90000 });
      // The editor's own checks may list the error before the server is back.
      await page.waitForFunction(
        () => /1 language servers active/.test(document.querySelector(".problems-counts")?.textContent ?? ""),
        undefined,
        { timeout: 90000 },
      );
      await page.screenshot({ path: path.join(screenshots, "editor-lsp-restarted.png") });

      // Preferences list the server with its state, in a dark and a light theme.
      await page.getByRole("button", { name: "AI Settings" }).click();
      const preferences = page.getByTestId("preferences");
      const sections = preferences.getByRole("navigation", { name: "Sections" });
      await sections.getByRole("button", { name: "Language Servers" }).click();
      const row = preferences.getByRole("list", { name: "Language servers" }).getByRole("listitem");
      await row.getByText("Active").waitFor();
      assert.match(await row.innerText(), /typescript[\s\S]*is running for typescript\./);
      assert.equal(await row.count(), 1);
      await page.screenshot({ path: path.join(screenshots, "editor-lsp-preferences.png") });
      await sections.getByRole("button", { name: "App Settings" }).click();
      await preferences.getByRole("radio", { name: /Tovrane Lavender Light/ }).click();
      await preferences.getByRole("button", { name: /^(Close preferences|Back to app)$/ }).click();
      await page.getByText(/Type 'string' is not assignable to type 'boolean'/).waitFor();
      await page.screenshot({ path: path.join(screenshots, "editor-lsp-problems-light.png") });
    } catch (failure) {
      await page.screenshot({ path: path.join(screenshots, "editor-lsp-failure.png") });
      console.log(log.join("\n"));
      throw failure;
    } finally {
      await page.close();
    }
  });

  it(
    "completes a name another module exports, which the editor alone does not know",
    { skip, timeout: 180000 },
    async () => {
      const root = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-lsp-complete-")));
      mkdirSync(path.join(root, "src"));
      writeFileSync(path.join(root, "tsconfig.json"), FILES["tsconfig.json"]);
      // Never opened in the editor: only the server reads it.
      writeFileSync(
        path.join(root, "src", "greetings.ts"),
        'export const greetingFromElsewhere = "hi";\nexport const farewellFromElsewhere = "bye";\n',
      );
      writeFileSync(path.join(root, "src", "hello.ts"), 'import { greetingF } from "./greetings";\n');
      // Names a module that is not imported yet: the server adds the import when the item is resolved.
      writeFileSync(path.join(root, "src", "bye.ts"), "export const said = farewellF;\n");
      const page = await openProjectWindow(suite.browser, suite.door, root);
      try {
        const tree = page.getByRole("tree", { name: "Files" });
        await tree.getByRole("treeitem", { name: "src", exact: true }).click();
        await tree.getByRole("treeitem", { name: "hello.ts", exact: true }).click();
        await page.keyboard.press("Control+Backquote");
        await page
          .getByTestId("terminal-panel-dev")
          .getByRole("button", { name: /^Problems/ })
          .click();
        await page.waitForFunction(
          () => /1 language servers active/.test(document.querySelector(".problems-counts")?.textContent ?? ""),
          undefined,
          { timeout: 90000 },
        );
        const editor = page.getByTestId("monaco-host");
        await editor.locator(".view-line").first().getByText("greetingF").click();
        await page.keyboard.press("Control+Home");
        for (let step = 0; step < "import { greetingF".length; step++) await page.keyboard.press("ArrowRight");
        const suggestion = page.locator(".suggest-widget .monaco-list-row", { hasText: "greetingFromElsewhere" });
        // The first ask may meet the server still reading the project: ask again.
        await until(async () => {
          await page.keyboard.press("Control+Space");
          return suggestion
            .first()
            .waitFor({ timeout: 5000 })
            .then(() => true)
            .catch(() => page.keyboard.press("Escape").then(() => false));
        }, "the server's completion");
        await page.screenshot({ path: path.join(screenshots, "editor-lsp-completion.png") });
        await page.keyboard.press("Enter");
        await editor.locator(".view-line").first().getByText("greetingFromElsewhere").waitFor();

        await tree.getByRole("treeitem", { name: "bye.ts", exact: true }).click();
        await page.getByRole("tab", { name: "bye.ts", selected: true }).waitFor();
        const problems = page.getByTestId("terminal-panel-dev").locator(".problems-entry");
        await problems.filter({ hasText: "Cannot find name 'farewellF'" }).waitFor({ timeout: 60000 });
        await editor.locator(".view-line").first().getByText("farewellF").click();
        await page.keyboard.press("End");
        await page.keyboard.press("ArrowLeft");
        const farewell = page.locator(".suggest-widget .monaco-list-row", { hasText: "farewellFromElsewhere" });
        await until(async () => {
          await page.keyboard.press("Control+Space");
          return farewell
            .first()
            .waitFor({ timeout: 5000 })
            .then(() => true)
            .catch(() => page.keyboard.press("Escape").then(() => false));
        }, "the server's completion of a name not imported");
        await page.keyboard.press("Enter");
        // The name and the import it needs; the server, having read the text, finds the name.
        const text = () => editor.locator(".view-lines").innerText();
        await until(
          async () =>
            /^import \{ farewellFromElsewhere \} from "\.\/greetings";\s+export const said = farewellFromElsewhere;\s*$/.test(
              (await text()).replace(/\u00a0/g, " "),
            ),
          "the import with the accepted name",
        );
        await problems.filter({ hasText: "Cannot find name" }).waitFor({ state: "detached", timeout: 30000 });
        await page.screenshot({ path: path.join(screenshots, "editor-lsp-completion-import.png") });
      } finally {
        await page.close();
        rmSync(root, { recursive: true, force: true });
      }
    },
  );

  // The script worker's own rename, set up after ours, answered first: only the open file changed.
  it(
    "renames across the folders of a project whose script project lies one folder down",
    { skip, timeout: 180000 },
    async () => {
      const root = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-lsp-multi-")));
      const files = {
        ".git/HEAD": "ref: refs/heads/main\n",
        "README.md": "# multi\n",
        "ui/package.json": JSON.stringify({ name: "ui", private: true, type: "module" }),
        "ui/tsconfig.json": JSON.stringify({
          compilerOptions: {
            strict: true,
            target: "ES2020",
            module: "ESNext",
            moduleResolution: "Bundler",
            noEmit: true,
          },
          include: ["src"],
        }),
        "ui/src/frame/pathChooser.ts":
          '/** Files the user picks. */\nexport function chooseFiles(count: number): string[] {\n  return new Array(count).fill("a");\n}\n',
        "ui/src/lan/shareModel.ts":
          'import { chooseFiles } from "../frame/pathChooser";\n\nexport const picked = chooseFiles(2);\n',
      };
      for (const [name, text] of Object.entries(files)) {
        mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
        writeFileSync(path.join(root, name), text);
      }
      const page = await openProjectWindow(suite.browser, suite.door, root);
      try {
        const tree = page.getByRole("tree", { name: "Files" });
        for (const folder of ["ui", "src", "frame"])
          await tree.getByRole("treeitem", { name: folder, exact: true }).click();
        await tree.getByRole("treeitem", { name: "pathChooser.ts", exact: true }).click();
        const editor = page.getByTestId("monaco-host");
        await editor.locator(".view-lines").getByText("chooseFiles").first().waitFor();
        // The server has read the project once the references list the importer, which stays closed.
        const peek = page.locator(".peekview-widget");
        for (
          let tries = 0;
          tries < 30 && (await peek.locator(".reference-file", { hasText: "shareModel.ts" }).count()) === 0;
          tries++
        ) {
          await page.keyboard.press("Escape");
          await editor.locator(".view-lines").getByText("chooseFiles").first().click();
          await page.keyboard.press("Shift+F12");
          await peek
            .locator(".reference-file")
            .first()
            .waitFor({ timeout: 5000 })
            .catch(() => {});
        }
        await page.keyboard.press("Escape");
        await editor.locator(".view-lines").getByText("chooseFiles").first().click();
        await page.keyboard.press("F2");
        const input = page.locator(".rename-box input");
        await input.waitFor({ timeout: 30000 });
        await input.fill("pickFiles");
        await page.keyboard.press("Enter");
        const shareModel = path.join(root, "ui/src/lan/shareModel.ts");
        await until(() => readFileSync(shareModel, "utf8").includes("pickFiles"), "the rename in shareModel.ts");
        assert.equal(
          readFileSync(shareModel, "utf8"),
          files["ui/src/lan/shareModel.ts"].replace(/chooseFiles/g, "pickFiles"),
        );
        await editor.locator(".view-lines").filter({ hasText: "export function pickFiles(count" }).waitFor();
        assert.equal(
          await page.getByRole("tab", { name: "shareModel.ts" }).count(),
          0,
          "the importer was written without a tab",
        );
      } finally {
        await page.close();
        rmSync(root, { recursive: true, force: true });
      }
    },
  );

  it("renames across files and lists references in files not open", { skip, timeout: 180000 }, async () => {
    const other = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-lsp-edit-")));
    mkdirSync(path.join(other, "src"));
    for (const [name, text] of Object.entries(FILES)) writeFileSync(path.join(other, name), text);
    const page = await openProjectWindow(suite.browser, suite.door, other);
    const log = [];
    page.on("console", (message) => log.push(message.text()));
    try {
      const tree = page.getByRole("tree", { name: "Files" });
      await tree.getByRole("treeitem", { name: "src", exact: true }).click();
      await tree.getByRole("treeitem", { name: "main.ts", exact: true }).click();
      await page.keyboard.press("Control+Backquote");
      await page
        .getByTestId("terminal-panel-dev")
        .getByRole("button", { name: /^Problems/ })
        .click();
      await page.waitForFunction(
        () => /1 language servers active/.test(document.querySelector(".problems-counts")?.textContent ?? ""),
        undefined,
        { timeout: 90000 },
      );
      // The server has read the project once it reports the type error.
      await page.getByTestId("terminal-panel-dev").locator(".problems-entry.error").first().waitFor({ timeout: 60000 });
      const editor = page.getByTestId("monaco-host");
      // Through the namespace import the server answers for the exported function itself:
      // the cursor goes inside "double" on line 5 by keys, whatever the tokens' spans.
      const atCallSite = async () => {
        await editor.locator(".view-lines").click();
        await page.keyboard.press("Control+Home");
        for (let line = 1; line < 5; line++) await page.keyboard.press("ArrowDown");
        await page.keyboard.press("Home");
        for (let column = 0; column < 28; column++) await page.keyboard.press("ArrowRight");
      };

      // References list the file that is not open, read from disk.
      await atCallSite();
      await page.keyboard.press("Shift+F12");
      const peek = page.locator(".peekview-widget");
      await peek.locator(".reference-file", { hasText: "util.ts" }).waitFor({ timeout: 30000 });
      assert.equal(await page.getByRole("tab", { name: "util.ts" }).count(), 0, "util.ts stays closed");
      await page.screenshot({ path: path.join(screenshots, "editor-lsp-references.png") });
      await page.keyboard.press("Escape");

      // A rename writes the file that is not open and edits the open one.
      await atCallSite();
      await page.keyboard.press("F2");
      const input = page.locator(".rename-box input");
      await input.waitFor({ timeout: 30000 });
      await input.fill("twice");
      await page.keyboard.press("Enter");
      const util = path.join(other, "src/util.ts");
      await until(() => readFileSync(util, "utf8").includes("twice"), "the rename in util.ts");
      assert.match(readFileSync(util, "utf8"), /export function twice\(value: number\)/);
      assert.equal(await page.getByRole("tab", { name: "util.ts" }).count(), 0, "util.ts was written without a tab");
      await page.keyboard.press("Control+s");
      const main = path.join(other, "src/main.ts");
      await until(() => readFileSync(main, "utf8").includes("twice"), "main.ts saved");
      assert.equal(
        readFileSync(main, "utf8"),
        FILES["src/main.ts"].replace(/double/g, "twice"),
        "the open file is saved with the new name",
      );
      await page.screenshot({ path: path.join(screenshots, "editor-lsp-renamed.png") });

      // The Editor section changes open editors at once; both editor sections in a dark and a light theme.
      await page.getByRole("button", { name: "AI Settings" }).click();
      const preferences = page.getByTestId("preferences");
      const sections = preferences.getByRole("navigation", { name: "Sections" });
      for (const tone of ["dark", "light"]) {
        if (tone === "light") {
          await sections.getByRole("button", { name: "App Settings" }).click();
          await preferences.getByRole("radio", { name: /Tovrane Lavender Light/ }).click();
        }
        await sections.getByRole("button", { name: "Editor", exact: true }).click();
        await preferences.getByRole("heading", { name: "Editor", exact: true }).waitFor();
        await page.screenshot({ path: path.join(screenshots, `editor-settings-${tone}.png`) });
        await sections.getByRole("button", { name: "Editor Features" }).click();
        await preferences.getByRole("heading", { name: "Editor Features" }).waitFor();
        await page.screenshot({ path: path.join(screenshots, `editor-features-${tone}.png`) });
      }
      await sections.getByRole("button", { name: "Editor", exact: true }).click();
      await preferences.getByRole("combobox", { name: "Font size" }).selectOption("18");
      await preferences.getByRole("switch", { name: "Minimap" }).click();
      await preferences.getByRole("button", { name: /^(Close preferences|Back to app)$/ }).click();
      await page.waitForFunction(
        () => getComputedStyle(document.querySelector(".monaco-host .view-line")).fontSize === "18px",
      );
      assert.equal(await editor.locator(".minimap").isVisible(), false);
    } catch (failure) {
      await page.screenshot({ path: path.join(screenshots, "editor-lsp-edit-failure.png") });
      console.log(log.join("\n"));
      throw failure;
    } finally {
      await page.close();
      rmSync(other, { recursive: true, force: true });
    }
  });
});

// Servers found by name, standing in for the real ones: each writes every message it reads to a log.
const fakeBin = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-lsp-bin-")));
const FAKE_SERVER = (log) => `#!${process.execPath}
const { appendFileSync } = require("node:fs");
let buffer = Buffer.alloc(0);
const send = (message) => {
  const json = JSON.stringify(message);
  process.stdout.write(\`Content-Length: \${Buffer.byteLength(json)}\\r\\n\\r\\n\${json}\`);
};
process.stdin.on("data", (chunk) => {
  buffer = Buffer.concat([buffer, chunk]);
  for (;;) {
    const end = buffer.indexOf("\\r\\n\\r\\n");
    if (end < 0) return;
    const length = Number(/Content-Length: (\\d+)/i.exec(buffer.subarray(0, end).toString())[1]);
    if (buffer.length < end + 4 + length) return;
    const message = JSON.parse(buffer.subarray(end + 4, end + 4 + length).toString());
    buffer = buffer.subarray(end + 4 + length);
    appendFileSync(${JSON.stringify(log)}, JSON.stringify(message) + "\\n");
    // It asks for incremental changes, as many servers do.
    if (message.method === "initialize") send({ jsonrpc: "2.0", id: message.id, result: { capabilities: { textDocumentSync: 2 } } });
    else if (message.method === "textDocument/formatting")
      send({ jsonrpc: "2.0", id: message.id, result: [{ range: { start: { line: 0, character: 0 }, end: { line: 0, character: 0 } }, newText: "-- formatted\\n" }] });
    else if (message.id !== undefined && message.method) send({ jsonrpc: "2.0", id: message.id, result: null });
  }
});
`;
for (const name of ["gopls", "clangd", "sql-language-server"]) {
  writeFileSync(path.join(fakeBin, name), FAKE_SERVER(path.join(fakeBin, `${name}.log`)), { mode: 0o755 });
}
const byName = await startFrameDoor({ environment: { PATH: `${fakeBin}:${process.env.PATH}` } });

describe("a language server found by name", () => {
  const suite = frameSuite(byName);
  after(() => rmSync(fakeBin, { recursive: true, force: true }));

  it(
    "is offered exactly the client's capabilities, hears each change as the whole text, and formats only where listed",
    { skip: byName.skip, timeout: 120000 },
    async () => {
      const project = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-lsp-named-")));
      writeFileSync(path.join(project, "go.mod"), "module demo\n");
      writeFileSync(path.join(project, "main.go"), "package main\n\nfunc main() {}\n");
      writeFileSync(path.join(project, "main.cpp"), "int main() { return missing; }\n");
      writeFileSync(path.join(project, "compile_commands.json"), "[]\n");
      writeFileSync(path.join(project, "query.sql"), "select 1;\n");
      const messages = (name) => {
        try {
          return readFileSync(path.join(fakeBin, `${name}.log`), "utf8")
            .trim()
            .split("\n")
            .map((line) => JSON.parse(line));
        } catch {
          return [];
        }
      };
      const page = await openProjectWindow(suite.browser, suite.door, project);
      try {
        const tree = page.getByRole("tree", { name: "Files" });
        await tree.getByRole("treeitem", { name: "main.cpp", exact: true }).click();
        await page.getByRole("tab", { name: "main.cpp", selected: true }).waitFor();
        await tree.getByRole("treeitem", { name: "main.go", exact: true }).click();
        await until(
          () => messages("gopls").some((message) => message.method === "textDocument/didOpen"),
          "main.go opened on the server",
        );
        const initialize = messages("gopls").find((message) => message.method === "initialize");
        assert.deepEqual(initialize.params.capabilities, {
          textDocument: {
            synchronization: { dynamicRegistration: true, willSave: true, willSaveWaitUntil: false, didSave: true },
            hover: { dynamicRegistration: true },
            definition: { dynamicRegistration: true },
            references: { dynamicRegistration: true },
            rename: { dynamicRegistration: true, prepareSupport: true },
            publishDiagnostics: { relatedInformation: true },
          },
          workspace: { configuration: true, didChangeConfiguration: { dynamicRegistration: true } },
        });

        const editor = page.getByTestId("monaco-host");
        await editor.locator(".view-lines").click();
        await page.keyboard.press("Control+End");
        await page.keyboard.type("// one", { delay: 5 });
        const changes = () => messages("gopls").filter((message) => message.method === "textDocument/didChange");
        await until(
          () => changes().at(-1)?.params.contentChanges[0].text.endsWith("// one"),
          "the change on the server",
        );
        for (const change of changes()) {
          assert.equal(change.params.contentChanges.length, 1);
          assert.deepEqual(Object.keys(change.params.contentChanges[0]), ["text"]);
        }
        assert.equal(changes().at(-1).params.contentChanges[0].text, "package main\n\nfunc main() {}\n// one");
        // The C++ file was opened first; no server was started for it.
        assert.deepEqual(messages("clangd"), []);

        // SQL is formatted by its server; Go is not, though its server is running.
        const formatRows = async () => {
          await editor.locator(".view-lines").click();
          await page.keyboard.press("F1");
          const list = page.locator(".quick-input-list");
          await list.getByText("Add Cursor Above").waitFor();
          await page.keyboard.type("Format Document", { delay: 5 });
          // The list is filtered once the first command in it is gone.
          await list.getByText("Add Cursor Above").waitFor({ state: "detached" });
          return list.locator(".monaco-list-row", { hasText: /^Format Document/ });
        };
        assert.equal(await (await formatRows()).count(), 0, "Go offers no server formatting");
        await page.keyboard.press("Escape");
        await tree.getByRole("treeitem", { name: "query.sql", exact: true }).click();
        await page.getByRole("tab", { name: "query.sql", selected: true }).waitFor();
        await until(
          () => messages("sql-language-server").some((message) => message.method === "textDocument/didOpen"),
          "query.sql opened on the server",
        );
        await (await formatRows()).first().click();
        await editor.locator(".view-line", { hasText: /^--\sformatted$/ }).waitFor({ timeout: 30000 });
        const formatting = (name) => messages(name).filter((message) => message.method === "textDocument/formatting");
        assert.deepEqual(formatting("sql-language-server")[0].params.options, {
          tabSize: 4,
          insertSpaces: true,
          trimTrailingWhitespace: true,
          insertFinalNewline: true,
        });
        assert.deepEqual(formatting("gopls"), []);
      } catch (failure) {
        await page.screenshot({ path: path.join(screenshots, "editor-lsp-by-name-failure.png") });
        for (const name of ["gopls", "clangd", "sql-language-server"])
          console.log(
            name,
            messages(name).map((message) => message.method ?? `answer ${message.id}`),
          );
        throw failure;
      } finally {
        await page.close();
        rmSync(project, { recursive: true, force: true });
      }
    },
  );
});
