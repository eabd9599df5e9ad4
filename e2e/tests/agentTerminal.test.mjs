// End-to-end: the agent's commands in the real binary's terminals. The page
// runs the shipped terminal region (the test entry mounts it) and drives the
// agent's terminal operations and tools over it: a command runs in a visible
// "Agent Command" terminal and answers its exit code, folder and cleaned
// output; a background task is handed off, finishes and is delivered to the
// turn. The terminal never shows the wrapper or its markers.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, realpathSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../lib/browser.mjs";
import { startFrontDoorForBrowser } from "../lib/frontDoor.mjs";
import { openInvokePage } from "../lib/invokePage.mjs";
import { terminalText, waitForTerminalText } from "../lib/panelsPage.mjs";

const e2eFolder = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const screenshots = path.join(e2eFolder, "screenshots");
const { door, skip } = await startFrontDoorForBrowser();

describe("agent commands in the real terminals", () => {
  let browser;
  let project;

  before(async () => {
    if (skip) return;
    browser = await openBrowser();
    mkdirSync(screenshots, { recursive: true });
    project = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-agent-terminal-")));
    mkdirSync(path.join(project, "sub"));
  });

  after(async () => {
    await browser?.close();
    await door.stop?.();
    if (project) rmSync(project, { recursive: true, force: true });
  });

  it("runs a command and a background task in a visible agent terminal", { skip }, async () => {
    const page = await openInvokePage(browser, door);
    try {
      await page.setViewportSize({ width: 1100, height: 560 });
      await page.addStyleTag({ path: path.join(e2eFolder, ".build", "tovrane-ui.css") });
      await page.evaluate((project) => {
        document.body.replaceChildren();
        document.body.style.margin = "0";
        const host = document.createElement("div");
        host.style.cssText = "position:fixed;inset:0;display:flex;flex-direction:column";
        document.body.append(host);
        window.tovraneAgentTerminals.mount(host, project);
      }, project);
      await waitForTerminalText(page, /Working directory: /);

      const run = await page.evaluate(() =>
        window.tovraneAgentTerminals
          .sessions()
          .runCommand("cd sub && printf 'alpha\\nbeta\\n' && ls -d nothing-here; exit 3"),
      );
      assert.equal(run.exitCode, 3);
      assert.equal(run.status, "error");
      assert.equal(run.started, true);
      assert.equal(run.cwd, path.join(project, "sub"));
      assert.match(run.output, /^alpha\nbeta\nls: cannot access '?nothing-here'?: No such file or directory$/);
      // The command runs in a login shell.
      const login = await page.evaluate(() =>
        window.tovraneAgentTerminals.sessions().runCommand("shopt -q login_shell && echo login-shell"),
      );
      assert.equal(login.exitCode, 0);
      assert.equal(login.output, "login-shell");

      // The agent terminal shows the command and its output, never the wrapper.
      const panel = page.getByTestId("terminal-panel-dev");
      await panel.getByRole("button", { name: "Agent Command", exact: true }).waitFor();
      await waitForTerminalText(page, /beta/);
      // The wrapper's markers would come after the output: a moment later none shows.
      await page.waitForTimeout(300);
      const shown = await terminalText(page);
      assert.match(shown, /cd sub && printf/);
      assert.doesNotMatch(shown, /TOVRANE|CMD_DONE|eval|__tovrane_status/);

      // A background task through the agent's tools, delivered to the turn once it ends.
      const background = await page.evaluate(async (project) => {
        const harness = window.tovraneAgentTerminals;
        harness.background.clearBackgroundDeliveries();
        const state = { handoff: null, proof: null };
        /** @type {any} */
        const host = {
          callbacks: harness.bindTerminalCallbacks(harness.sessions()),
          getOperatingMode: () => "yolo",
          getProjectPath: () => project,
          getBackgroundTaskOwnerId: () => "session-e2e",
          getBackgroundHandoff: () => state.handoff,
          setBackgroundHandoff: (value) => (state.handoff = value),
          getTerminalProofRequirement: () => state.proof,
          setTerminalProofRequirement: (value) => (state.proof = value),
          markAwaitingApproval: () => undefined,
          emit: () => undefined,
          isRunCurrent: () => true,
        };
        const tools = harness.createTerminalTools(host);
        const started = await tools.run_command({
          command: "sleep 3; echo packages-installed",
          description: "Install packages",
          runMode: "background",
        });
        const handoffAtStart = state.handoff;
        const deadline = Date.now() + 30000;
        let delivery = { delivered: false, messages: [] };
        while (!delivery.delivered && Date.now() < deadline) {
          await new Promise((resolve) => setTimeout(resolve, 250));
          delivery = harness.background.deliverFinishedBackgroundTasks(host);
        }
        const stateText = await tools.get_terminal_state({});
        const handoffAfter = state.handoff;
        const task = host.callbacks.onGetTerminalState().backgroundTasks[0];
        return { started, handoffAtStart, handoffAfter, delivery, stateText, task };
      }, project);
      assert.match(
        /** @type {string} */ (background.started),
        /^\[BACKGROUND COMMAND HANDED OFF\]\nCommand: sleep 3; echo packages-installed\nStatus: running/,
      );
      assert.match(/** @type {string} */ (background.started), /Runtime State: initial-output-timeout/);
      assert.equal(background.handoffAtStart.taskId, background.task.id);
      assert.equal(background.handoffAfter, null, "the finished task's hand-off ends with its delivery");
      assert.equal(background.delivery.delivered, true);
      assert.match(
        background.delivery.messages[0].content,
        /^\[BACKGROUND TASK RESULT FINISHED\]\nTask: Install packages\nCommand: sleep 3; echo packages-installed\nCurrent Directory: .*\nExit Code: 0\n[\s\S]*packages-installed$/,
      );
      assert.equal(background.task.status, "finished");
      assert.equal(background.task.ownerSessionId, "session-e2e");
      assert.match(/** @type {string} */ (background.stateText), /Task 1: Install packages\n {2}status: finished/);

      await waitForTerminalText(page, /packages-installed/);
      // As above: a moment after the output, still no marker.
      await page.waitForTimeout(300);
      assert.doesNotMatch(await terminalText(page), /TOVRANE|CMD_DONE|eval|__tovrane_status/);
      await page.screenshot({ path: path.join(screenshots, "agent-terminal.png") });
    } finally {
      await page.close();
    }
  });
});
