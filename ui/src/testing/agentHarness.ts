// Test-only: a headless agent as the chat view will wire it, for the
// end-to-end tests. The shipped pieces run unchanged: the agent and its tools,
// the window's terminal sessions (with widgets that draw nothing), the
// approval queue, the file-change handlers with the change ledger, and the
// model client of the given configuration. The test drives approvals,
// aborts, steering and rollback.

import { projectCollaborators } from "../assistant/agent/collaborators";
import { PellaroAgent } from "../assistant/agent/PellaroAgent";
import {
  approvalQueue,
  approveApproval,
  proposalCallbacks,
  rejectApproval,
  type ApprovalRunner,
  type PendingApproval,
} from "../assistant/agent/approvals";
import {
  answerAgentFileRequests,
  applyAgentDelete,
  applyAgentFileChange,
  createFileChangeReview,
} from "../assistant/agent/fileChanges";
import { shellFileChangeDoors } from "../assistant/agent/fileChanges/useAgentOrchestration";
import {
  bindTerminalCallbacks,
  commandStateText,
  type TerminalSessionsForAgent,
} from "../assistant/agent/terminalTools";
import type { AgentEvent } from "../assistant/agent/toolTypes";
import type { ResolvedAIConfig } from "../assistant/models/catalog";
import { errorText } from "../base/errorText";
import { contentText } from "../assistant/models/historyDigest";
import { RollbackLedger } from "../assistant/ledger/rollbackLedger";
import { createPendingChanges } from "../editor/pendingChanges";
import { TerminalSessions } from "../terminal/terminalSessions";
import { agentOperationsOf } from "../terminal/useTerminalSessions";
import {
  acknowledgeTerminalOutput,
  closeTerminal,
  createTerminal,
  listTerminals,
  onTerminalRawOutput,
  writeToTerminal,
} from "../invoke/commands";
import { homeDir } from "../invoke/services";

export interface HeadlessAgentOptions {
  projectPath: string;
  sessionId: string;
  config: ResolvedAIConfig;
}

/**
 * The window's pieces an agent is wired to, without widgets: the terminal
 * sessions with their agent operations, and the file-change handlers with the
 * change ledger, answering agents' write and delete requests.
 */
export function headlessWindow(projectPath: string) {
  const sessions = new TerminalSessions({
    backend: {
      create: (id, cwd) => createTerminal(id, cwd),
      write: (id, data) => writeToTerminal(id, data),
      close: (id) => closeTerminal(id),
      list: () => listTerminals(),
      acknowledge: (id, sequence) => acknowledgeTerminalOutput(id, sequence),
      listenOutput: (handler) => onTerminalRawOutput(handler),
    },
    createWidget: () => ({ write: (_data: string, done?: () => void) => done?.(), dispose: () => undefined }),
    homeFolder: () => homeDir().catch(() => null),
    desktop: true,
  });
  sessions.setProject(projectPath);
  const agentCommands = sessions.agent;
  const forAgent: TerminalSessionsForAgent = {
    ...agentOperationsOf(agentCommands),
    createTerminal: (name, folder, createOptions) => sessions.createTerminal(name, folder, createOptions),
    closeTerminal: (id) => sessions.closeTerminal(id),
  };
  const terminals = bindTerminalCallbacks(forAgent);

  const ledger = new RollbackLedger();
  const review = createFileChangeReview(
    createPendingChanges(),
    shellFileChangeDoors,
    {
      projectPath: () => projectPath,
      explorerFolder: () => null,
      refreshFileTree: () => undefined,
      alert: (message) => console.warn(`[AgentHarness] ${message}`),
      editor: { isDirty: () => false, showDiskText: () => undefined, closeFile: () => undefined },
    },
    ledger,
  );
  const stopAnswering = answerAgentFileRequests({
    applyFileChange: (request) =>
      review.handleCreateFile(request.path, request.content ?? "", {
        sessionId: request.sessionId,
        baseHash: request.baseHash,
        agent: true,
      }),
    applyDelete: (request) => review.applyDelete(request.path, { sessionId: request.sessionId, agent: true }),
  });

  return { sessions, agentCommands, forAgent, terminals, ledger, stopAnswering };
}

export function createHeadlessAgent(options: HeadlessAgentOptions) {
  const { projectPath, sessionId } = options;
  let config = options.config;
  const events: AgentEvent[] = [];
  const runs: { done: boolean; error?: string }[] = [];

  const { sessions, agentCommands, terminals, ledger, stopAnswering } = headlessWindow(projectPath);

  const agent = new PellaroAgent(
    {
      onEvent: (event) => events.push(event),
      ...proposalCallbacks(sessionId),
      ...terminals,
      onApplyFileChange: (path, content) => applyAgentFileChange(path, content, { sessionId }),
      onApplyDelete: (path) => applyAgentDelete(path, { sessionId }),
    },
    { ...projectCollaborators(), projectPath, resolveConfig: () => config, probeLocalWindow: false },
  );
  agent.setBackgroundTaskOwner(sessionId);

  const track = (work: Promise<void>): number => {
    const entry: { done: boolean; error?: string } = { done: false };
    runs.push(entry);
    work.then(
      () => (entry.done = true),
      (failure: unknown) => {
        entry.done = true;
        entry.error = errorText(failure);
      },
    );
    return runs.length - 1;
  };

  const runner: ApprovalRunner = {
    execute: async (_session, message) => {
      track(agent.execute(message, undefined, config));
    },
    runCommand: (command, terminalId, runOptions) => terminals.onRunCommand(command, terminalId, runOptions),
    commandStateText: (command, result, runMode) => commandStateText(command, runMode, result),
    applyFileChange: (path, content, session, baseHash) =>
      applyAgentFileChange(path, content, { sessionId: session, baseHash }),
    applyDelete: (path, session) => applyAgentDelete(path, { sessionId: session }),
    sendTerminalInput: (input, terminalId, appendNewline) =>
      terminals.onSendTerminalInput(input, terminalId, appendNewline),
  };

  return {
    events,
    runs,
    setConfig(next: Partial<ResolvedAIConfig>) {
      config = { ...config, ...next };
    },
    /** Starts a turn; answers its index in `runs`. */
    execute: (text: string) => track(agent.execute(text, { metadata: { sessionId, displayMessage: text } }, config)),
    steer: (text: string) => agent.steer(text),
    abort: () => agent.abort({ notify: true }),
    pending: (): PendingApproval[] => approvalQueue.forSession(sessionId),
    approve: (id: string) => approveApproval(id, runner),
    reject: (id: string) => rejectApproval(id, runner),
    memoryTexts: () => agent.getMemory().map((message) => contentText(message.content)),
    terminalState: () => agentCommands.getTerminalState(),
    killCommand: (terminalId?: string) => agentCommands.killCommand(terminalId),
    rollback: (since: number) => ledger.revertSession(projectPath, sessionId, since),
    dispose: async () => {
      agent.abort();
      stopAnswering();
      sessions.closeAll();
    },
  };
}

export type HeadlessAgent = ReturnType<typeof createHeadlessAgent>;
