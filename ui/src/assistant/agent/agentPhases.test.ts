import { describe, expect, it, vi } from "vitest";
import { setRendererPhase } from "../../frame/health";
import { PellaroAgent } from "./PellaroAgent";
import { call, finalAnswer, ScriptedClient, scriptedConfig } from "./testHelpers";
import type { AgentCallbacks } from "./toolTypes";

vi.mock("../../frame/health", () => ({ setRendererPhase: vi.fn() }));

describe("the agent's phases in the page's health reports", () => {
  it("reports waiting for the model, validating, dispatching each tool and finishing, in order", async () => {
    const client = new ScriptedClient([call("read_file", { path: "a.ts" }), finalAnswer("Done.")]);
    const quiet = async () => ({});
    const callbacks = {
      onEvent: () => undefined,
      onProposeFileChange: () => undefined,
      onProposeCommand: () => undefined,
      onProposeDelete: () => undefined,
      onApplyFileChange: async () => undefined,
      onApplyDelete: async () => undefined,
      onRunCommand: async () => ({ output: "", exitCode: 0 }),
      onWaitCommand: quiet,
      onKillCommand: quiet,
      onSendTerminalInput: quiet,
      onCreateTerminal: async () => ({ id: "t1", name: "t1", cwd: "/p" }),
      onCloseTerminal: async () => undefined,
      onGetTerminalCwd: () => "/p",
      onGetTerminalState: () => ({ cwd: "/p", isRunning: false, terminals: [], backgroundTasks: [] }),
    } as AgentCallbacks;
    const agent = new PellaroAgent(callbacks, {
      projectPath: "/p",
      initialContextIo: {
        listItems: async () => [],
        filterPaths: async (paths) => paths,
        validatePath: async (path) => path,
        readText: async () => "",
      },
      resolveConfig: () => scriptedConfig(),
      createClient: () => client,
      probeLocalWindow: false,
      recordRun: async () => ({ phase: "queued", message: "" }),
      toolHandlers: { read_file: async () => "export const a = 1;" },
    });
    await agent.execute("Read a.ts");
    const phases = vi.mocked(setRendererPhase).mock.calls.map(([phase]) => phase);
    expect(phases).toEqual([
      "agent:awaiting-model",
      "agent:validating-response",
      "agent:dispatching-response",
      "agent:tool:read_file",
      "agent:awaiting-model",
      "agent:validating-response",
      "agent:finalizing",
      "agent:validating-final-answer",
    ]);
  });
});
