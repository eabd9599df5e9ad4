// End-to-end: the update surfaces behind the real binary's web front door,
// with the shell's updater and the cloud service's update policy answered by
// the loopback stand-in. An available update shows in the title bar, as a
// toast and in App Updates, and is refused without a signing key; a required
// update blocks the window with its screen. Screenshots under e2e/screenshots/.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, describe, it } from "node:test";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { startFakeCloud } from "../lib/fakeCloud.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const cloud = await startFakeCloud();
const setUp = await startFrameDoor({
  environment: { TOVRANE_UPDATE_ENDPOINT: `${cloud.url}/updates/{{target}}/{{arch}}/{{current_version}}` },
});
const { skip, writeSettingOnDisk } = setUp;
const arch = process.arch === "arm64" ? "aarch64" : "x86_64";

let policy = { required: false };
cloud.route("GET", /^\/updates\//, () => ({
  json: {
    version: "9.9.0",
    pub_date: "2026-11-02T10:00:00Z",
    notes:
      "## Tovrane 9.9.0\n\n- Faster search\n- See [the notes](https://tovrane.dev/notes) <b>raw</b>\n" +
      "- Quicker start\n- Smaller downloads\n- Steadier windows\n- Calmer toasts",
    platforms: { [`linux-${arch}`]: { url: `${cloud.url}/package`, signature: "untrusted" } },
  },
}));
cloud.route("GET", /^\/api\/app-updates\/policy\//, () => ({ json: policy }));
cloud.route("GET", "/api/public/changelog", () => ({
  json: {
    entries: [
      { version: "9.9.9", title: "Steady", content: "- Sturdier installs\n- Quicker start" },
      { version: "0.0.1", title: "Ancient", content: "old" },
    ],
  },
}));

describe("updates", () => {
  const suite = frameSuite(setUp);
  after(() => cloud.close());

  it(
    "shows an available update in the title bar, its toast and App Updates; refuses it unsigned",
    { skip },
    async () => {
      await writeSettingOnDisk("tovrane-lavender-intro", "shown");
      await writeSettingOnDisk("tovrane-cloud-base-url", cloud.url);
      const page = await suite.openFrame();
      try {
        const toast = page.getByTestId("toast").filter({ hasText: "Tovrane 9.9.0 is available" });
        await toast.waitFor();
        await toast.getByRole("button", { name: "Download & restart" }).waitFor();
        // Release notes are Markdown without raw HTML, with the first heading line removed.
        assert.equal(await toast.locator("b").count(), 0);
        assert.equal(await toast.getByText("Tovrane 9.9.0", { exact: true }).count(), 0);
        // Longer notes start folded and open in full on request.
        const notes = toast.locator(".markdown-body");
        await notes.getByText("Calmer toasts").waitFor({ state: "attached" });
        const folded = (await notes.boundingBox()).height;
        assert.ok(folded <= 88.5, `the folded notes are ${folded} high`);
        await toast.getByRole("button", { name: "Show more" }).click();
        await page.waitForFunction(
          (before) =>
            document.querySelector("[data-testid=toast] .markdown-body").getBoundingClientRect().height > before,
          folded,
        );
        await notes.getByText("Calmer toasts").waitFor();
        await toast.getByRole("button", { name: "Show less" }).click();
        await toast.getByRole("button", { name: "Show more" }).waitFor();
        const button = page.getByTestId("title-bar").getByRole("button", { name: "Update available" });
        assert.equal(await button.getAttribute("title"), "Download and install Tovrane 9.9.0");
        const policyRequest = cloud.requests.find((request) => request.path.startsWith("/api/app-updates/policy/"));
        assert.match(policyRequest?.path ?? "", /^\/api\/app-updates\/policy\/linux\/[^/]+\/\d+\.\d+\.\d+/);
        assert.equal(policyRequest?.headers.authorization, undefined);

        // The vibe workspace's profile menu offers the update with its version.
        await page.keyboard.press("Control+Shift+V");
        await page.getByTestId("vibe-workspace").getByRole("button", { name: "Profile and settings" }).click();
        await page.getByRole("menuitem", { name: "Update Tovrane · 9.9.0" }).waitFor();
        await page.keyboard.press("Escape");
        await page.keyboard.press("Control+Shift+D");
        await page.getByTestId("title-bar").waitFor();

        await page.getByTestId("title-bar").getByRole("button", { name: "AI Settings" }).click();
        const sections = page.getByRole("navigation", { name: "Sections" });
        await sections.getByRole("img", { name: "Update available" }).waitFor();
        await sections.getByRole("button", { name: /App Updates/ }).click();
        const content = page.getByTestId("preferences-content");
        await content.getByText("Version 9.9.0 is ready to download.").waitFor();
        await content.getByText("Update available", { exact: true }).waitFor();
        await content.getByText("Faster search").waitFor();

        // No signing key is set here: the updater refuses the package before installing anything.
        await content.getByRole("button", { name: "Download and install" }).click();
        await content.getByText("No update signing key is configured.").waitFor();
        assert.equal(await button.count(), 0);
      } finally {
        await page.close();
      }
    },
  );

  it("blocks the window with the required-update screen, which still saves and quits", { skip }, async () => {
    policy = { required: true, version: "9.9.9", notes: "Policy notes", pub_date: "2026-11-02T10:00:00Z" };
    const page = await suite.openFrame();
    try {
      const screen = page.getByTestId("required-update");
      await screen.getByRole("heading", { name: "Update Tovrane to continue" }).waitFor();
      await screen.getByText("Sturdier installs").waitFor();
      assert.equal(await screen.getByText("Ancient").count(), 0);
      await screen.getByText("November 2, 2026").waitFor();
      for (const name of ["Save open work", "Quit Tovrane"]) await screen.getByRole("button", { name }).waitFor();
      await page.keyboard.press("Escape");
      await page.mouse.click(5, 300);
      await screen.waitFor();
      // The title bar under it cannot be reached.
      assert.equal(
        await page
          .getByTestId("title-bar")
          .getByRole("menuitem", { name: "Help", exact: true })
          .click({ timeout: 1000 })
          .then(
            () => "clicked",
            () => "blocked",
          ),
        "blocked",
      );
      await screen.getByRole("button", { name: "Update to 9.9.9" }).click();
      await screen.getByText("The update didn't finish: No update signing key is configured.").waitFor();
      await screen.getByRole("button", { name: "Try again" }).waitFor();
    } finally {
      await page.close();
    }
  });

  it(
    "writes the screenshots of App Updates and the required-update screen, two sizes and two themes",
    { skip },
    async () => {
      mkdirSync(screenshots, { recursive: true });
      for (const theme of ["light", "dark"]) {
        await writeSettingOnDisk("tovrane-app-theme", theme);
        for (const [width, height] of [
          [1440, 900],
          [560, 420],
        ]) {
          policy = { required: true, version: "9.9.9", notes: "", pub_date: "2026-11-02T10:00:00Z" };
          let page = await suite.openFrame({ width, height });
          try {
            const screen = page.getByTestId("required-update");
            await screen.getByText("Sturdier installs").waitFor();
            const box = await screen.boundingBox();
            assert.ok(box && box.x >= 0 && box.x + box.width <= width, `the screen lies outside at ${width}x${height}`);
            await page.screenshot({ path: path.join(screenshots, `required-update-${theme}-${width}x${height}.png`) });
          } finally {
            await page.close();
          }
          policy = { required: false };
          page = await suite.openFrame({ width, height });
          try {
            await page.getByTestId("toast").filter({ hasText: "is available" }).waitFor();
            await page.getByTestId("title-bar").getByRole("button", { name: "AI Settings" }).click();
            await page
              .getByRole("navigation", { name: "Sections" })
              .getByRole("button", { name: /App Updates/ })
              .click();
            await page.getByTestId("preferences-content").getByText("Version 9.9.0 is ready to download.").waitFor();
            await page.screenshot({ path: path.join(screenshots, `app-updates-${theme}-${width}x${height}.png`) });
          } finally {
            await page.close();
          }
        }
      }
    },
  );
});
