// Agent file changes and their review: the window's write and delete
// handlers, the seam agents reach them through, and rolling a chat back.

export * from "./agentSeam";
export * from "./fileChangeReview";
export { keepLineEndings } from "./paths";
export { normaliseWindowPath, resolveUnder } from "../../../base/paths";
export {
  memoryFromMessages,
  rollbackToMessage,
  STEERING_PREFIX,
  type ComposerRefill,
  type RollbackContext,
  type RollbackResult,
} from "./rollback";
export {
  NO_CHANGE_LEDGER,
  provideChangeLedger,
  readProposalBaseHash,
  useAgentOrchestration,
  windowChangeLedger,
  windowFileChanges,
} from "./useAgentOrchestration";
export { changedTurns, turnDiffRows, type ChangedTurn } from "./turnChanges";
export { cardEnabled, LineDiff, TurnFileChanges, type TurnChangeOperations } from "./TurnFileChanges";
