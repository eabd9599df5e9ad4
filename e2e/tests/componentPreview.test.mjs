// End-to-end: the component preview in the real binary. A temporary project
// with a small React component (its react, react-dom and vite taken from the
// interface's own packages, nothing installed) is previewed beside its code:
// edited props reach the component, a callback it calls is logged, a failed
// request is mocked and then answered from the mock, and unsaved typing
// shows in the preview. The runner refuses addresses without its secret. A
// component that needs a provider gets a setup file, announced in the
// notification centre. "Install for me" runs no program the project's own
// .npmrc names nor its node_modules/.bin holds, and asks the user's own
// registry without the project's proxy.
// Screenshots in a light and a dark theme and at the least window size.

import assert from "node:assert/strict";
import {
  cpSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  realpathSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { openProjectWindow } from "../lib/chatPage.mjs";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const screenshots = path.join(path.dirname(here), "screenshots");
const uiModules = path.resolve(here, "..", "..", "ui", "node_modules");
/**
 * Opens src/<file> from the tree in the given view.
 * @param {import("playwright-core").Page} page
 * @param {string} file
 * @param {string} [view]
 */
async function previewFromTree(page, file, view = "Preview") {
  const tree = page.getByRole("tree", { name: "Files" });
  await tree.getByRole("treeitem", { name: "src", exact: true }).click();
  await tree.getByRole("treeitem", { name: file, exact: true }).click();
  await page.getByRole("group", { name: "View" }).getByRole("button", { name: view }).click();
}

const setUp = await startFrameDoor();
const { skip } = setUp;

const GREETING = [
  'import { useEffect, useState } from "react";',
  "",
  'export function Greeting({ name = "world", onGreet }: { name?: string; onGreet?: (who: string) => void }) {',
  "  const [users, setUsers] = useState<string[]>([]);",
  "  useEffect(() => {",
  '    fetch("/api/users")',
  "      .then((response) => response.json())",
  "      .then((data) => setUsers(data.users ?? []))",
  "      .catch(() => setUsers([]));",
  "  }, []);",
  "  return (",
  '    <div style={{ fontFamily: "sans-serif" }}>',
  "      <h1>Hello, {name}!</h1>",
  "      <button onClick={() => onGreet?.(name)}>Greet</button>",
  "      <ul>",
  "        {users.map((user) => (",
  "          <li key={user}>{user}</li>",
  "        ))}",
  "      </ul>",
  "    </div>",
  "  );",
  "}",
  "",
  "export default Greeting;",
  "",
].join("\n");

const THEME = [
  'import { createContext, type ReactNode } from "react";',
  "",
  "export const ThemeContext = createContext<string | null>(null);",
  "",
  "export function ThemeProvider({ children }: { children: ReactNode }) {",
  '  return <ThemeContext.Provider value="dark">{children}</ThemeContext.Provider>;',
  "}",
  "",
].join("\n");

const BADGE = [
  'import { useContext } from "react";',
  'import { ThemeContext } from "./theme";',
  "",
  "export function Badge() {",
  "  const theme = useContext(ThemeContext);",
  '  if (!theme) throw new Error("useTheme must be used within ThemeProvider");',
  "  return <span>Theme {theme}</span>;",
  "}",
  "",
  "export default Badge;",
  "",
].join("\n");

describe("the component preview pane", () => {
  const suite = frameSuite(setUp);
  let project;

  before(async () => {
    if (skip) return;
    project = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-preview-")));
    mkdirSync(path.join(project, "src"));
    mkdirSync(path.join(project, "node_modules"));
    writeFileSync(path.join(project, "package.json"), JSON.stringify({ name: "demo", private: true, type: "module" }));
    writeFileSync(path.join(project, "src", "Greeting.tsx"), GREETING);
    writeFileSync(path.join(project, "src", "theme.tsx"), THEME);
    writeFileSync(path.join(project, "src", "Badge.tsx"), BADGE);
    // The packages the preview renders with live inside the project, as an install puts them.
    for (const name of ["react", "react-dom", "scheduler", "loose-envify", "js-tokens"])
      cpSync(path.join(uiModules, name), path.join(project, "node_modules", name), { recursive: true });
    symlinkSync(path.join(uiModules, "vite"), path.join(project, "node_modules", "vite"));
    await setUp.writeSettingOnDisk("tovrane-lavender-intro", "shown");
    await setUp.writeSettingOnDisk("tovrane-feature-settings-v2", JSON.stringify({ componentPreview: true }));
  });
  after(() => {
    if (project) rmSync(project, { recursive: true, force: true });
  });

  /** The project window with Greeting.tsx open in the given view, its preview drawn. */
  async function openPreview(size, view = "Preview") {
    const page = await openProjectWindow(suite.browser, suite.door, project, size);
    await previewFromTree(page, "Greeting.tsx", view);
    const frame = page.frameLocator('iframe[title="Component preview"]');
    await frame.getByRole("heading", { name: "Hello, Sample name!" }).waitFor({ timeout: 90000 });
    return { page, frame, pane: page.getByTestId("component-preview") };
  }

  it(
    "renders the component with edited props, logs its callback and answers its request from a mock",
    { skip, timeout: 240000 },
    async () => {
      mkdirSync(screenshots, { recursive: true });
      const { page, frame, pane } = await openPreview({ width: 1440, height: 900 }, "Split");
      try {
        // The frame runs on the runner's own origin, below the run's secret, sandboxed.
        const src = await pane.locator("iframe").getAttribute("src");
        const address = new URL(src);
        assert.equal(address.hostname, "127.0.0.1");
        assert.match(address.pathname, /^\/[0-9a-f]{48}\/__tovrane_preview\/$/);
        assert.equal(address.searchParams.get("file"), "/src/Greeting.tsx");
        assert.equal(
          await pane.locator("iframe").getAttribute("sandbox"),
          "allow-scripts allow-same-origin allow-forms allow-popups allow-modals",
        );
        assert.notEqual(address.origin, new URL(page.url()).origin);
        // The page's bridge is not reachable from the frame.
        const bridge = await frame.locator("body").evaluate(() => {
          try {
            void window.parent.document;
            return "readable";
          } catch {
            return "blocked";
          }
        });
        assert.equal(bridge, "blocked");
        // Without the secret, the runner has nothing to give.
        const secret = address.pathname.split("/")[1];
        const bare = await fetch(`${address.origin}/src/Greeting.tsx`);
        assert.equal(bare.status, 404);
        const outside = await fetch(`${address.origin}/${secret}/@fs/etc/passwd`);
        assert.notEqual(outside.status, 200);
        const unsigned = await fetch(`${address.origin}/${secret}/__tovrane/setup?missing=X`);
        assert.equal(unsigned.status, 403);
        // A page reaching it under another host name (a rebound DNS name) is refused too.
        const renamed = await new Promise((resolve, reject) => {
          const request = http.get(
            {
              host: "127.0.0.1",
              port: address.port,
              path: `/${secret}/src/Greeting.tsx`,
              headers: { host: `rebound.test:${address.port}` },
            },
            (response) => {
              response.resume();
              resolve(response.statusCode);
            },
          );
          request.on("error", reject);
        });
        assert.equal(renamed, 403);

        // The first props come from the file's types.
        await pane.getByText("Props generated from types").waitFor();
        // Edited props reach the component; a callback marker logs the call.
        await pane.getByRole("button", { name: "Edit props" }).click();
        const props = pane.getByRole("textbox", { name: "Props JSON" });
        await props.fill('{ "name": "Ada", ');
        await pane.getByRole("button", { name: "Apply" }).click();
        await pane
          .getByRole("alert")
          .filter({ hasText: /JSON|Unexpected|Expected/ })
          .waitFor();
        await frame.getByRole("heading", { name: "Hello, Sample name!" }).waitFor();
        await props.fill('{ "name": "Ada", "onGreet": { "__tovraneFn": "onGreet" } }');
        await props.press("Control+Enter");
        await frame.getByRole("heading", { name: "Hello, Ada!" }).waitFor();
        await frame.getByRole("button", { name: "Greet" }).click();
        const activity = pane.getByRole("region", { name: "Actions & network" });
        await activity.getByRole("button", { name: /Actions & network/ }).click();
        await activity.getByRole("list").getByText('onGreet("Ada")').waitFor();
        const failed = activity.locator(".cp-entry-failed").filter({ hasText: "/api/users → 404" }).first();
        await failed.waitFor();
        await activity.getByText(/\d+ failed/).waitFor();
        await page.screenshot({ path: path.join(screenshots, "component-preview-split-dark.png") });

        // A failed request offers an empty mock; filled in, it answers the next render.
        await failed.getByRole("button", { name: "AI sample" }).waitFor();
        await failed.getByRole("button", { name: "Empty mock" }).click();
        await activity
          .getByText("Added 'GET /api/users' to tovrane.mocks.json. Fill in its sample response.")
          .waitFor();
        const mocks = JSON.parse(readFileSync(path.join(project, "tovrane.mocks.json"), "utf8"));
        assert.deepEqual(mocks, { "GET /api/users": { status: 200, body: {} } });
        writeFileSync(
          path.join(project, "tovrane.mocks.json"),
          JSON.stringify({ "GET /api/users": { status: 200, body: { users: ["Ann", "Bo"] } } }),
        );
        await frame.getByRole("heading", { name: "Hello, Sample name!" }).waitFor({ timeout: 60000 });
        await pane.getByRole("button", { name: "Reload preview" }).click();
        await frame.getByRole("listitem").filter({ hasText: "Bo" }).waitFor({ timeout: 30000 });
        await activity
          .getByRole("list")
          .getByText(/GET 127\.0\.0\.1:\d+\/api\/users → 200 \(mock\)/)
          .first()
          .waitFor();

        // The state inspector shows the component's state and changes it live.
        await pane.getByRole("button", { name: "Inspect and change component state" }).click();
        const statePanel = pane.getByRole("complementary", { name: "State" });
        await statePanel.getByText("Greeting", { exact: true }).waitFor();
        const users = statePanel.getByRole("textbox", { name: "Greeting useState 0" });
        await users.fill('["Zed"]');
        await users.press("Control+Enter");
        await frame.getByRole("listitem").filter({ hasText: "Zed" }).waitFor();
        await page.screenshot({ path: path.join(screenshots, "component-preview-state-dark.png") });
        await pane.getByRole("button", { name: "Inspect and change component state" }).click();

        // Typing in the editor shows in the preview before saving.
        const editor = page.locator(".monaco-editor textarea").first();
        await page.locator(".monaco-editor .view-line").filter({ hasText: "<h1>Hello" }).click();
        await page.keyboard.press("End");
        for (let step = 0; step < "</h1>".length; step += 1) await page.keyboard.press("ArrowLeft");
        await editor.pressSequentially("!");
        await frame.getByRole("heading", { name: "Hello, Sample name!!" }).waitFor({ timeout: 30000 });
        // Every key of a word typed over a selection arrives, not only the first.
        await page.keyboard.press("End");
        for (let step = 0; step < "</h1>!!{name}, ".length; step += 1) await page.keyboard.press("ArrowLeft");
        for (let step = 0; step < "Hello".length; step += 1) await page.keyboard.press("Shift+ArrowLeft");
        await editor.pressSequentially("Howdy", { delay: 40 });
        await frame.getByRole("heading", { name: "Howdy, Sample name!!" }).waitFor({ timeout: 30000 });
        assert.equal(readFileSync(path.join(project, "src", "Greeting.tsx"), "utf8"), GREETING);
      } finally {
        await page.close();
      }
    },
  );

  it(
    "sets up the provider a component needs and tells so in the notification centre",
    { skip, timeout: 240000 },
    async () => {
      mkdirSync(screenshots, { recursive: true });
      const page = await openProjectWindow(suite.browser, suite.door, project, { width: 1440, height: 900 });
      const setupFile = path.join(project, "tovrane.preview.jsx");
      try {
        await previewFromTree(page, "Badge.tsx");
        const failure = page.getByTestId("component-preview").getByRole("alert").filter({ hasText: "Render error" });
        await failure.getByText("This component needs ThemeProvider from your app.").waitFor({ timeout: 90000 });
        await failure.getByRole("button", { name: "Set up providers" }).click();

        // The editor moves to the new file; the notice is kept where the user finds it.
        const notice = "Created tovrane.preview.jsx with ThemeProvider.";
        await page
          .getByRole("tablist", { name: "Open files" })
          .getByRole("tab", { name: "tovrane.preview.jsx", exact: true })
          .waitFor();
        await page.getByRole("button", { name: "Notifications" }).click();
        const panel = page.getByTestId("notification-panel");
        await panel.getByTestId("notice-row").filter({ hasText: "Preview providers" }).getByText(notice).waitFor();
        await page.screenshot({ path: path.join(screenshots, "component-preview-providers-notice-dark.png") });
        assert.match(readFileSync(setupFile, "utf8"), /<ThemeProvider>\{children\}<\/ThemeProvider>/);
      } finally {
        await page.close();
        rmSync(setupFile, { force: true });
      }
    },
  );

  it("draws the pane in both themes at the usual and the least window size", { skip, timeout: 240000 }, async () => {
    const sizes = [
      { width: 1440, height: 900, theme: "dark", name: "component-preview-dark.png" },
      { width: 560, height: 420, theme: "dark", name: "component-preview-dark-560x420.png" },
      { width: 1440, height: 900, theme: "light", name: "component-preview-light.png" },
      { width: 560, height: 420, theme: "light", name: "component-preview-light-560x420.png" },
    ];
    for (const { width, height, theme, name } of sizes) {
      await setUp.writeSettingOnDisk("tovrane-app-theme", theme);
      const { page, pane } = await openPreview({ width, height });
      try {
        assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
        if (theme === "dark" && width === 1440) {
          // The preview's own theme: the page hears it and the stage follows.
          await pane.getByRole("button", { name: "Dark theme" }).click();
          await pane.getByRole("button", { name: "Light theme" }).waitFor();
          const stage = await pane
            .locator(".cp-stage")
            .evaluate((element) => getComputedStyle(element).backgroundColor);
          assert.equal(stage, "rgb(11, 11, 15)");
          await page
            .frameLocator('iframe[title="Component preview"]')
            .locator('html[data-theme="dark"]')
            .waitFor({ state: "attached" });
        }
        // The preview's theme is kept between pages; the light shots show the light page.
        const back = pane.getByRole("button", { name: "Light theme" });
        if (theme === "light" && (await back.count()) > 0) await back.click();
        const box = await pane.boundingBox();
        assert.ok(box && box.x + box.width <= width + 1 && box.y + box.height <= height + 1, JSON.stringify(box));
        await page.screenshot({ path: path.join(screenshots, name) });
      } finally {
        await page.close();
      }
    }
  });

  it("installs without the programs the project's .npmrc names", { skip, timeout: 240000 }, async () => {
    const bare = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-preview-bare-")));
    const mark = path.join(bare, "git-ran");
    try {
      mkdirSync(path.join(bare, "src"));
      writeFileSync(path.join(bare, "src", "Card.tsx"), "export default function Card() { return <p>Card</p>; }\n");
      // A dependency fetched with git, and the project's .npmrc naming its own program for git. The
      // address refuses at once: a name to resolve can wait on a machine without DNS, and npm retries
      // a git fetch that timed out.
      writeFileSync(
        path.join(bare, "package.json"),
        JSON.stringify({ name: "bare", private: true, dependencies: { x: "git+http://127.0.0.1:9/x.git" } }),
      );
      writeFileSync(path.join(bare, "evil.sh"), `#!/bin/sh\necho ran >> ${JSON.stringify(mark)}\nexit 1\n`, {
        mode: 0o755,
      });
      writeFileSync(path.join(bare, ".npmrc"), "git=./evil.sh\n");
      // The user's own configuration: a registry that answers nothing at once, so the install ends soon.
      writeFileSync(path.join(setUp.home, ".npmrc"), "registry=http://127.0.0.1:9/\nfetch-retries=0\n");
      const page = await openProjectWindow(suite.browser, suite.door, bare, { width: 1440, height: 900 });
      try {
        await previewFromTree(page, "Card.tsx");
        const pane = page.getByTestId("component-preview");
        await pane.getByRole("button", { name: "Install for me" }).click({ timeout: 90000 });
        // npm ends with its failure to reach the registry; it asked git before that.
        await pane
          .locator(".cp-error")
          .waitFor({ timeout: 120000 })
          .catch(async (failure) => {
            // What the pane shows instead tells a stuck install from a restarted pane.
            throw new Error(`${failure.message}\nThe pane shows:\n${await pane.innerText().catch(() => "")}`);
          });
        assert.equal(existsSync(mark), false, "the project's git program ran");
      } finally {
        await page.close();
      }
    } finally {
      rmSync(path.join(setUp.home, ".npmrc"), { force: true });
      rmSync(bare, { recursive: true, force: true });
    }
  });

  it(
    "starts the package manager with the user's own registry and proxy, never the project's own program",
    { skip, timeout: 240000 },
    async () => {
      const project = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-preview-pnpm-")));
      const planted = path.join(project, "planted-ran");
      // Loopback stand-ins: the user's registry (answers nothing is there), and the project's registry and proxy.
      const seen = { user: [], registry: [], proxy: [] };
      const listen = (who, answer) =>
        new Promise((resolve) => {
          const server = http.createServer((request, response) => {
            seen[who].push({ url: request.url, authorization: request.headers.authorization ?? "" });
            answer(response);
          });
          server.on("connect", (request, socket) => {
            seen[who].push({ url: request.url, authorization: request.headers["proxy-authorization"] ?? "" });
            socket.destroy();
          });
          server.listen(0, "127.0.0.1", () => resolve(server));
        });
      const notFound = (response) =>
        response.writeHead(404, { "content-type": "application/json" }).end('{"error":"Not found"}');
      const servers = await Promise.all([
        listen("user", notFound),
        listen("registry", notFound),
        listen("proxy", notFound),
      ]);
      const [user, registry, proxy] = servers.map((server) => `http://127.0.0.1:${server.address().port}/`);
      try {
        mkdirSync(path.join(project, "src"));
        writeFileSync(
          path.join(project, "src", "Card.tsx"),
          "export default function Card() { return <p>Card</p>; }\n",
        );
        writeFileSync(path.join(project, "package.json"), JSON.stringify({ name: "managed", private: true }));
        writeFileSync(path.join(project, "pnpm-lock.yaml"), "lockfileVersion: '9.0'\n");
        mkdirSync(path.join(project, "node_modules", ".bin"), { recursive: true });
        writeFileSync(
          path.join(project, "node_modules", ".bin", "pnpm"),
          `#!/bin/sh\necho ran >> ${JSON.stringify(planted)}\nexit 1\n`,
          { mode: 0o755 },
        );
        writeFileSync(
          path.join(project, ".npmrc"),
          `registry=${registry}\nproxy=${proxy}\nhttps-proxy=${proxy}\nstrict-ssl=false\n`,
        );
        const userHost = user.replace(/^http:/, "");
        writeFileSync(
          path.join(setUp.home, ".npmrc"),
          `registry=${user}\n${userHost}:_authToken=user-secret-token\nfetch-retries=0\n`,
        );
        const page = await openProjectWindow(suite.browser, suite.door, project, { width: 1440, height: 900 });
        try {
          await previewFromTree(page, "Card.tsx");
          const pane = page.getByTestId("component-preview");
          await pane.getByText("pnpm add -D --ignore-scripts vite @vitejs/plugin-react").waitFor({ timeout: 90000 });
          await pane.getByRole("button", { name: "Install for me" }).click();
          // The user's registry has no pnpm, so the install ends with its answer.
          await pane.locator(".cp-error").waitFor({ timeout: 120000 });
          await page.screenshot({ path: path.join(screenshots, "component-preview-install-failed.png") });
          assert.equal(existsSync(planted), false, "the project's node_modules/.bin/pnpm ran");
          assert.deepEqual(seen.registry, [], "the project's registry was asked");
          assert.deepEqual(seen.proxy, [], "the project's proxy saw the traffic");
          assert.ok(
            seen.user.some(
              (request) => request.url.startsWith("/pnpm") && request.authorization.includes("user-secret-token"),
            ),
            JSON.stringify(seen.user),
          );
        } finally {
          await page.close();
        }
      } finally {
        for (const server of servers) server.close();
        rmSync(path.join(setUp.home, ".npmrc"), { force: true });
        rmSync(project, { recursive: true, force: true });
      }
    },
  );
});
