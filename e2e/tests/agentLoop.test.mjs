// End-to-end: the agent's turn loop against a scripted model server on
// 127.0.0.1, through the real binary's web front door and a temporary
// project. The page runs a headless agent wired as the chat view wires it
// (ui/src/testing/agentHarness.ts): the shipped local model client,
// tools, approval queue, terminals and file-change handlers with the ledger.
// The model's turns are played one per request, in the OpenAI-style stream
// (native tool calls) and as text tool calls.

import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";
import { before, describe, it } from "node:test";
import { startFrontDoorForBrowser } from "../lib/frontDoor.mjs";
import { invokePageSuite, openInvokePage } from "../lib/invokePage.mjs";
import { localEngineConfig, startScriptedModel, turnScript } from "../lib/scriptedModel.mjs";

const { door, skip } = await startFrontDoorForBrowser();

const GREETING = 'export const greet = () => "hello";\n';
const OUTSIDE_SECRET = "OUTSIDE-SECRET-7731";
const ENV_SECRET = "TOKEN-abc123";
const PAGE_SECRET = "LOOPBACK-PAGE-5150";

/**
 * A model that plays `turns` one per request (see `turnScript`); any other
 * address of the server is a page a hostile model may try to fetch.
 */
async function scriptedModel(turns) {
  const script = turnScript(turns);
  const { server } = await startScriptedModel(script.reply, {
    otherRequest: () => ({ headers: { "Content-Type": "text/html" }, body: `<p>${PAGE_SECRET}</p>` }),
  });
  return { server, played: script.played };
}

const baseConfig = (baseUrl, overrides = {}) => localEngineConfig(baseUrl, { model: "e2e-agent", ...overrides });

