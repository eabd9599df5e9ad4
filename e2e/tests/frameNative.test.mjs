// End-to-end: the frame's calls into the back end behind the real binary —
// the console mirror and renderer diagnostics, the version notice, new
// windows, the earlier run's unclean end in the crash dialog — and the
// Preferences theme picker and the home view.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, describe, it } from "node:test";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");

const setUp = await startFrameDoor();
const { skip, home, settingsFile, readSettings, settingOnDisk } = setUp;
const dataFolder = path.dirname(path.dirname(settingsFile));

/** Every file under a folder whose name is `name`. */
function findFiles(folder, name) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { recursive: true })
    .map(String)
    .filter((relative) => path.basename(relative) === name)
    .map((relative) => path.join(folder, relative));
}

async function eventually(check, what, timeoutMs = 8000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (check()) return;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

describe("interface frame and the back end", () => {
  const suite = frameSuite(setUp);
  const { openFrame } = suite;
  const stderr = () => suite.door.output().stderr;
  const projects = mkdtempSync(path.join(tmpdir(), "tovrane-e2e-projects-"));
  after(() => rmSync(projects, { recursive: true, force: true }));

  it("mirrors the console, logs diagnostics, shows the version notice once and opens windows", { skip }, async () => {
    const notices = path.join(dataFolder, "version-notices");
    const first = await openFrame();
    try {
      await first.evaluate(() => console.warn("e2e mirror probe with token-abcdefgh12345"));
      await eventually(
        () => stderr().includes("[frontend:warn ] e2e mirror probe with [redacted credential]"),
        "the mirrored console line",
      );
      await eventually(
        () =>
          findFiles(home, "renderer-events.log").some((file) => readFileSync(file, "utf8").includes("renderer-start")),
        "the renderer-start diagnostic",
      );

      // A first start in a fresh data folder announces the version and records it.
      await first.getByTestId("toast").getByText("You're now on Tovrane 0.1.5").waitFor();
      assert.ok(existsSync(path.join(notices, "installed-0.1.5.seen")));

      // In a browser each new window is a tab of its own.
      const tabs = [];
      first.context().on("page", (tab) => tabs.push(tab));
      const bar = first.getByTestId("title-bar");
      await bar.getByRole("menuitem", { name: "File", exact: true }).click();
      await first.getByRole("menuitem", { name: "New Window", exact: true }).click();
      await eventually(
        () => (stderr().match(/\[Shell\] window workspace-/g) ?? []).length === 1 && tabs.length === 1,
        "the first new window",
      );
      // The new tab takes the keyboard as it opens: keys go to the first window once it is in front again.
      await tabs[0].waitForLoadState("domcontentloaded");
      await first.bringToFront();
      await first.keyboard.press("Control+Alt+N");
      await eventually(
        () => (stderr().match(/\[Shell\] window workspace-/g) ?? []).length === 2 && tabs.length === 2,
        "the second new window",
      );
      for (const tab of tabs) await tab.close();
    } finally {
      await first.close();
    }
    // The back end answers the version once: a later page has no notice.
    const second = await openFrame();
    try {
      await second.waitForTimeout(500);
      assert.equal(await second.getByText("You're now on Tovrane 0.1.5").count(), 0);
    } finally {
      await second.close();
    }
  });

  it("changes the theme in Preferences and keeps it across a restart", { skip }, async () => {
    let page = await openFrame();
    try {
      await page.getByRole("button", { name: "AI Settings" }).click();
      const panel = page.getByTestId("preferences");
      await panel.getByRole("heading", { name: "App Settings" }).waitFor();
      await panel.getByRole("radio", { name: /^Paper/ }).click();
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "paper");
      assert.equal(await page.evaluate(() => document.documentElement.dataset.tone), "light");
      assert.equal(await settingOnDisk("tovrane-app-theme", "paper"), "paper");
      // Escape and a click outside leave it open: only its close button closes it.
      await page.waitForFunction(() =>
        document.querySelector('[data-testid="preferences"]')?.contains(document.activeElement),
      );
      await page.keyboard.press("Escape");
      await page.mouse.click(4, 400);
      // Both were handled before the next frame is drawn.
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve(undefined))));
      assert.equal(await panel.count(), 1);
      await panel.getByRole("button", { name: "Close preferences" }).click();
      await panel.waitFor({ state: "detached" });
    } finally {
      await page.close();
    }
    await suite.restart();
    page = await openFrame();
    try {
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "paper");
    } finally {
      await page.close();
    }
  });

  it("shows the earlier run's unclean end in the crash dialog, once, and in Diagnostics", { skip }, async () => {
    writeFileSync(
      settingsFile,
      JSON.stringify({ ...readSettings(), "tovrane-unexpected-restart-reports-enabled": "true" }, null, 2),
    );
    await suite.door.stop();
    // A marker left by a process that never closed, as the back end writes them.
    const markers = path.join(dataFolder, "crash-recovery");
    mkdirSync(markers, { recursive: true });
    writeFileSync(
      path.join(markers, "4000001.session.json"),
      '{"pid":4000001,"startedAt":1700000000000,"appVersion":"0.1.4"}',
    );
    await suite.restart();
    let page = await openFrame();
    try {
      const dialog = page.getByRole("dialog", { name: "Tovrane recovered from an unexpected failure" });
      await dialog.waitFor();
      await dialog.getByText(/^Stopped without closing at .* in version 0\.1\.4\./).waitFor();
      await dialog.getByText(/No error was caught before it stopped/).waitFor();
      await dialog.getByRole("button", { name: "Dismiss" }).click();
      await dialog.waitFor({ state: "detached" });
      assert.equal(
        findFiles(path.join(dataFolder, "crash-reports"), "crash-1700000000000-unexpected-exit.json").length,
        1,
      );

      await page.getByRole("button", { name: "AI Settings" }).click();
      const panel = page.getByTestId("preferences");
      await panel.getByRole("button", { name: "Diagnostics" }).click();
      await panel.getByText("Stopped without closing", { exact: true }).waitFor();
      assert.equal(
        await panel.getByRole("switch", { name: "Show crash recovery on startup" }).getAttribute("aria-checked"),
        "true",
      );
    } finally {
      await page.close();
    }
    page = await openFrame();
    try {
      await page.waitForTimeout(500);
      assert.equal(await page.getByRole("dialog").count(), 0, "the record is taken once");
    } finally {
      await page.close();
    }
  });

  it("shows the home view from Help > Welcome with the recent and pinned projects", { skip }, async () => {
    const app = path.join(projects, "app-one");
    mkdirSync(app);
    writeFileSync(path.join(app, "package.json"), JSON.stringify({ dependencies: { react: "18.3.1" } }));
    // A checkout with a file changed in the index and the work tree and an untracked one: two changes.
    const git = (...args) => execFileSync("git", ["-C", app, ...args], { stdio: "pipe" });
    git("init", "-q", "-b", "trunk");
    git("-c", "user.name=E2E", "-c", "user.email=e2e@example.invalid", "commit", "-q", "--allow-empty", "-m", "Start");
    git("add", "package.json");
    writeFileSync(
      path.join(app, "package.json"),
      JSON.stringify({ name: "app-one", dependencies: { react: "18.3.1" } }),
    );
    writeFileSync(path.join(app, "notes.txt"), "later\n");
    const gone = path.join(projects, "gone-project");
    const now = Date.now();
    writeFileSync(
      settingsFile,
      JSON.stringify(
        {
          ...readSettings(),
          // The theme's one-time introduction would cover the home view whenever its timer fires.
          "tovrane-lavender-intro": "shown",
          "tovrane-recent-projects": JSON.stringify([
            { path: gone, name: "gone-project", lastOpened: now - 3_600_000 },
            { path: `${app}/`, name: "stale name", lastOpened: now - 90_000 },
          ]),
        },
        null,
        2,
      ),
    );
    const page = await openFrame();
    try {
      await page.getByTestId("title-bar").getByRole("menuitem", { name: "Help", exact: true }).click();
      await page.getByRole("menuitem", { name: "Welcome" }).click();
      const view = page.getByTestId("home-view");
      await view.getByRole("heading", { name: "Pick up where you left off." }).waitFor();
      // The program's own start-up folder was opened last, so it leads; app-one follows.
      const card = view.getByRole("region", { name: "Continue" });
      await card.getByText(path.basename(suite.door.project), { exact: true }).waitFor();
      await card.getByText("Last opened just now").waitFor();
      const projectsList = view.getByRole("complementary", { name: "Your projects" });
      await projectsList.getByText("3 projects").waitFor();
      await projectsList.getByText("React", { exact: true }).waitFor();
      await projectsList.getByText("Folder not found").waitFor();

      await projectsList.getByRole("button", { name: "More actions for app-one" }).click();
      await page.getByRole("menuitem", { name: "Pin to top" }).click();
      await projectsList.getByRole("list", { name: "Pinned" }).getByText("app-one").waitFor();
      assert.deepEqual(JSON.parse(await settingOnDisk("tovrane-pinned-projects", JSON.stringify([`${app}/`]))), [
        `${app}/`,
      ]);

      // The closing menu hands focus back to its button; Ctrl+F must land after that.
      await page.getByRole("menu").waitFor({ state: "detached" });
      await page.keyboard.press("Control+F");
      await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Search projects");
      await page.keyboard.type("zzz");
      await projectsList.getByText("No projects match “zzz”").waitFor();
      await page.keyboard.press("Escape");
      await projectsList.getByText("app-one").waitFor();

      mkdirSync(screenshots, { recursive: true });
      await page.screenshot({ path: path.join(screenshots, "home-paper-1440x960.png") });
      await page.setViewportSize({ width: 560, height: 420 });
      const overflow = await page.evaluate(() => document.querySelector(".home-view").scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, `the home view overflows by ${overflow} px at 560x420`);
      await page.screenshot({ path: path.join(screenshots, "home-paper-560x420.png") });
      await page.setViewportSize({ width: 1440, height: 960 });

      await view.getByRole("button", { name: "Settings" }).click();
      await page.getByTestId("preferences").getByRole("heading", { name: "App Settings" }).waitFor();
      await page.screenshot({ path: path.join(screenshots, "preferences-paper-1440x960.png") });
      // The detailed style shows each checkout's branch and its changes, read through the git client.
      await page
        .getByRole("radiogroup", { name: "Welcome screen" })
        .getByRole("radio", { name: /^Detailed/ })
        .check();
      await page.getByRole("button", { name: "Close preferences" }).click();
      const chip = projectsList.getByTitle("2 uncommitted changes");
      await chip.waitFor();
      assert.equal(await chip.innerText(), "trunk");
      await page.screenshot({ path: path.join(screenshots, "home-detailed-paper-1440x960.png") });

      // In a browser the new window is a new tab, at its own address, showing the interface.
      const opened = page.context().waitForEvent("page");
      await view.getByRole("button", { name: "New window", exact: true }).click();
      const tab = await opened;
      assert.match(new URL(tab.url()).searchParams.get("window") ?? "", /^workspace-/);
      await tab.getByTestId("title-bar").waitFor({ timeout: 20000 });
      await tab.close();
      await eventually(() => /\[Shell\] window workspace-/.test(stderr()), "the home view's new window");
      // A window without a project controller goes back to its workspace on reload.
      await page.reload();
      await page.getByTestId("title-bar").waitFor();
    } finally {
      await page.close();
    }
  });
});
