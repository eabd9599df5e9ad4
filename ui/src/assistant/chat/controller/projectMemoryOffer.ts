// The project-memory offer under the chat: the state a finished run's memory
// update reports, and the user's answer to it (save the summary, or dismiss).

import { failureText } from "../../models/failureText";
import type { ResolvedAIConfig } from "../../models/catalog";
import { createAIService } from "../../models/factory";
import { createImplementationMemory, createProjectMemory, type ImplementationMemory } from "../../memory";
import type { ProjectMemoryFlow } from "../types";
import { type ControllerBase, type ProjectMemorySection, type SessionsSection } from "./controllerContext";

export const SAVED_FLOW_MS = 3500;

export function projectMemorySection(ctx: ControllerBase & SessionsSection): ProjectMemorySection {
  const { options, projectPath, state } = ctx;
  let flowTimer: ReturnType<typeof setTimeout> | null = null;

  function setFlow(flow: ProjectMemoryFlow | null): void {
    state.projectMemoryFlow = flow;
    if (flowTimer) clearTimeout(flowTimer);
    flowTimer = null;
    if (flow?.phase === "saved") {
      flowTimer = setTimeout(() => {
        flowTimer = null;
        if (state.projectMemoryFlow === flow) setFlow(null);
      }, SAVED_FLOW_MS);
    }
    ctx.changed();
  }

  function implementationMemoryFor(config: ResolvedAIConfig): ImplementationMemory {
    if (options.implementationMemory) return options.implementationMemory(config);
    const client = options.agentOptions?.createClient?.(config) ?? createAIService(config);
    return createImplementationMemory({
      memory: createProjectMemory(),
      summarize: async (prompt) => {
        const reply = await client.sendMessageWithTools("", [], null, [{ role: "user", content: prompt }]);
        return { content: reply.content, usage: reply.usage };
      },
    });
  }

  async function approveProjectMemory(): Promise<void> {
    const flow = state.projectMemoryFlow;
    if (!projectPath || !flow || !(flow.phase === "error" || (flow.runIds?.length ?? 0) > 0)) return;
    const awaiting = flow.phase === "awaiting-consent";
    setFlow({
      ...flow,
      phase: "saving",
      message: awaiting ? "Creating project memory..." : "Saving project memory...",
    });
    const model = ctx.sessionOf(flow.sessionId)?.model ?? ctx.modelOf(ctx.currentId());
    const implementation = implementationMemoryFor(ctx.configFor(model));
    try {
      if (flow.phase === "error") {
        // The retry checks first whether a late summary already covers the runs, so none is written twice;
        // without run ids it takes the newest queued ones.
        await implementation.retry(projectPath, flow.runIds);
      } else if (awaiting) {
        await implementation.approve(projectPath, flow.runIds ?? []);
      } else if (flow.draft && typeof flow.draft === "object") {
        await createProjectMemory().addEntry(projectPath, flow.draft as never);
      }
      setFlow({ phase: "saved", message: "Project memory updated.", sessionId: flow.sessionId });
    } catch (failure) {
      setFlow({ ...flow, phase: "error", message: `Project memory save failed: ${failureText(failure)}` });
    }
  }

  async function rejectProjectMemory(): Promise<void> {
    const flow = state.projectMemoryFlow;
    if (!flow) return;
    if (projectPath && flow.runIds?.length) {
      const model = ctx.sessionOf(flow.sessionId)?.model ?? ctx.modelOf(ctx.currentId());
      await implementationMemoryFor(ctx.configFor(model))
        .dismiss(projectPath, flow.runIds)
        .catch(() => undefined);
    }
    setFlow(null);
  }

  function disposeFlow(): void {
    if (flowTimer) clearTimeout(flowTimer);
  }

  return { setFlow, approveProjectMemory, rejectProjectMemory, disposeFlow };
}
