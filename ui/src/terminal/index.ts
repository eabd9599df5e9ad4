// The terminal's doors for the rest of the page: the agent's terminal
// sessions and what its tools read of a command's output. The region itself
// loads on first use through lazy.ts.

export { terminalSessionsForAgent, useTerminalSessions, type AgentTerminalOperations } from "./useTerminalSessions";
export { showsDevServerReady } from "./agentCommandText";
export type * from "./agentTypes";
