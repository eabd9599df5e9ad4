// The agent turn loop's own cost, Playwright on the test entry behind the real
// binary: a 200-call task where the model answers at once (a scripted client
// in the page) and every tool answers at once with a 2,000-character
// observation, so what is measured is the loop itself: dispatch gates,
// observation shaping, memory records, compaction checks and events.
//
//   npm --prefix ui run build:e2e && node bench/ui/agent_loop_bench.mjs   (after `make build`)
//
// Aims: under 5 ms of loop overhead per tool call; the memory sent to the model
// stays within the compaction budget (the threshold's tokens) through the run.

import { closeBenchDoor, openBenchDoor } from "./benchDoor.mjs";
import { openInvokePage } from "../../e2e/lib/invokePage.mjs";
import { testModelConfig } from "../../ui/src/assistant/models/testModelConfig.mjs";

const CALLS = 200;
// The client is scripted in the page, so the address is never reached.
const CONFIG = testModelConfig({
  model: "bench-model",
  apiKey: "lm-studio",
  baseUrl: "http://127.0.0.1:1/v1",
  operatingMode: "yolo",
  contextWindowTokens: 128000,
});

const { door, browser } = await openBenchDoor();

try {
  const page = await openInvokePage(browser, door);
  const runs = [];
  for (let run = 0; run < 5; run += 1) {
    runs.push(
      await page.evaluate(
        async ({ calls, config }) => {
          const { PellaroAgent } = window.tovraneAgentHarness;
          const observation = "line of tool output ".repeat(100);
          let served = 0;
          let peakTokens = 0;
          let budgetTokens = 0;
          const estimate = (history) =>
            Math.ceil(
              history.reduce(
                (sum, message) =>
                  sum + message.role.length + (typeof message.content === "string" ? message.content.length : 0),
                0,
              ) / 4,
            );
          const client = {
            sendMessageWithTools: async (_message, _tools, _context, history) => {
              peakTokens = Math.max(peakTokens, estimate(history));
              served += 1;
              if (served > calls)
                return { content: "", toolCalls: [{ id: "final", name: "final_answer", args: { content: "Done." } }] };
              return {
                content: "",
                toolCalls: [{ id: `call-${served}`, name: "git_status", args: { subcommand: "status", step: served } }],
              };
            },
          };
          let events = 0;
          let toolMs = 0;
          const noop = async () => undefined;
          const agent = new PellaroAgent(
            {
              onEvent: (event) => {
                events += 1;
                if (event.metadata?.type === "agent-audit")
                  budgetTokens = event.metadata.audit.contextUsage.hardInputCapTokens;
              },
              onProposeFileChange: noop,
              onProposeCommand: noop,
              onProposeDelete: noop,
              onRunCommand: async () => ({}),
              onApplyFileChange: noop,
              onApplyDelete: noop,
              onWaitCommand: async () => ({}),
              onKillCommand: async () => ({}),
              onSendTerminalInput: async () => ({}),
              onCreateTerminal: async () => ({ id: "t", name: "t", cwd: "/" }),
              onCloseTerminal: noop,
              onGetTerminalCwd: () => "/",
              onGetTerminalState: () => ({ cwd: "/", isRunning: false, terminals: [], backgroundTasks: [] }),
            },
            {
              resolveConfig: () => config,
              createClient: () => client,
              probeLocalWindow: false,
              toolHandlers: {
                git_status: async () => {
                  const started = performance.now();
                  const text = observation;
                  toolMs += performance.now() - started;
                  return text;
                },
              },
            },
          );
          const started = performance.now();
          await agent.execute("Run the long task");
          const totalMs = performance.now() - started;
          return {
            perCallMs: (totalMs - toolMs) / calls,
            totalMs,
            events,
            peakTokens,
            budgetTokens,
            finalTokens: estimate(agent.getMemory()),
            memoryMessages: agent.getMemory().length,
          };
        },
        { calls: CALLS, config: CONFIG },
      ),
    );
  }
  runs.sort((a, b) => a.perCallMs - b.perCallMs);
  const median = runs[Math.floor(runs.length / 2)];
  console.log(`agent loop, ${CALLS} tool calls, model and tools answering at once (median of ${runs.length} runs)`);
  console.log(`  overhead per tool call   ${median.perCallMs.toFixed(3)} ms   (aim: under 5 ms)`);
  console.log(`  whole run                ${median.totalMs.toFixed(1)} ms, ${median.events} events`);
  console.log(
    `  peak request size        ${median.peakTokens} tokens of a ${median.budgetTokens}-token compaction budget`,
  );
  console.log(`  memory after the run     ${median.finalTokens} tokens in ${median.memoryMessages} messages`);
  if (median.peakTokens > median.budgetTokens) {
    console.log("  FAIL: a request went past the compaction budget");
    process.exitCode = 1;
  }
} finally {
  await closeBenchDoor({ door, browser });
}
