// The terminal half of the agent's callbacks, bound to the window's terminal
// sessions (the `useTerminalSessions` view) for the chat view.

import type { AgentTerminalOperations } from "../../../terminal";
import type { TerminalCallbacks } from "./host";

export interface TerminalSessionsForAgent extends AgentTerminalOperations {
  createTerminal: (
    name?: string,
    folder?: string,
    options?: { agentManaged?: boolean },
  ) => Promise<{ id: string; name: string; cwd: string }>;
  closeTerminal: (id: string) => Promise<void>;
}

export type BoundTerminalCallbacks = Omit<TerminalCallbacks, "onProposeCommand">;

/**
 * Every callback raises the chat view's "not connected" text while no terminal sessions are attached.
 * `show` runs first for each operation that acts on a terminal, so the user sees what the agent does there.
 */
export function bindTerminalCallbacks(
  sessions: TerminalSessionsForAgent | null | undefined,
  show?: () => void,
): BoundTerminalCallbacks {
  const need = (message: string): TerminalSessionsForAgent => {
    show?.();
    if (!sessions) throw new Error(message);
    return sessions;
  };
  return {
    onRunCommand: async (command, terminalId, options) =>
      need("No terminal runner is connected.").runCommand(command, terminalId, options),
    onWaitCommand: async (terminalId, waitSeconds) =>
      need("No terminal wait handler is connected.").waitCommand(terminalId, waitSeconds),
    onKillCommand: async (terminalId) => need("No terminal kill handler is connected.").killCommand(terminalId),
    onSendTerminalInput: async (input, terminalId, appendNewline) =>
      need("No terminal input handler is connected.").sendTerminalInput(input, terminalId, appendNewline),
    onCreateTerminal: async (name, cwd) => {
      // Terminals the agent opens take its commands.
      const created = await need("No terminal creation handler is connected.").createTerminal(name, cwd, {
        agentManaged: true,
      });
      return { id: created.id, name: created.name, cwd: created.cwd };
    },
    onCloseTerminal: async (terminalId) => need("No terminal close handler is connected.").closeTerminal(terminalId),
    onGetTerminalCwd: async () => (sessions ? sessions.syncActiveTerminalCwd() : ""),
    onGetTerminalState: () =>
      sessions
        ? sessions.getTerminalState()
        : { cwd: "", isRunning: false, terminals: [], backgroundTasks: [], activeTerminalId: null },
  };
}
