// Turn recovery: the continuation rule, retry and continue planning, the
// recovery instructions and the outcome notifications.

export { continuationAgentText } from "./continuation";
export { CONTINUE_AFTER_CANCELLATION, CONTINUE_AFTER_UNFINISHED_TURN, REPAIR_AFTER_INTERRUPTION } from "./instructions";
export {
  isRealUserMessage,
  planContinue,
  planRetry,
  retryAgentText,
  retryNoteEntry,
  taskRequestAt,
  workSummary,
  type RetryPlan,
} from "./retryPlan";
export { createOutcomeNotifier, type OutcomeNotification, type OutcomeNotifier } from "./outcomeNotifier";
export type { RetrySource } from "../../sessions/turnFailures";
