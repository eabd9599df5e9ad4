// Edit-apply and diff workers for the agent's edit tools and the change
// review: the shared client bound to the bundled workers.

import ChangeAnalysisWorker from "./changeAnalysis.worker?worker";
import ReplacementWorker from "./replacement.worker?worker";
import ReviewDiffWorker from "./reviewDiff.worker?worker";
import { createEditWorkers } from "./client";

export const editWorkers = createEditWorkers({
  replacement: () => new ReplacementWorker(),
  reviewDiff: () => new ReviewDiffWorker(),
  changeAnalysis: () => new ChangeAnalysisWorker(),
});

export { agentHash, reviewHash } from "./hashes";
export { createEditWorkers, REPLACEMENT_FAILED, ANALYSIS_FAILED, type EditWorkers, type ReviewDiff } from "./client";
export type { ChangeAnalysis, DiffHunk, DiffLine } from "./lineDiff";
