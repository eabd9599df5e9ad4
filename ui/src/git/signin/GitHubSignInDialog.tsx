// The window's Git-hosting sign-in dialog: opened by the window event
// "tovrane-open-github-sign-in", it shows whether git on this computer has a
// GitHub login, signs out, and signs in with a pasted token or (when a client
// id is configured) the service's device sign-in, handing the login to git's
// credential helper through the back end. Its state and rules live in
// `signInModel.ts`.

import * as Dialog from "@radix-ui/react-dialog";
import { Copy, ExternalLink, KeyRound } from "lucide-react";
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { tokenCreationPage } from "./hosting";
import { createSignInModel, MINIMUM_TOKEN_LENGTH, PAGE_DOORS, type SignInSeams, signInView } from "./signInModel";
import "./signin.css";
import { onWindowEvent } from "../../base/windowEvents";
import { OPEN_GITHUB_SIGN_IN_EVENT } from "./signInEvents";

export type { SignInSeams };

export function GitHubSignInDialog({ transport, wait, doors }: SignInSeams = {}) {
  const model = useMemo(() => createSignInModel({ transport, wait, doors }), [transport, wait, doors]);
  const state = useSyncExternalStore(model.subscribe, model.getState);
  const { open, reason, credential, places, token, consented, busy, device, error, notes } = state;
  const { signedIn, needsConsent, mayStore, browserSection, tokenHeading, helperPlace } = signInView(state);
  const copyText = (text: string) => (doors ?? PAGE_DOORS).copyText(text);
  const openPage = (address: string) => void (doors ?? PAGE_DOORS).openExternal(address).catch(() => undefined);

  useEffect(
    () =>
      onWindowEvent(OPEN_GITHUB_SIGN_IN_EVENT, (detail) =>
        model.open(typeof detail?.reason === "string" ? detail.reason : ""),
      ),
    [model],
  );
  useEffect(() => () => model.dispose(), [model]);

  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && model.close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content className="dialog github-sign-in" aria-describedby={undefined} data-testid="github-sign-in">
          <p className="dialog-caption">Git on this computer</p>
          <Dialog.Title>Sign in to GitHub</Dialog.Title>
          {reason && !signedIn && <p className="sign-in-reason">{reason}</p>}

          <div className="sign-in-state" role="status">
            {credential.phase === "checking" && <span>Checking…</span>}
            {credential.phase === "known" && credential.signedIn && (
              <>
                <span className="sign-in-state-on">
                  Signed in{credential.username ? ` as @${credential.username}` : ""}
                </span>
                <button type="button" onClick={() => void model.signOut()} disabled={busy}>
                  Sign out
                </button>
              </>
            )}
            {credential.phase === "known" && !credential.signedIn && <span>Not signed in on this computer</span>}
            {credential.phase === "failed" && (
              <span className="sign-in-problem">
                Could not check: git did not run
                <span className="sign-in-detail">{credential.error}</span>
              </span>
            )}
          </div>

          {notes.map((note) => (
            <p key={note} className="sign-in-note" role="status">
              {note}
            </p>
          ))}
          {error && (
            <p className="sign-in-error" role="alert">
              {error}
            </p>
          )}

          {needsConsent && (
            <label className="sign-in-consent">
              <input
                type="checkbox"
                checked={consented}
                onChange={(event) => model.setConsented(event.target.checked)}
              />
              <span>
                Git has no credential helper set. Let Tovrane switch on the system credential helper for git (git config
                --global credential.helper) to keep this login.
              </span>
            </label>
          )}

          {browserSection && (
            <section className="sign-in-section" aria-labelledby="sign-in-browser">
              <h3 id="sign-in-browser">{signedIn ? "Switch account" : "Sign in with your browser"}</h3>
              {device.phase === "waiting" ? (
                <div className="sign-in-device">
                  <div className="sign-in-code">
                    <span className="sign-in-code-label">Your code</span>
                    <code data-testid="device-code">{device.userCode}</code>
                    <button
                      type="button"
                      aria-label="Copy code"
                      title="Copy code"
                      onClick={() => copyText(device.userCode)}
                    >
                      <Copy size={14} aria-hidden />
                    </button>
                  </div>
                  <p className="sign-in-waiting">Waiting for GitHub…</p>
                  <div className="sign-in-row">
                    <button type="button" onClick={() => openPage(device.uri)}>
                      <ExternalLink size={14} aria-hidden /> Open GitHub
                    </button>
                    <button type="button" onClick={model.cancelDevice}>
                      Cancel
                    </button>
                  </div>
                </div>
              ) : (
                <button
                  type="button"
                  className="primary"
                  disabled={!mayStore || device.phase === "starting"}
                  onClick={() => void model.startDevice()}
                >
                  Continue with GitHub
                </button>
              )}
            </section>
          )}

          <section className="sign-in-section" aria-labelledby="sign-in-token">
            <h3 id="sign-in-token">{tokenHeading}</h3>
            <button
              type="button"
              disabled={places === null}
              onClick={() => places && openPage(tokenCreationPage(places.web))}
            >
              <KeyRound size={14} aria-hidden /> Create a token on GitHub
            </button>
            <form
              className="sign-in-row"
              onSubmit={(event) => {
                event.preventDefault();
                void model.saveToken();
              }}
            >
              <input
                type="password"
                className="sign-in-token"
                aria-label="Personal access token"
                placeholder="Personal access token (ghp_… or github_pat_…)"
                autoComplete="off"
                spellCheck={false}
                value={token}
                onChange={(event) => model.setToken(event.target.value)}
              />
              <button
                type="submit"
                className="primary"
                disabled={!mayStore || device.phase !== "idle" || token.trim().length < MINIMUM_TOKEN_LENGTH}
              >
                {busy ? "Saving…" : "Save"}
              </button>
            </form>
          </section>

          <p className="sign-in-footnote">
            Tovrane tests the token with GitHub and hands it to git, which keeps it in {helperPlace}. When git has no
            credential helper set, the system helper is switched on, with your consent. Tovrane keeps no copy. This
            works for https remotes; SSH remotes use this computer&apos;s SSH key.
          </p>
          <div className="dialog-actions">
            <Dialog.Close asChild>
              <button type="button">Close</button>
            </Dialog.Close>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
