// End-to-end: the GitHub sign-in dialog of the interface, opened by its window
// event, checking tokens with a fake hosting service on loopback and storing
// them through the real back end into git's credential helper, which the
// test configures in the program's home folder (a plain file it can read).

import AxeBuilder from "@axe-core/playwright";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { startFakeHostingApi } from "../../ui/src/git/signin/fakeHostingApi.mjs";
import { frameSuite, startFrameDoor } from "../lib/framePage.mjs";
import { setTheme } from "../lib/panelsPage.mjs";

const screenshots = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "screenshots");
const REASON = "Git could not push because this computer has no GitHub login saved for Git.";
const REPO_TOKEN = "ghp_e2eRepoToken0123456789abcdef";
const WORKFLOW_TOKEN = "ghp_e2eWorkflowToken0123456789ab";

// The hosting service's places and the client id are given at the program's start.
const api = await startFakeHostingApi({
  tokens: {
    [REPO_TOKEN]: { login: "octo", name: "Octo Cat", scopes: "repo, workflow" },
    [WORKFLOW_TOKEN]: { login: "flow", scopes: "workflow" },
  },
});
const setUp = await startFrameDoor({
  environment: {
    TOVRANE_GITHUB_WEB_HOST: api.base,
    TOVRANE_GITHUB_API_HOST: api.base,
    TOVRANE_GITHUB_OAUTH_CLIENT_ID: "e2e-client",
  },
});
const { skip, home, writeSettingOnDisk } = setUp;
const gitConfig = path.join(home, ".gitconfig");
const credentials = path.join(home, "git-credentials");
const useHelper = (helper) => writeFileSync(gitConfig, helper === null ? "" : `[credential]\n\thelper = ${helper}\n`);
const storedCredentials = () => (existsSync(credentials) ? readFileSync(credentials, "utf8") : "");

describe("GitHub sign-in dialog", () => {
  const { openFrame } = frameSuite(setUp);
  // Git keeps the sign-in for the hosting service's one host, whatever address the dialog checks tokens at.
  const storedHost = () => "github.com";

  before(async () => {
    if (skip) return;
    mkdirSync(screenshots, { recursive: true });
    // The theme's one-time introduction would open over the dialog.
    await writeSettingOnDisk("tovrane-lavender-intro", "shown");
  });
  after(() => api.close());

  async function openDialog(page, reason) {
    await page.evaluate((detail) => window.dispatchEvent(new CustomEvent("tovrane-open-github-sign-in", { detail })), {
      reason,
    });
    const dialog = page.getByTestId("github-sign-in");
    await dialog.waitFor();
    await dialog.getByText("Checking…").waitFor({ state: "detached" });
    return dialog;
  }

  it("signs in with a token into git's helper and signs out again", { skip }, async () => {
    useHelper(`store --file ${credentials}`);
    const page = await openFrame();
    try {
      let dialog = await openDialog(page, REASON);
      await dialog.getByText(REASON).waitFor();
      await dialog.getByText("Not signed in on this computer").waitFor();
      await setTheme(page, "lavender-light");
      await page.screenshot({ path: path.join(screenshots, "git-sign-in-light.png") });

      await dialog.getByLabel("Personal access token").fill(WORKFLOW_TOKEN);
      await dialog.getByRole("button", { name: "Save" }).click();
      await dialog.getByText("Saved in a plain file (~/.git-credentials), which is not encrypted.").waitFor();
      await dialog.getByText('This token has no "repo" scope').waitFor();
      await dialog.getByText("Signed in as @flow").waitFor();
      assert.equal(storedCredentials(), `https://flow:${WORKFLOW_TOKEN}@${storedHost()}\n`);
      assert.equal(api.requests.at(-1).headers.authorization, `Bearer ${WORKFLOW_TOKEN}`);
      await page.getByText("Signed in to GitHub as @flow").first().waitFor();
      assert.equal(await dialog.getByLabel("Personal access token").inputValue(), "");
      assert.ok(!(await page.evaluate(() => document.body.innerText)).includes(WORKFLOW_TOKEN));
      await setTheme(page, "lavender");
      await page.screenshot({ path: path.join(screenshots, "git-sign-in-dark-signed-in.png") });

      // Another account replaces the first; the earlier login is erased.
      await dialog.getByLabel("Personal access token").fill(REPO_TOKEN);
      await dialog.getByRole("button", { name: "Save" }).click();
      await dialog.getByText("Signed in as @octo").waitFor();
      assert.equal(storedCredentials(), `https://octo:${REPO_TOKEN}@${storedHost()}\n`);

      await dialog.getByRole("button", { name: "Sign out" }).click();
      await dialog.getByText("Git on this computer no longer has a GitHub login saved.").waitFor();
      await dialog.getByText("Not signed in on this computer").waitFor();
      assert.equal(storedCredentials(), "");

      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      dialog = await openDialog(page);
      await dialog.getByText("Not signed in on this computer").waitFor();
    } finally {
      await page.close();
    }
  });

  it("says nothing was stored when git does not give the login back", { skip }, async () => {
    // A helper that accepts everything and keeps nothing.
    useHelper("!true");
    const page = await openFrame();
    try {
      const dialog = await openDialog(page, REASON);
      await dialog.getByLabel("Personal access token").fill(REPO_TOKEN);
      await dialog.getByRole("button", { name: "Save" }).click();
      const alert = dialog.getByRole("alert");
      await alert.waitFor();
      assert.match(
        await alert.innerText(),
        /^The sign-in was not stored: git's credential helper "!true" did not give it back/,
      );
      assert.equal(await page.getByText("Signed in to GitHub as @octo").count(), 0);
      await dialog.getByText("Not signed in on this computer").waitFor();
    } finally {
      await page.close();
    }
  });

  it(
    "asks before switching on a credential helper, and offers the browser sign-in with a client id",
    { skip },
    async () => {
      useHelper(null);
      const page = await openFrame();
      try {
        const dialog = await openDialog(page, REASON);
        const consent = dialog.getByRole("checkbox", { name: /switch on the system credential helper/ });
        await dialog.getByLabel("Personal access token").fill(REPO_TOKEN);
        assert.equal(await dialog.getByRole("button", { name: "Save" }).isDisabled(), true);
        assert.equal(await dialog.getByRole("button", { name: "Continue with GitHub" }).isDisabled(), true);
        await consent.check();
        assert.equal(await dialog.getByRole("button", { name: "Save" }).isDisabled(), false);
        await dialog.getByRole("heading", { name: "Or use a token" }).waitFor();
        const scan = await new AxeBuilder({ page }).include('[data-testid="github-sign-in"]').analyze();
        assert.deepEqual(
          scan.violations
            .filter((violation) => ["serious", "critical"].includes(violation.impact))
            .map((violation) => `${violation.id} ${violation.nodes.map((node) => node.target).join(" | ")}`),
          [],
        );
        await setTheme(page, "lavender");
        await page.screenshot({ path: path.join(screenshots, "git-sign-in-dark.png") });
        await setTheme(page, "lavender-light");
        await page.screenshot({ path: path.join(screenshots, "git-sign-in-light-browser.png") });
        // Nothing was saved, so git's configuration is as the test left it.
        assert.equal(readFileSync(gitConfig, "utf8"), "");
      } finally {
        await page.close();
      }
    },
  );
});
