// How the editor shows an agent's pending change; Preferences sets it without
// loading the review itself.

import { getPersistentSetting } from "../frame/settings";

/** "inline" (the default) or "focused". */
export const DIFF_REVIEW_MODE_KEY = "tovrane-editor-diff-review-mode";
export type DiffReviewMode = "inline" | "focused";
export const diffReviewMode = (): DiffReviewMode =>
  getPersistentSetting(DIFF_REVIEW_MODE_KEY) === "focused" ? "focused" : "inline";
