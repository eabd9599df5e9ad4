// What the terminal and background-task tools need of the agent: the chat
// view's terminal callbacks, the operating mode, the project, and the
// background bookkeeping the turn loop keeps on the agent.

import type { AgentCallbacks, AgentEvent } from "../toolTypes";

export type OperatingMode = "ask" | "auto" | "yolo";

/** A background task started and handed off in this turn. */
export interface BackgroundHandoff {
  command: string;
  description: string;
  taskId?: string;
}

/** A task changed state: its real output must be inspected before anything else. */
export interface TerminalProofRequirement {
  terminalId: string;
  taskLabel: string;
}

export type TerminalCallbacks = Pick<
  AgentCallbacks,
  | "onRunCommand"
  | "onProposeCommand"
  | "onWaitCommand"
  | "onKillCommand"
  | "onSendTerminalInput"
  | "onCreateTerminal"
  | "onCloseTerminal"
  | "onGetTerminalCwd"
  | "onGetTerminalState"
>;

export interface TerminalToolHost {
  /** The chat view's callbacks; a missing one means the terminal panel is not attached. */
  callbacks: Partial<TerminalCallbacks>;
  /**
   * Queues input for a running program as an approval (outside "yolo" mode);
   * raises "… already awaiting user approval …" when one is pending. Without
   * it such input is refused, never sent unasked.
   */
  onProposeTerminalInput?: (input: string, terminalId: string, appendNewline: boolean) => void | Promise<void>;
  getOperatingMode(): OperatingMode;
  getProjectPath(): string | null;
  /** The chat session that owns tasks this agent starts. */
  getBackgroundTaskOwnerId(): string | null;
  getBackgroundHandoff(): BackgroundHandoff | null;
  setBackgroundHandoff(handoff: BackgroundHandoff | null): void;
  getTerminalProofRequirement(): TerminalProofRequirement | null;
  setTerminalProofRequirement(requirement: TerminalProofRequirement | null): void;
  markAwaitingApproval(type: "command", label: string): void;
  emit(event: AgentEvent): void;
  /** False once the run that called the handler was aborted or replaced. */
  isRunCurrent(): boolean;
}
