// The Git-hosting sign-in: the dialog (mounted once per window by the frame),
// its opener and events, and the helper-place wording.

export { GitHubSignInDialog } from "./GitHubSignInDialog";
export { GITHUB_SIGNED_IN_EVENT, OPEN_GITHUB_SIGN_IN_EVENT, openGitHubSignIn } from "./signInEvents";
export { credentialHelperPlace, type HelperPlace } from "./helperPlace";
