// How the editor shows an agent's pending change: a field of the editor's
// appearance, which Preferences sets without loading the review itself.

import { editorAppearance, type DiffReviewMode } from "./editorAppearance";

export type { DiffReviewMode };
export const diffReviewMode = (): DiffReviewMode => editorAppearance().diffReviewMode;