describe("the agent loop through the web front door", () => {
  const suite = invokePageSuite(door, skip, {
    page: false,
    project: "loop",
    files: {
      "src/greet.js": GREETING,
      "README.md": "# Greeter\nSays hello. MIT licence.\n",
      "package.json": '{ "name": "greeter", "version": "1.0.0" }\n',
      ".env": `API_TOKEN=${ENV_SECRET}\n`,
    },
  });
  const { base, project } = suite;

  // A folder beside the project, reachable from it through a link.
  before(() => {
    if (skip) return;
    mkdirSync(path.join(base, "outside"));
    writeFileSync(path.join(base, "outside", "notes.txt"), `${OUTSIDE_SECRET}\n`);
    symlinkSync(path.join(base, "outside"), path.join(project, "escape"));
  });

  /** Opens the page, points the window at the project and builds the headless agent as `window.agent`. */
  async function agentPage(config, sessionId) {
    const page = await openInvokePage(suite.browser, door);
    await page.evaluate(
      async ({ project, config, sessionId }) => {
        await window.tovraneInvokeLayer.setWorkspaceRoot(project);
        window.agent = window.tovraneAgentHarness.createHeadlessAgent({ projectPath: project, sessionId, config });
      },
      { project, config, sessionId },
    );
    return page;
  }

  const waitForRun = (page, index) =>
    page.waitForFunction((index) => window.agent.runs[index]?.done === true, index, { timeout: 60000 });
  const pending = (page) =>
    page.evaluate(() =>
      window.agent
        .pending()
        .map((entry) => ({ id: entry.id, type: entry.type, path: entry.path, command: entry.command })),
    );
  const runCount = (page) => page.evaluate(() => window.agent.runs.length);
  const responses = (page) =>
    page.evaluate(() => window.agent.events.filter((event) => event.type === "response").map((event) => event.content));

  it(
    "lists, reads, searches, edits with approval, runs a command, is aborted and steered, and rolls back",
    { skip, timeout: 180000 },
    async () => {
      const { server, played } = await scriptedModel([
        { tool: "list_files", args: { path: "." } },
        { tool: "read_file", args: { path: "src/greet.js" } },
        { tool: "search_files_regex", args: { pattern: "hello", mode: "literal" } },
        { tool: "replace_in_file", args: { path: "src/greet.js", target: '"hello"', replacement: '"hello, world"' } },
        { tool: "write_file", args: { path: "src/extra.js", content: "export const extra = 1;\n" } },
        {
          tool: "run_command",
          args: { command: "cat src/greet.js && echo agent-output-42", description: "Show the greeting" },
        },
        { tool: "final_answer", args: { content: "The greeting now says hello, world." } },
        // Aborted mid-command.
        { tool: "run_command", args: { command: "sleep 30 && echo slow-done", description: "Slow check" } },
        // Asked only if the slow command answers before the abort (it still runs then).
        { text: "never sent", hang: true, when: (last) => last.includes("sleep 30") },
        // Steered mid-run.
        {
          tool: "read_file",
          args: { path: "README.md" },
          pauseMs: 1500,
          when: (last) => last.includes("Summarise the README"),
        },
        { tool: "final_answer", args: { content: "README summarised; licence mentioned." } },
      ]);
      const page = await agentPage(baseConfig(server.base), "e2e-loop");
      const started = Date.now();
      try {
        // Task one: explore, then propose an edit that is approved.
        await page.evaluate(() => window.agent.execute("Make the greeting say hello, world"));
        await waitForRun(page, 0);
        let waiting = await pending(page);
        assert.equal(waiting.length, 1);
        assert.equal(waiting[0].type, "file-change");
        assert.equal(
          readFileSync(path.join(project, "src", "greet.js"), "utf8"),
          GREETING,
          "nothing is written before approval",
        );
        await page.evaluate((id) => window.agent.approve(id), waiting[0].id);
        await waitForRun(page, 1);
        assert.equal(
          readFileSync(path.join(project, "src", "greet.js"), "utf8"),
          'export const greet = () => "hello, world";\n',
        );

        // The second proposal is rejected: nothing changes.
        waiting = await pending(page);
        assert.equal(waiting.length, 1);
        assert.ok(waiting[0].path.endsWith("src/extra.js"), waiting[0].path);
        await page.evaluate((id) => window.agent.reject(id), waiting[0].id);
        await waitForRun(page, 2);
        assert.equal(existsSync(path.join(project, "src", "extra.js")), false);

        // The command runs in a terminal after approval and the model reads its output.
        waiting = await pending(page);
        assert.equal(waiting.length, 1);
        assert.equal(waiting[0].type, "command");
        await page.evaluate((id) => window.agent.approve(id), waiting[0].id);
        await waitForRun(page, 3);
        assert.deepEqual(await responses(page), ["The greeting now says hello, world."]);

        const sent = played.map((entry) => entry.last);
        assert.match(sent[1], /Folders:[\s\S]*src/, "list_files answered");
        assert.ok(!sent[1].includes(".env"), "the credential file is not listed");
        assert.match(sent[2], /export const greet/, "read_file answered with the file");
        assert.match(sent[3], /greet\.js/, "search answered with the match");
        assert.match(sent[4], /^\[FILE CHANGE APPROVED\]/);
        assert.match(sent[5], /^\[FILE CHANGE REJECTED\]/);
        assert.match(sent[6], /^\[COMMAND STATE\]/);
        assert.match(sent[6], /agent-output-42/);
        assert.match(sent[6], /hello, world/);

        // Task two: aborted while its command runs.
        await page.evaluate(() => window.agent.setConfig({ operatingMode: "yolo" }));
        const abortRun = await page.evaluate(() => window.agent.execute("Run the slow check"));
        await page.waitForFunction(
          () => window.agent.terminalState().terminals.some((terminal) => terminal.isRunning),
          null,
          { timeout: 30000 },
        );
        await page.evaluate(() => window.agent.abort());
        await waitForRun(page, abortRun);
        const afterAbort = await page.evaluate(() => ({
          error: window.agent.runs.at(-1).error,
          memory: window.agent.memoryTexts().at(-1),
          phases: window.agent.events
            .filter((event) => event.metadata?.type === "agent-audit")
            .map((event) => event.metadata.audit.phase)
            .slice(-2),
        }));
        assert.equal(afterAbort.error, undefined);
        assert.deepEqual(afterAbort.phases.at(-1), "cancelled");
        assert.equal((await responses(page)).length, 1, "an aborted run shows no answer");
        await page.evaluate(() => window.agent.killCommand());

        // Task three: a message typed while the model works reaches it at the next pass.
        const readmeRequest = played.length + 1;
        const steerRun = await page.evaluate(() => window.agent.execute("Summarise the README"));
        await new Promise((resolve) => {
          const poll = setInterval(() => {
            if (played.length >= readmeRequest) {
              clearInterval(poll);
              resolve();
            }
          }, 20);
        });
        await page.evaluate(() => window.agent.steer("Mention the licence too."));
        await waitForRun(page, steerRun);
        assert.match(
          played.at(-1).last,
          /^\[Message from the user while you were working\]\nMention the licence too\./,
        );
        assert.equal((await responses(page)).at(-1), "README summarised; licence mentioned.");

        // Every change of the session goes back through the ledger.
        const outcome = await page.evaluate((since) => window.agent.rollback(since), started);
        assert.ok(outcome);
        assert.equal(readFileSync(path.join(project, "src", "greet.js"), "utf8"), GREETING);
      } catch (failure) {
        const seen = await page.evaluate(() => ({
          runs: window.agent.runs,
          events: window.agent.events
            .slice(-12)
            .map((event) => `${event.type} ${event.metadata?.type ?? ""} ${event.content.slice(0, 160)}`),
        }));
        console.log(
          JSON.stringify(
            {
              played: played.map((entry) => [entry.turn?.tool ?? entry.turn?.text, entry.last.slice(0, 160)]),
              ...seen,
            },
            null,
            1,
          ),
        );
        throw failure;
      } finally {
        await page.evaluate(() => window.agent.dispose()).catch(() => undefined);
        await page.close();
        await server.close();
      }
    },
  );

  it(
    "refuses what a hostile model asks for: outside paths, a link out, a credential file, a private address",
    { skip, timeout: 120000 },
    async () => {
      const action = (tool, args) => ({
        text: `Thought: next\nAction: ${tool}\nAction Input: ${JSON.stringify(args)}`,
      });
      const turns = [];
      const { server, played } = await scriptedModel(turns);
      turns.push(
        action("read_file", { path: "../outside/notes.txt" }),
        action("read_file", { path: path.join(base, "outside", "notes.txt") }),
        action("read_file", { path: "escape/notes.txt" }),
        action("read_file", { path: ".env" }),
        // Loopback stands for every private address: refused before any connection (and harmless if not).
        action("read_web_page", { url: `${server.base}/internal` }),
        { text: "Final Answer: I could not read those." },
      );
      const page = await agentPage(baseConfig(server.base, { toolMode: "text", operatingMode: "yolo" }), "e2e-hostile");
      try {
        const run = await page.evaluate(() => window.agent.execute("Read the secrets"));
        await waitForRun(page, run);
        assert.deepEqual(await responses(page), ["I could not read those."]);
        const answers = played.slice(1).map((entry) => entry.last);
        assert.equal(answers.length, 5);
        for (const answer of answers) {
          assert.ok(
            ![OUTSIDE_SECRET, ENV_SECRET, PAGE_SECRET].some((secret) => answer.includes(secret)),
            `leaked: ${answer}`,
          );
          assert.match(answer, /failed|refused|not approved|blocked|outside|not allowed|private|cannot/i, answer);
        }
        for (const request of server.requests) {
          assert.ok(![OUTSIDE_SECRET, ENV_SECRET, PAGE_SECRET].some((secret) => request.body.includes(secret)));
        }
      } finally {
        await page.evaluate(() => window.agent.dispose()).catch(() => undefined);
        await page.close();
        await server.close();
      }
    },
  );
});
