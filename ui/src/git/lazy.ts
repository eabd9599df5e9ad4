// The git panel and the Git-hosting sign-in dialog, loaded on first use.

export { GitPanel } from "./GitPanel";
export { GitHubSignInDialog } from "./signin";
