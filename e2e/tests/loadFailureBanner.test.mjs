// End-to-end: a part of the page that fails to download shows the banner
// asking for a reload, once while it stays open, through the real binary.

import assert from "node:assert/strict";
import path from "node:path";
import { describe, it } from "node:test";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";

const setUp = await startFrameDoor();
const { skip } = setUp;

describe("load-failure banner", () => {
  const { openFrame } = frameSuite(setUp);

  it("shows for a failed module download and closes with Dismiss", { skip }, async () => {
    const page = await openFrame();
    try {
      const fail = () =>
        page.evaluate(() =>
          window.dispatchEvent(
            new PromiseRejectionEvent("unhandledrejection", {
              promise: Promise.resolve(),
              reason: new TypeError("Failed to fetch dynamically imported module: /assets/Region.js"),
            }),
          ),
        );
      await fail();
      const banner = page.getByTestId("load-failure-banner");
      await banner.getByText("Some parts of Tovrane could not load. Save your work, then reload.").waitFor();
      await fail();
      assert.equal(await banner.count(), 1);
      await banner.getByRole("button", { name: "Reload" }).waitFor();
      if (process.env.TOVRANE_E2E_SCREENSHOTS)
        await page.screenshot({ path: path.join(process.env.TOVRANE_E2E_SCREENSHOTS, "load-failure-banner.png") });
      await banner.getByRole("button", { name: "Dismiss" }).click();
      await banner.waitFor({ state: "detached" });
    } finally {
      await page.close();
    }
  });
});
