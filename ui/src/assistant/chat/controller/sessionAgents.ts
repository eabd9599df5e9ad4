// One agent per session, made on first use with the window's handlers bound
// into its callbacks, and forgotten with its runtime when the session goes.

import { projectCollaborators } from "../../agent/collaborators";
import { PellaroAgent } from "../../agent/PellaroAgent";
import { approvalQueue, proposalCallbacks } from "../../agent/approvals";
import { bindTerminalCallbacks } from "../../agent/terminalTools";
import type { AgentCallbacks, AgentEvent } from "../../agent/toolTypes";
import { agentMemorySource } from "../../sessions";
import type { ChatMessage } from "../../models/types";
import { COLLABORATION_SESSION_ID } from "../collaborator";
import type { AgentsSection, EventsSection, SessionsStage } from "./controllerContext";

export function agentsSection(ctx: SessionsStage & Pick<EventsSection, "onAgentEvent">): AgentsSection {
  const collaborators = projectCollaborators();

  function terminalCallbacks() {
    const bound = () => bindTerminalCallbacks(ctx.host.terminals(), () => ctx.host.showTerminals?.());
    return {
      onRunCommand: (...args) => bound().onRunCommand(...args),
      onWaitCommand: (...args) => bound().onWaitCommand(...args),
      onKillCommand: (...args) => bound().onKillCommand(...args),
      onSendTerminalInput: (...args) => bound().onSendTerminalInput(...args),
      onCreateTerminal: (...args) => bound().onCreateTerminal(...args),
      onCloseTerminal: (...args) => bound().onCloseTerminal(...args),
      onGetTerminalCwd: () => bound().onGetTerminalCwd(),
      onGetTerminalState: () => bound().onGetTerminalState(),
    } satisfies Omit<
      AgentCallbacks,
      "onEvent" | "onProposeFileChange" | "onProposeCommand" | "onProposeDelete" | "onApplyFileChange" | "onApplyDelete"
    >;
  }

  function makeAgent(
    id: string,
    onEvent: (event: AgentEvent) => void = (event) => ctx.onAgentEvent(id, event),
  ): PellaroAgent {
    const host = ctx.host;
    const callbacks: AgentCallbacks = {
      onEvent,
      ...proposalCallbacks(id, host.readBaseHash ? { readBaseHash: (path) => host.readBaseHash!(path) } : {}),
      ...terminalCallbacks(),
      onApplyFileChange: (path, content) => host.applyFileChange(path, content, { sessionId: id }),
      onApplyDelete: (path) => host.applyDelete(path, { sessionId: id }),
    };
    const agent = new PellaroAgent(callbacks, {
      ...collaborators,
      ...ctx.options.agentOptions,
      projectPath: ctx.projectPath,
      resolveConfig: () => ctx.configFor(ctx.modelOf(id === COLLABORATION_SESSION_ID ? null : id)),
    });
    agent.setBackgroundTaskOwner(id);
    return agent;
  }

  /** The session's agent, made on first use with the session's memory. */
  function agentFor(id: string): PellaroAgent {
    const existing = ctx.agents.get(id);
    if (existing) return existing;
    const agent = makeAgent(id);
    ctx.agents.set(id, agent);
    const rt = ctx.runtime(id);
    rt.agent = agent;
    const session = ctx.sessionOf(id);
    if (session && !rt.freshMemory) agent.loadMemory(agentMemorySource(session) as ChatMessage[], { source: "resume" });
    rt.freshMemory = false;
    return agent;
  }

  function forgetAgent(id: string): void {
    ctx.agents.get(id)?.abort();
    ctx.agents.delete(id);
    const rt = ctx.runtimes.get(id);
    if (rt) {
      rt.serial += 1;
      rt.liveSerial = null;
      rt.agent = null;
    }
    ctx.runtimes.delete(id);
    approvalQueue.dropSession(id);
  }

  /** A fresh snapshot of the agent's memory for the session. */
  function memorySnapshot(id: string): unknown {
    return ctx.agents.get(id)?.getPersistableMemory();
  }

  return { makeAgent, agentFor, forgetAgent, memorySnapshot };
}
