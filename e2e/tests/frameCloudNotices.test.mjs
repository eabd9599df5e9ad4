// End-to-end: the cloud service's notices and in-app messages behind the real
// binary's web front door, against the loopback stand-in: a notice toasts,
// is listed, marked read and dismissed at the service; an in-app message
// shows and its action runs. With no cloud address nothing is asked.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { startFakeCloud } from "../lib/fakeCloud.mjs";
import { plantSession } from "../lib/fakeCloudFrame.mjs";
import { until } from "../lib/until.mjs";

const setUp = await startFrameDoor();
const { skip, writeSettingOnDisk } = setUp;
/** The service has a message for the user only once the test says so, under this id. */
let messageReady = false;
let messageId = "m1";

/** Signs the page in as the account's sign-in does, and announces it. */
async function signIn(page) {
  await plantSession(page);
  await page.evaluate(() =>
    window.dispatchEvent(new CustomEvent("tovrane-auth-session-changed", { detail: { authenticated: true } })),
  );
}

describe("cloud notices and in-app messages", () => {
  const suite = frameSuite(setUp);
  /** @type {Awaited<ReturnType<typeof startFakeCloud>>} */
  let cloud;
  before(async () => {
    cloud = await startFakeCloud();
    cloud.route("GET", "/api/notifications", () => ({
      json: [
        {
          id: "n1",
          kind: "release",
          title: "Cloud hello",
          body: "From the service",
          linkUrl: "https://tovrane.dev/news",
          publishedAt: new Date().toISOString(),
          read: false,
          dedupeKey: null,
        },
      ],
    }));
    cloud.route("POST", /^\/api\/notifications\//, () => ({ json: { ok: true } }));
    cloud.route("GET", "/api/in-app-messages/next", () => ({
      json: !messageReady
        ? { message: null }
        : {
            message: {
              id: messageId,
              title: "Meet the guide",
              body: "A **short** tour. <img src=x onerror=alert(1)> [plain](http://insecure.test)",
              tone: "success",
              action: { label: "Open the guide", route: "guide" },
            },
          },
    }));
    cloud.route("POST", /^\/api\/in-app-messages\//, () => ({ json: { ok: true } }));
  });
  after(() => cloud?.close());

  it("asks nothing and says so without a cloud address", { skip }, async () => {
    await writeSettingOnDisk("tovrane-lavender-intro", "shown");
    const page = await suite.openFrame();
    try {
      await signIn(page);
      await page.getByTestId("title-bar").getByRole("button", { name: "Notifications" }).click();
      await page.getByTestId("cloud-notices-off").waitFor();
      await page.keyboard.press("Escape");
      // The first in-app poll runs four seconds after the layer mounts.
      await page.waitForTimeout(5000);
      assert.equal(cloud.requests.length, 0);
      assert.equal(await page.getByTestId("in-app-message").count(), 0);
    } finally {
      await page.close();
    }
  });

  it("draws the panel's own note with the panel's styles before the cloud's module has come", { skip }, async () => {
    await writeSettingOnDisk("tovrane-lavender-intro", "shown");
    // The cloud's messages load late, after the window settles; here they never come.
    const lateModule = /InAppMessageHost-[^/]*\.(js|css)$/;
    await suite.browser.context.route(lateModule, (route) => route.abort());
    const page = await suite.openFrame();
    try {
      await signIn(page);
      await page.getByTestId("title-bar").getByRole("button", { name: "Notifications" }).click();
      const note = page.getByTestId("cloud-notices-off");
      await note.waitFor();
      assert.equal(await note.evaluate((element) => getComputedStyle(element).fontSize), "12px");
    } finally {
      await suite.browser.context.unroute(lateModule);
      await page.close();
    }
  });

  it("toasts and lists a cloud notice, marks it read and dismisses it at the service", { skip }, async () => {
    await writeSettingOnDisk("tovrane-cloud-base-url", cloud.url);
    const page = await suite.openFrame();
    try {
      await signIn(page);
      const toast = page.getByTestId("toast").filter({ hasText: "Cloud hello" });
      await toast.waitFor();
      await toast.getByRole("button", { name: "Open link" }).waitFor();
      const listed = cloud.requests.find((request) => request.path === "/api/notifications");
      assert.equal(listed?.headers.authorization, "Bearer e2e-token");

      await page.getByTestId("title-bar").getByRole("button", { name: "Notifications" }).click();
      const panel = page.getByTestId("notification-panel");
      const row = panel.getByTestId("notice-row").filter({ hasText: "Cloud hello" });
      await row.waitFor();
      assert.equal(await panel.getByTestId("cloud-notices-off").count(), 0);
      const readAll = () => cloud.requests.some((request) => request.path === "/api/notifications/read-all");
      for (let tries = 0; !readAll() && tries < 50; tries += 1) await page.waitForTimeout(100);
      assert.ok(readAll(), "opening the panel marks the cloud notices read");

      await row.getByRole("button", { name: "Remove notification" }).click();
      await row.waitFor({ state: "detached" });
      const dismissed = () => cloud.requests.find((request) => request.path === "/api/notifications/dismiss");
      for (let tries = 0; !dismissed() && tries < 50; tries += 1) await page.waitForTimeout(100);
      assert.deepEqual(JSON.parse(dismissed()?.body.toString() ?? "null"), { ids: ["n1"] });
      await page.keyboard.press("Escape");

      // A reload does not toast the same notice again.
      await page.reload();
      await page.getByTestId("title-bar").waitFor();
      await page.waitForTimeout(1500);
      assert.equal(await page.getByTestId("toast").filter({ hasText: "Cloud hello" }).count(), 0);
    } finally {
      await page.close();
    }
  });

  it("shows an in-app message, sanitised, and runs its action", { skip }, async () => {
    messageReady = true;
    const page = await suite.openFrame();
    try {
      await signIn(page);
      const dialog = page.getByTestId("in-app-message");
      await dialog.getByRole("heading", { name: "Meet the guide" }).waitFor({ timeout: 15000 });
      await dialog.locator("strong", { hasText: "short" }).waitFor();
      assert.equal(await dialog.locator("img").count(), 0, "raw HTML stays out");
      assert.equal(await dialog.getByRole("link", { name: "plain" }).count(), 0, "an http link is not a link");
      await dialog.getByRole("button", { name: "Not now" }).waitFor();
      const seen = () => cloud.requests.some((request) => request.path === "/api/in-app-messages/m1/seen");
      for (let tries = 0; !seen() && tries < 50; tries += 1) await page.waitForTimeout(100);
      assert.ok(seen());

      await dialog.getByRole("button", { name: "Open the guide" }).click();
      await page.getByRole("dialog", { name: "Tovrane guide" }).waitFor();
      const acted = () => cloud.requests.some((request) => request.path === "/api/in-app-messages/m1/act");
      for (let tries = 0; !acted() && tries < 50; tries += 1) await page.waitForTimeout(100);
      assert.ok(acted());
      assert.deepEqual(
        await page.evaluate(() => JSON.parse(localStorage.getItem("tovrane_in_app_messages_closed") ?? "[]")),
        ["m1"],
      );
    } finally {
      await page.close();
    }
  });

  it("holds an in-app message while the theme introduction is on the screen", { skip }, async () => {
    messageReady = true;
    messageId = "m2";
    // A returning user of another theme who has not seen the introduction.
    await writeSettingOnDisk("tovrane-app-theme", "rose");
    await writeSettingOnDisk("tovrane-lavender-intro", undefined);
    const page = await suite.browser.context.newPage();
    // The page's own storage keeps a copy of the settings; the key goes from there too.
    await page.addInitScript(() => localStorage.removeItem("tovrane-lavender-intro"));
    try {
      await page.setViewportSize({ width: 1440, height: 960 });
      await page.goto(suite.door.address);
      const intro = page.getByRole("dialog", { name: "Meet Tovrane Lavender" });
      await intro.waitFor({ timeout: 15000 });
      // Counted before the sign-in: the page may ask for a message before the sign-in step returns.
      const asked = cloud.requests.length;
      await signIn(page);
      // The service has answered with the message; the introduction still holds it back.
      const answered = () =>
        cloud.requests.slice(asked).some((request) => request.path === "/api/in-app-messages/next");
      await until(answered, "the page asking the service for a message");
      // Nothing may show while the introduction is up: a quiet spell is the only way to see that.
      await page.waitForTimeout(3000);
      assert.equal(await page.getByTestId("in-app-message").count(), 0, "the message showed over the introduction");
      const seen = () => cloud.requests.some((request) => request.path === "/api/in-app-messages/m2/seen");
      assert.equal(seen(), false);

      await intro.getByRole("button", { name: "Keep Lavender" }).click();
      await intro.waitFor({ state: "detached" });
      await page.getByTestId("in-app-message").getByRole("heading", { name: "Meet the guide" }).waitFor();
      await until(seen, "the message marked seen once shown");
    } finally {
      await page.close();
    }
  });
});
