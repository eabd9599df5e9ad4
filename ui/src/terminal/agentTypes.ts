// What the terminal panel answers the agent: command results, background
// tasks and the terminals' state, as the agent's terminal tools read them.

export type RunMode = "foreground" | "background";

/** What the terminal panel answers for a command operation; fields may be missing. */
export interface TerminalCommandResult {
  output?: string;
  exitCode?: number | "RUNNING" | null;
  started?: boolean;
  status?: string;
  reason?: string;
  terminalId?: string;
  backgroundTaskId?: string;
  cwd?: string;
  name?: string;
  latestOutput?: string;
  unreadOutput?: string;
}

export interface BackgroundTaskRecord {
  id: string;
  command: string;
  description: string;
  ownerSessionId?: string | null;
  terminalId: string;
  terminalName?: string;
  cwd?: string;
  status: "running" | "finished" | "failed" | "killed";
  startConfirmed: boolean;
  startedAt: number;
  finishedAt?: number | null;
  exitCode: number | "RUNNING" | null;
  lastOutput: string;
  handedOff?: boolean;
  completionDeliveredInline?: boolean;
}

export interface AgentTerminalInfo {
  id: string;
  name: string;
  cwd: string;
  isActive: boolean;
  isRunning: boolean;
  commandStarted?: boolean;
  command?: string;
  lastCommand?: string;
  latestOutput?: string;
  unreadOutput?: string;
  agentManaged?: boolean;
}

export interface TerminalState {
  cwd: string;
  isRunning: boolean;
  command?: string;
  terminalId?: string;
  latestOutput?: string;
  unreadOutput?: string;
  exitCode?: number | "RUNNING" | null;
  activeTerminalId?: string | null;
  terminals: AgentTerminalInfo[];
  backgroundTasks: BackgroundTaskRecord[];
}
