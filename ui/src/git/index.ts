// The git subsystem's doors: the client of one working folder and the
// sign-in dialog's opener event (the panel and the dialog load through lazy.ts).

export { GitService } from "./GitService";
export type * from "./GitService";
export { parseLeftRight, parseStatusRecords } from "./gitParsers";
export { classifyPushFailure } from "./pushFailure";
export { WORKTREE_CHANGED_EVENT } from "./worktreeChange";
export { OPEN_GITHUB_SIGN_IN_EVENT } from "./signin/signInEvents";
