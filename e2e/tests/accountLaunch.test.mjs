// End-to-end: a first start through the first-run flow to a signed-in
// account against the fake cloud service (the browser is a stand-in that
// records the address it was asked to open; the fake cloud approves the
// session on its second poll), a chat answered by the cloud model, the
// Profile section, and with no cloud address every surface in its
// not-configured state while the fake cloud hears nothing. Screenshots of the
// launch screens and the Profile go to e2e/screenshots/.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../lib/browser.mjs";
import { startFakeCloud } from "../lib/fakeCloud.mjs";
import { CLOUD_MODEL, CLOUD_TOKEN, addAuthRoutes, fakeBrowser } from "../lib/fakeCloudAuth.mjs";
import { until } from "../lib/until.mjs";
import { binaryPath, startFrontDoorForBrowser, tourSeenSettings } from "../lib/frontDoor.mjs";
import { framesDrawn } from "../lib/pageSettled.mjs";
import { setTheme } from "../lib/panelsPage.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const SIZES = [
  [1440, 900],
  [560, 420],
];

/** A first start's home: only the settings given (no first-run or sign-in done). */
function firstStartHome(settings) {
  const home = mkdtempSync(path.join(tmpdir(), "tovrane-e2e-account-"));
  const file = path.join(home, "data", "com.tovrane.agent.app", "settings", "settings.json");
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, JSON.stringify(settings, null, 2));
  return home;
}

/** A second start that hands `argument` to the running program. */
function secondStart(door, argument) {
  return spawnSync(binaryPath(), [argument], { cwd: door.home, env: door.environment, timeout: 20000 });
}

async function shoot(page, name, themes = ["lavender", "light"]) {
  for (const theme of themes)
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await setTheme(page, theme);
      // Drawn in the new theme: the listeners ran, two frames went by.
      await framesDrawn(page);
      await page.screenshot({ path: path.join(screenshots, `account-${name}-${theme}-${width}x${height}.png`) });
    }
  await page.setViewportSize({ width: 1440, height: 900 });
}

