// The terminal and background-task tools, and what the turn loop and the chat
// view call of them.

export type {
  BackgroundHandoff,
  OperatingMode,
  TerminalCallbacks,
  TerminalProofRequirement,
  TerminalToolHost,
} from "./host";
export { createTerminalTools, StaleRunError, terminalStateText, ALREADY_AWAITING_APPROVAL } from "./terminalTools";
export { commandStateText, confirmsBackgroundHandoff, isInstallLikeCommand } from "./commandState";
export {
  backgroundDeliveryOf,
  backgroundGate,
  checkFinalAnswerBackground,
  claimBackgroundWakeup,
  claimsBackgroundHandoff,
  cleanBackgroundIds,
  deliverFinishedBackgroundTasks,
  needsBackgroundWakeup,
  noteToolRan,
  ownWakeNotice,
  proofRequirementFromWakeNotice,
  refreshBackgroundHandoff,
  registerBackgroundDelivery,
  TERMINAL_INSPECTION_TOOLS,
  type BackgroundGateRefusal,
  type BackgroundWakeup,
  type DeliveryKind,
  type LoopMessage,
} from "./background";
export { bindTerminalCallbacks, type BoundTerminalCallbacks, type TerminalSessionsForAgent } from "./terminalCallbacks";
