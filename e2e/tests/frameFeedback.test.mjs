// End-to-end: the feedback and About dialogs behind the real binary's web
// front door, against the loopback stand-in for the cloud service; with no
// cloud address set, feedback says it cannot be sent and nothing leaves.
// Screenshots of both dialogs to look at (under e2e/screenshots/).

import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { startFakeCloud } from "../lib/fakeCloud.mjs";
import { jpegSize, multipartParts, plantSession, pngWithComment } from "../lib/fakeCloudFrame.mjs";

const setUp = await startFrameDoor();
const { skip, writeSettingOnDisk } = setUp;
const root = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const screenshots = path.join(root, "screenshots");
const version = JSON.parse(readFileSync(path.join(root, "..", "ui", "package.json"), "utf8")).version;

async function openHelpItem(page, item) {
  await page.getByTestId("title-bar").getByRole("menuitem", { name: "Help", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: item, exact: true }).click();
}

describe("feedback and About", () => {
  const suite = frameSuite(setUp);
  /** @type {Awaited<ReturnType<typeof startFakeCloud>>} */
  let cloud;
  before(async () => {
    cloud = await startFakeCloud();
  });
  after(() => cloud?.close());

  it("without a cloud address says feedback cannot be sent, and sends nothing", { skip }, async () => {
    await writeSettingOnDisk("tovrane-lavender-intro", "shown");
    const page = await suite.openFrame();
    try {
      await plantSession(page);
      await openHelpItem(page, "About Tovrane");
      const about = page.getByTestId("about-dialog");
      await about.getByText(`v${version.replace(/^v/, "")}`, { exact: true }).waitFor();
      await about.getByRole("heading", { name: "TOVRANE" }).waitFor();
      // About's button hands over to the feedback dialog.
      await about.getByRole("button", { name: "Send feedback" }).click();
      await about.waitFor({ state: "detached" });
      const dialog = page.getByTestId("feedback-dialog");
      await dialog.getByTestId("feedback-not-configured").waitFor();
      assert.equal(await dialog.getByRole("button", { name: "Send feedback" }).isDisabled(), true);
      await dialog.getByRole("button", { name: /^Bug report/ }).click();
      await dialog.getByRole("textbox", { name: "Your feedback" }).fill("Typed while offline");
      await dialog.getByRole("button", { name: "Close feedback" }).click();
      await dialog.waitFor({ state: "detached" });
      // Reopened, the typed text is still there.
      await openHelpItem(page, "Send Feedback…");
      assert.equal(await dialog.getByRole("textbox", { name: "Your feedback" }).inputValue(), "Typed while offline");
      await page.keyboard.press("Escape");
      await page.waitForTimeout(500);
      assert.equal(cloud.requests.length, 0, "nothing reached the cloud service");
      // The draft holds the text, never the session.
      const draft = await page.evaluate(() => localStorage.getItem("tovrane-feedback-draft-v1"));
      assert.match(draft ?? "", /Typed while offline/);
      assert.doesNotMatch(draft ?? "", /e2e-token/);
    } finally {
      await page.close();
    }
  });

  it("sends the reason, text, details and a re-encoded image as the service's multipart body", { skip }, async () => {
    /** @type {import("../lib/fakeCloud.mjs").CloudRequest[]} */
    const received = [];
    cloud.route("POST", "/api/feedback", (request) => {
      received.push(request);
      return received.length === 1 ? { status: 429, json: {} } : { status: 201, json: { id: "f1" } };
    });
    await writeSettingOnDisk("tovrane-cloud-base-url", cloud.url);
    const page = await suite.openFrame();
    try {
      await plantSession(page, { token: "e2e-token", email: "ada@example.com" });
      await openHelpItem(page, "Send Feedback…");
      const dialog = page.getByTestId("feedback-dialog");
      // The draft of the first test came back; the signed-in address needs no field.
      assert.equal(await dialog.getByRole("textbox", { name: "Your feedback" }).inputValue(), "Typed while offline");
      assert.equal(await dialog.getByRole("textbox", { name: "Reply-to email" }).count(), 0);
      await dialog.getByRole("button", { name: /^Other/ }).click();
      await dialog.getByRole("button", { name: "Send feedback" }).click();
      await dialog.getByText("Please specify your reason.").waitFor();
      await dialog.getByRole("textbox", { name: "Tell us the reason" }).fill("  Pricing  ");
      await dialog.getByRole("textbox", { name: "Your feedback" }).fill("  123456789  ");
      await dialog.getByRole("button", { name: "Send feedback" }).click();
      await dialog.getByText("Please add a little more detail (at least 10 characters).").waitFor();
      await dialog.getByRole("textbox", { name: "Your feedback" }).fill("  The yearly plan is missing.  ");
      await dialog.getByTestId("feedback-file-input").setInputFiles([
        { name: "photo.png", mimeType: "image/png", buffer: pngWithComment(4000, 3000, "taken-at-home-51.5N") },
        { name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("hello") },
      ]);
      await dialog.getByText("notes.txt: choose a PNG, JPEG, WebP, or GIF image.").waitFor();
      await dialog.getByRole("button", { name: "Remove photo.jpg" }).waitFor();
      if (!skip) mkdirSync(screenshots, { recursive: true });
      await page.screenshot({ path: path.join(screenshots, "feedback-1440x960.png") });

      await dialog.getByRole("button", { name: "Send feedback" }).click();
      await dialog.getByText("Too many submissions. Please try again later.").waitFor();
      await dialog.getByRole("button", { name: "Send feedback" }).click();
      await dialog.getByRole("heading", { name: "Thank you for your feedback" }).waitFor();
      await dialog.getByText("Your feedback reached the Tovrane team.").waitFor();

      const request = received[1];
      assert.equal(request.headers.authorization, "Bearer e2e-token");
      const parts = multipartParts(request.headers, request.body);
      assert.deepEqual(
        parts.map((part) => part.name),
        ["reason", "customReason", "message", "email", "website", "appVersion", "platform", "locale", "attachments"],
      );
      const text = Object.fromEntries(
        parts.filter((part) => !part.filename).map((part) => [part.name, part.bytes.toString()]),
      );
      assert.equal(text.reason, "OTHER");
      assert.equal(text.customReason, "Pricing");
      assert.equal(text.message, "The yearly plan is missing.");
      assert.equal(text.email, "ada@example.com");
      assert.equal(text.website, "");
      assert.equal(text.appVersion, `v${version.replace(/^v/, "")}`);
      const image = parts.find((part) => part.name === "attachments");
      assert.equal(image.filename, "photo.jpg");
      assert.equal(image.type, "image/jpeg");
      assert.deepEqual(jpegSize(image.bytes), { width: 1600, height: 1200 });
      assert.equal(image.bytes.includes("taken-at-home"), false, "the image's metadata was not passed on");
      assert.equal(request.body.includes("e2e-token"), false);

      // Sent: the draft is gone, and the next opening starts empty.
      await dialog.getByRole("button", { name: "Close", exact: true }).click();
      await dialog.waitFor({ state: "detached" });
      assert.equal(await page.evaluate(() => localStorage.getItem("tovrane-feedback-draft-v1")), null);
      await openHelpItem(page, "Send Feedback…");
      assert.equal(await dialog.getByRole("textbox", { name: "Your feedback" }).inputValue(), "");
    } finally {
      await page.close();
    }
  });

  it("writes the screenshots of both dialogs, two sizes and two themes", { skip }, async () => {
    mkdirSync(screenshots, { recursive: true });
    for (const theme of ["light", "dark"]) {
      await writeSettingOnDisk("tovrane-app-theme", theme);
      for (const [width, height] of [
        [1440, 900],
        [560, 420],
      ]) {
        const page = await suite.openFrame({ width, height });
        try {
          await openHelpItem(page, "Send Feedback…");
          const dialog = page.getByTestId("feedback-dialog");
          await dialog.getByRole("button", { name: /^Design/ }).click();
          const box = await dialog.boundingBox();
          assert.ok(
            box && box.x >= 0 && box.x + box.width <= width,
            `feedback lies outside at ${width}x${height}: ${JSON.stringify(box)}`,
          );
          await page.screenshot({ path: path.join(screenshots, `feedback-${theme}-${width}x${height}.png`) });
          await page.keyboard.press("Escape");
          await openHelpItem(page, "About Tovrane");
          await page.getByTestId("about-dialog").waitFor();
          await page.screenshot({ path: path.join(screenshots, `about-${theme}-${width}x${height}.png`) });
        } finally {
          await page.close();
        }
      }
    }
  });
});