function suiteOn(settings, { withCloudAddress }) {
  const state = {};
  before(async () => {
    state.cloud = await startFakeCloud();
    // The theme introduction and the tour would cover the flow of a home that is not a first start's.
    const quiet = {
      ...settings,
      ...tourSeenSettings,
      "tovrane-app-theme": "lavender",
      "tovrane-lavender-intro": "shown",
    };
    state.home = firstStartHome(quiet);
    state.browserStandIn = fakeBrowser(state.home);
    // The cloud service's address as a start gives it over the build's.
    const address = withCloudAddress ? { TOVRANE_CLOUD_BASE_URL: state.cloud.url } : {};
    const { door, skip } = await startFrontDoorForBrowser({
      home: state.home,
      launchScreens: true,
      environment: { ...state.browserStandIn.environment, ...address },
    });
    state.door = door;
    state.skip = skip;
    if (!skip) state.browser = await openBrowser();
  });
  after(async () => {
    await state.browser?.close();
    await state.door?.stop?.();
    await state.cloud?.close();
    rmSync(state.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });
  return state;
}

describe("first run and cloud sign-in", () => {
  const state = suiteOn({}, { withCloudAddress: true });
  let control;

  it("goes from the first run to signed in through the browser, then chats with a cloud model", async (t) => {
    if (state.skip) return t.skip(state.skip);
    mkdirSync(screenshots, { recursive: true });
    const { cloud, door } = state;
    control = addAuthRoutes(cloud);
    const { polls } = control;
    const page = await state.browser.context.newPage();
    const warnings = [];
    page.on("console", (message) => warnings.push(message.text()));
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.goto(door.address);
    // The static start screen of the page's HTML comes first and goes once the interface has drawn.

    // Step 1: the highlights, moved by the arrow keys and the buttons.
    const firstRun = page.getByTestId("first-run");
    await firstRun.waitFor();
    await page.locator("#tovrane-launch-screen").waitFor({ state: "detached" });
    await firstRun.getByText("Build with an engineer that never forgets.").waitFor();
    await shoot(page, "first-run-highlights");
    await page.keyboard.press("ArrowRight");
    await firstRun.getByText("Give everyone on your team an agent.").waitFor();
    await firstRun.getByRole("button", { name: "Previous highlight" }).click();
    await firstRun.getByText("Build with an engineer that never forgets.").waitFor();
    await firstRun.getByRole("tab", { name: /Modern IDE/ }).click();
    await firstRun.getByText("A complete IDE, built around AI.").waitFor();
    // Enter outside a button continues.
    await firstRun.focus();
    await page.keyboard.press("Enter");
    await firstRun.getByText("Make it yours.").waitFor();
    await shoot(page, "first-run-choices");
    await firstRun.getByRole("radio", { name: /I describe what I want/ }).click();
    await firstRun.getByRole("radio", { name: /Paper/ }).click();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "paper");
    // The update policy may be asked (it needs no account); nothing of the account is.
    const accountRequests = cloud.requests.filter(
      (request) => request.path.startsWith("/api/auth") || request.headers.authorization !== undefined,
    );
    assert.deepEqual(accountRequests, [], "nothing of the account reaches the cloud before the user signs in");

    // "Sign in": the set-up overlay, then the sign-in screen starts by itself.
    await firstRun.getByRole("button", { name: "Sign in", exact: true }).click();
    await page.getByTestId("launch-transition").getByText("Getting sign-in ready").waitFor();
    // The overlay leaves the window's buttons usable: the topmost element at each is that button.
    const controls = page.getByTestId("launch-transition").getByRole("group", { name: "Window controls" });
    assert.deepEqual(
      await controls.locator("button").evaluateAll((buttons) =>
        buttons.map((button) => {
          const box = button.getBoundingClientRect();
          return document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2)?.closest("button") === button;
        }),
      ),
      [true, true, true],
    );
    await page.screenshot({ path: path.join(screenshots, "account-launch-transition.png") });
    const waiting = page.getByTestId("sign-in-waiting");
    await waiting.getByText("Finish in your browser").waitFor({ timeout: 10000 });
    await shoot(page, "sign-in-waiting", ["paper", "lavender"]);
    await page.getByTestId("launch-transition").getByText("Welcome, Ada").waitFor({ timeout: 15000 });
    await page.getByTestId("vibe-workspace").waitFor({ timeout: 15000 });

    // The browser was opened on the sign-in page with the session of this sign-in.
    const opened = state.browserStandIn.opened();
    assert.deepEqual(opened, [`${cloud.url}/login?source=desktop&session=session-1`]);
    assert.equal(polls.get("session-1"), 2);
    const seen = cloud.requests
      .filter((request) => request.path.startsWith("/api/auth"))
      .map((request) => `${request.method} ${request.path}`);
    assert.deepEqual(seen.slice(0, 4), [
      "POST /api/auth/session/create",
      "GET /api/auth/session/poll/session-1",
      "GET /api/auth/session/poll/session-1",
      "GET /api/auth/me",
    ]);
    assert.ok(
      cloud.requests.some((request) => request.method === "GET" && request.path === "/api/ai/models"),
      "the cloud model list is fetched after sign-in",
    );
    assert.equal(await page.evaluate(() => localStorage.getItem("tovrane_jwt_token")), CLOUD_TOKEN);
    await page.getByText("Signed in successfully").first().waitFor();
    const settingsFile = path.join(state.home, "data", "com.tovrane.agent.app", "settings", "settings.json");
    const { readFileSync } = await import("node:fs");
    for (let tries = 0; tries < 50; tries += 1) {
      const stored = JSON.parse(readFileSync(settingsFile, "utf8"));
      if (stored["tovrane-launch-auth-completed"] === "true") break;
      await page.waitForTimeout(100);
    }
    const stored = JSON.parse(readFileSync(settingsFile, "utf8"));
    assert.equal(stored["tovrane-onboarding-completed"], "true");
    assert.equal(stored["tovrane-launch-auth-completed"], "true");
    assert.equal(stored["tovrane-app-mode"], "vibe");
    assert.equal(stored["tovrane-home-view-style"], "simple");
    assert.equal(JSON.stringify(stored).includes(CLOUD_TOKEN), false, "the token never reaches the settings file");

    // A chat answered by the cloud model.
    const chat = page.getByRole("region", { name: "Chat", exact: true });
    await chat.waitFor();
    await chat.getByRole("button", { name: /^Model: / }).click();
    await page.getByRole("menuitemradio", { name: new RegExp(CLOUD_MODEL.label) }).click();
    const composer = chat.getByRole("textbox", { name: "Message" });
    await composer.fill("Say hello");
    await composer.press("Enter");
    await chat.getByText("Hello from the cloud model.").waitFor({ timeout: 30000 });
    const chatRequest = cloud.requests.find((request) => request.path === "/api/ai/chat");
    assert.equal(chatRequest.headers.authorization, `Bearer ${CLOUD_TOKEN}`);
    assert.equal(JSON.parse(chatRequest.body.toString()).model, CLOUD_MODEL.model);

    // The Profile: the account, connected; signing out asks first.
    await page.evaluate(() =>
      window.dispatchEvent(new CustomEvent("tovrane-auth-required", { detail: { feature: "x" } })),
    );
    const profile = page.getByTestId("profile-section");
    await profile.getByText("Ada Lovelace").waitFor();
    await profile.getByText("Connected to Tovrane Cloud").waitFor();
    await shoot(page, "profile-signed-in", ["paper", "lavender"]);
    await profile.getByRole("button", { name: "Sign out" }).click();
    const confirm = page.getByRole("dialog", { name: "Log out of Tovrane?" });
    await confirm.getByRole("button", { name: "Log out" }).click();
    await profile.getByText("You're not signed in").waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("tovrane_jwt_token")), null);

    // No log line carries the token.
    assert.equal(
      warnings.some((line) => line.includes(CLOUD_TOKEN)),
      false,
    );
    const output = door.output();
    assert.equal((output.stdout + output.stderr).includes(CLOUD_TOKEN), false);
    await page.close();
  });

  it("accepts a desktop sign-in link only for the sign-in this window started, once", async (t) => {
    if (state.skip) return t.skip(state.skip);
    const { cloud, door } = state;
    control.approveOnPoll = Infinity; // only the link can finish these sign-ins
    const page = await state.browser.context.newPage();
    const warnings = [];
    page.on("console", (message) => message.type() === "warning" && warnings.push(message.text()));
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.goto(door.address);
    await page.getByTestId("vibe-workspace").or(page.getByTestId("title-bar")).waitFor();
    const meRequests = () => cloud.requests.filter((request) => request.path === "/api/auth/me").length;
    const asked = meRequests();

    // A link this window never asked for: refused before any request, and the window stays as it is.
    assert.equal(secondStart(door, `tovrane://auth?token=${CLOUD_TOKEN}&state=forged`).status, 0);
    await page.waitForFunction(() => true);
    for (let tries = 0; tries < 50 && !warnings.some((line) => line.includes("sign-in link")); tries += 1)
      await page.waitForTimeout(100);
    assert.ok(
      warnings.some((line) => line.includes("was not started from this window")),
      warnings.join("\n"),
    );
    assert.equal(meRequests(), asked);
    assert.equal(await page.getByTestId("sign-in-screen").count(), 0);

    // The Profile's sign-in; the web application sends the user back with a link for it.
    await page.evaluate(() =>
      window.dispatchEvent(new CustomEvent("tovrane-auth-required", { detail: { feature: "x" } })),
    );
    const profile = page.getByTestId("profile-section");
    const openedBefore = state.browserStandIn.opened().length;
    await profile.getByRole("button", { name: "Sign in to Tovrane" }).click();
    await profile.getByRole("button", { name: "Finish signing in in your browser…" }).waitFor();
    // The browser stand-in is a process of its own: its address can come after the button.
    await until(() => state.browserStandIn.opened().length > openedBefore, "the browser opened on this sign-in");
    const sessionId = new URL(state.browserStandIn.opened().at(-1)).searchParams.get("session");
    const link = `tovrane://auth?token=${CLOUD_TOKEN}&state=${sessionId}`;
    assert.equal(secondStart(door, link).status, 0);
    await profile.getByText("Ada Lovelace").waitFor({ timeout: 15000 });
    await page.getByText("Signed in successfully").first().waitFor();
    assert.equal(meRequests(), asked + 2, "the link's check and the connection check");
    // The same link again: handled once.
    const afterFirst = meRequests();
    assert.equal(secondStart(door, link).status, 0);
    await page.waitForTimeout(800);
    assert.equal(meRequests(), afterFirst);
    const logged = await page.evaluate(() => localStorage.getItem("tovrane_jwt_token"));
    assert.equal(logged, CLOUD_TOKEN);
    assert.equal(
      warnings.some((line) => line.includes(CLOUD_TOKEN)),
      false,
    );
    await page.close();
  });
});

