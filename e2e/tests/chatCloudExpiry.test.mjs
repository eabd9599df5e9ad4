// End-to-end: a cloud session that the service turns away while chatting.
// Signed in against the fake cloud service with two cloud models, the chat
// sends with one; the service answers that the token expired. The title
// bar's profile then shows the user signed out, and the model picker stops
// offering the cloud list.

import assert from "node:assert/strict";
import { mkdtempSync, realpathSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, describe, it } from "node:test";
import { startFakeCloud } from "../lib/fakeCloud.mjs";
import { CLOUD_MODEL, CLOUD_TOKEN, CLOUD_USER, addAuthRoutes } from "../lib/fakeCloudAuth.mjs";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";

const cloud = await startFakeCloud();
const SECOND = { ...CLOUD_MODEL, id: "cloud-e2e-luna", label: "E2E Cloud Luna", model: "openai/e2e-luna" };
const authorized = (request) => request.headers.authorization === `Bearer ${CLOUD_TOKEN}`;
// Registered before the account routes, so these answer first.
cloud.route("GET", "/api/ai/models", (request) =>
  authorized(request) ? { json: { models: [CLOUD_MODEL, SECOND], providers: [] } } : { status: 401, json: {} },
);
cloud.route("POST", "/api/ai/chat", () => ({ status: 401, json: { error: "Token expired" } }));
addAuthRoutes(cloud);
const setUp = await startFrameDoor({ environment: { TOVRANE_CLOUD_BASE_URL: cloud.url } });
const { skip, writeSettingOnDisk } = setUp;

describe("an expired cloud session", () => {
  const suite = frameSuite(setUp);
  const root = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-cloud-expiry-")));
  after(async () => {
    await cloud.close();
    rmSync(root, { recursive: true, force: true });
  });

  it("signs the profile out and takes the cloud models out of the picker", { skip }, async () => {
    await writeSettingOnDisk("tovrane-lavender-intro", "shown");
    // The vibe layout, whose title bar carries the profile.
    await writeSettingOnDisk("tovrane-app-mode", "vibe");
    const page = await suite.browser.context.newPage();
    await page.setViewportSize({ width: 1360, height: 860 });
    const address = `${suite.door.address}&projectPath=${encodeURIComponent(root)}`;
    // Signed in as a finished sign-in leaves it: the session in the page's storage.
    await page.goto(address);
    await page.evaluate(
      ([token, user]) => {
        localStorage.setItem("tovrane_jwt_token", token);
        localStorage.setItem("tovrane_jwt_user", JSON.stringify(user));
      },
      [CLOUD_TOKEN, CLOUD_USER],
    );
    await page.reload();
    await page.getByTestId("vibe-workspace").waitFor({ timeout: 15000 });

    const profile = page.getByRole("button", { name: "Profile and settings" });
    await profile.click();
    await page.getByRole("menu").getByText(CLOUD_USER.name).waitFor();
    await page.keyboard.press("Escape");

    const panel = page.getByRole("region", { name: "Chat", exact: true });
    await panel.getByRole("button", { name: /^Model: / }).click();
    await page.getByRole("menuitemradio", { name: new RegExp(SECOND.label) }).waitFor();
    await page.getByRole("menuitemradio", { name: new RegExp(CLOUD_MODEL.label) }).click();
    const composer = panel.getByRole("textbox", { name: "Message" });
    await composer.fill("Say hello");
    await composer.press("Enter");

    // The service turned the token away: the page's session is gone and the profile says so.
    await page.waitForFunction(() => localStorage.getItem("tovrane_jwt_token") === null, null, { timeout: 30000 });
    await profile.click();
    await page.getByRole("menu").getByText("Not signed in").waitFor();
    await page.keyboard.press("Escape");
    // The picker keeps only the chat's own model; the rest of the cloud list is gone.
    await panel.getByRole("button", { name: /^Model: / }).click();
    await page.getByRole("menuitemradio", { name: new RegExp(CLOUD_MODEL.label) }).waitFor();
    assert.equal(await page.getByRole("menuitemradio", { name: new RegExp(SECOND.label) }).count(), 0);
    await page.close();
  });
});
