import { openBrowser } from "./lib/browser.mjs";
import { startFrameDoor, openFrame } from "./lib/framePage.mjs";
const setUp = await startFrameDoor();
await setUp.writeSettingOnDisk("tovrane-app-theme", "rose");
await setUp.writeSettingOnDisk("tovrane-lavender-intro", undefined);
console.log(setUp.readSettings());
const browser = await openBrowser();
try {
  const page = await openFrame(browser, setUp.door, { width: 1024, height: 768 });
  const intro = page.getByRole("dialog", { name: "Meet Tovrane Lavender" });
  await intro.waitFor({ timeout: 10000 });
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("tovrane-app-notification", { detail: { id: "x", kind: "success", title: "Hello" } })));
  const toast = page.getByTestId("toast").filter({ hasText: "Hello" });
  await toast.waitFor();
  const box = await toast.getByRole("button", { name: "Dismiss notification" }).boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await page.waitForTimeout(800);
  console.log("toast", await toast.count(), "intro", await intro.count());
} finally { await browser.close(); await setUp.door.stop(); }
