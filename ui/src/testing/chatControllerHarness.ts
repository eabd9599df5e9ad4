// Test-only: the chat turn controller over the window's real pieces (terminal
// sessions, file-change handlers with the ledger, the session files of the
// project) and the model client of the given configuration, for the
// end-to-end tests. The test drives the controller's operations.

import { applyAgentDelete, applyAgentFileChange } from "../assistant/agent/fileChanges";
import type { ResolvedAIConfig } from "../assistant/models/catalog";
import { createVibeController } from "../assistant/chat/controller";
import { headlessWindow } from "./agentHarness";

export interface ChatHarnessOptions {
  projectPath: string;
  config: ResolvedAIConfig;
}

export async function createChatHarness(options: ChatHarnessOptions) {
  const { projectPath, config } = options;
  const window = headlessWindow(projectPath);
  const controller = createVibeController({
    projectPath,
    host: {
      terminals: () => window.forAgent,
      applyFileChange: (path, content, target) => applyAgentFileChange(path, content, target),
      applyDelete: (path, target) => applyAgentDelete(path, target),
      revertSessionSince: (sessionId, since) => window.ledger.revertSession(projectPath, sessionId, since),
    },
    resolveConfig: () => config,
    activeModel: () => undefined,
    titlesEnabled: () => false,
    agentOptions: { probeLocalWindow: false },
  });
  await controller.load();
  return {
    /** The values and operations the chat views read. */
    api: () => controller.getSnapshot(),
    /** Writes the sessions, aborts every agent and lets the window's pieces go. */
    async dispose() {
      await controller.store.flush();
      controller.dispose();
      window.stopAnswering();
      window.sessions.closeAll();
    },
  };
}

export type ChatHarness = Awaited<ReturnType<typeof createChatHarness>>;