describe("without a cloud address", () => {
  const state = suiteOn({}, { withCloudAddress: false });

  it("shows each surface's not-configured state and sends nothing", async (t) => {
    if (state.skip) return t.skip(state.skip);
    const { cloud } = state;
    addAuthRoutes(cloud);
    // The static start screen of the page's HTML, held while the interface's script is on its way.
    const early = await state.browser.context.newPage();
    // Every change of the screen is noted: clicks pass through it only together with "is-ready".
    await early.addInitScript(() => {
      const notes = [];
      window.launchScreenNotes = notes;
      new MutationObserver(() => {
        const screen = document.getElementById("tovrane-launch-screen");
        if (screen)
          notes.push({ ready: screen.classList.contains("is-ready"), pointer: getComputedStyle(screen).pointerEvents });
      }).observe(document, { subtree: true, attributes: true, childList: true });
    });
    /** @type {(value?: unknown) => void} */
    let release = () => {};
    const held = new Promise((resolve) => (release = resolve));
    await early.route(/\/assets\/.*\.js/, async (route) => {
      await held;
      await route.continue();
    });
    await early.setViewportSize({ width: 1440, height: 900 });
    await early.goto(state.door.address, { waitUntil: "commit" });
    const launchScreen = early.getByRole("status", { name: "Tovrane is starting" });
    await launchScreen.waitFor();
    for (const [width, height] of SIZES) {
      await early.setViewportSize({ width, height });
      await early.screenshot({ path: path.join(screenshots, `account-launch-screen-${width}x${height}.png`) });
    }
    release();
    await launchScreen.waitFor({ state: "detached" });
    const notes = await early.evaluate(() => window.launchScreenNotes);
    assert.ok(
      notes.some((note) => note.ready),
      JSON.stringify(notes),
    );
    assert.deepEqual(
      notes.filter((note) => note.ready !== (note.pointer === "none")),
      [],
    );
    await early.close();

    const page = await state.browser.context.newPage();
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.goto(state.door.address);
    const firstRun = page.getByTestId("first-run");
    await firstRun.waitFor();
    // Escape is "Skip"; the sign-in screen follows, idle, and says why it cannot sign in.
    await firstRun.focus();
    await page.keyboard.press("Escape");
    const signIn = page.getByTestId("sign-in-screen");
    await signIn.waitFor();
    await signIn.getByTestId("cloud-not-configured").waitFor();
    assert.equal(await signIn.getByRole("button", { name: "Sign in with your browser" }).count(), 0);
    await shoot(page, "sign-in-not-configured");
    await signIn.getByRole("button", { name: "Use without an account" }).click();
    await page.getByTestId("title-bar").or(page.getByTestId("vibe-workspace")).waitFor();

    // The Profile says the same; App Settings has no address to type, only the data preferences.
    await page.evaluate(() =>
      window.dispatchEvent(new CustomEvent("tovrane-auth-required", { detail: { feature: "x" } })),
    );
    const profile = page.getByTestId("profile-section");
    await profile.getByTestId("cloud-not-configured").waitFor();
    assert.equal(await profile.getByRole("button", { name: "Sign in to Tovrane" }).count(), 0);
    await shoot(page, "profile-not-configured");
    const panel = page.getByTestId("preferences");
    await panel.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "App Settings" }).click();
    await panel.getByRole("switch", { name: "Deny data collection" }).waitFor();
    assert.equal(await panel.getByRole("textbox", { name: "Cloud service address" }).count(), 0);
    await panel.getByRole("switch", { name: "Require zero data retention" }).waitFor();
    await shoot(page, "app-settings-cloud");
    assert.deepEqual(state.browserStandIn.opened(), []);
    assert.deepEqual(
      cloud.requests.map((request) => request.path),
      [],
      "the fake cloud receives nothing",
    );
    await page.close();
  });
});
