// Saved plans (with review comments) and drafts, and the texts for the agent's plan and draft tools.

export { createPlanStore, PLAN_UPDATED_EVENT } from "./planStore";
export type { PlanChanges, PlanCommentInput, PlanInput, PlanStore, PlanWithContent } from "./planStore";
export { createDraftStore } from "./draftStore";
export type { DraftChanges, DraftInput, DraftStore, DraftWithContent } from "./draftStore";
export { blankPlanTemplate, PLAN_STATUSES } from "./documents";
export type { PlanComment, PlanCommentStatus, PlanStatus, ProjectDraft, ProjectPlan } from "./documents";
export {
  DRAFT_NOT_FOUND_TEXT,
  draftListText,
  draftText,
  PLAN_NOT_FOUND_TEXT,
  planListResult,
  planListText,
  planText,
  planToolResult,
} from "./observations";
export type { PlanToolResult } from "./observations";
