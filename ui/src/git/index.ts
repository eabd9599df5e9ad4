// The git subsystem's doors: the client of one working folder and the panel.

export { GitService } from "./GitService";
export type * from "./GitService";
export { parseLeftRight, parseStatusRecords } from "./gitParsers";
export { classifyPushFailure } from "./pushFailure";
export { WORKTREE_CHANGED_EVENT } from "./worktreeChange";
export { GitHubSignInDialog } from "./signin";
