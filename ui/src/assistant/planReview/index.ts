// The review view of one saved plan.

export { PlanReviewView, type PlanReviewViewProps } from "./PlanReviewView";
export { type PlanChatMessage, proceedMessage, reviewMessage, statusLabel, titleFromPath } from "./reviewText";
