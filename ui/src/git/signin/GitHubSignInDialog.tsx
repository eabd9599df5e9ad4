// The window's Git-hosting sign-in dialog: opened by the window event
// "tovrane-open-github-sign-in", it shows whether git on this computer has a
// GitHub login, signs out, and signs in with a pasted token or (when a client
// id is configured) the service's device sign-in, handing the login to git's
// credential helper through the back end.
//
// Rules:
// - Git's global credential helper is switched on only when the user ticks
//   the consent box: without a helper (or with the state unknown) nothing can
//   be stored until then.
// - A sign-in is reported only once the back end answered the store, which it
//   does after git gave the credential back.
// - No text shown or sent (errors, notes, notifications) carries the token.

import * as Dialog from "@radix-ui/react-dialog";
import { Copy, ExternalLink, KeyRound } from "lucide-react";
import { type FormEvent, useCallback, useEffect, useRef, useState } from "react";
import { postNotification } from "../../frame/notifications";
import { errorText } from "../../base/errorText";
import {
  type GitHubCredentialStatus,
  githubGitCredentialStatus,
  githubGitForgetCredential,
  githubGitStoreCredential,
  openExternal,
} from "../../invoke";
import { credentialHelperPlace } from "./helperPlace";
import {
  CANCELLED,
  checkToken,
  credentialHost,
  type HostingPlaces,
  hostingPlaces,
  hostingTransport,
  type HostingTransport,
  lacksRepoScope,
  pollForToken,
  requestDeviceCode,
  type TokenCheck,
  tokenCreationPage,
  waitUnlessCancelled,
  withoutToken,
} from "./hosting";
import "./signin.css";
import { dispatchWindowEvent, onWindowEvent } from "../../base/windowEvents";

declare module "../../base/windowEvents" {
  interface WindowEvents {
    "tovrane-open-github-sign-in": { reason?: string } | undefined;
    "tovrane-github-signed-in": { login: string };
  }
}

export const OPEN_GITHUB_SIGN_IN_EVENT = "tovrane-open-github-sign-in";
export const GITHUB_SIGNED_IN_EVENT = "tovrane-github-signed-in";
const MINIMUM_TOKEN_LENGTH = 20;

/** Opens this window's sign-in dialog; the reason shows while git has no login. */
export function openGitHubSignIn(reason?: string) {
  dispatchWindowEvent(OPEN_GITHUB_SIGN_IN_EVENT, { reason });
}

type CredentialState =
  | { phase: "checking" }
  | { phase: "known"; signedIn: boolean; username?: string; helper?: string }
  | { phase: "failed"; error: string };

type DeviceState = { phase: "idle" } | { phase: "starting" } | { phase: "waiting"; userCode: string; uri: string };

export interface SignInSeams {
  transport?: HostingTransport;
  wait?: (milliseconds: number, signal: AbortSignal) => Promise<boolean>;
}

function knownState(status: GitHubCredentialStatus): CredentialState {
  return {
    phase: "known",
    signedIn: status.signed_in,
    username: status.username ?? undefined,
    helper: status.helper ?? undefined,
  };
}

function copyText(text: string) {
  void navigator.clipboard?.writeText(text).catch(() => undefined);
}

export function GitHubSignInDialog({ transport = hostingTransport, wait = waitUnlessCancelled }: SignInSeams = {}) {
  const [open, setOpen] = useState(false);
  const [reason, setReason] = useState("");
  const [credential, setCredential] = useState<CredentialState>({ phase: "checking" });
  const [places, setPlaces] = useState<HostingPlaces | null>(null);
  const [token, setToken] = useState("");
  const [consented, setConsented] = useState(false);
  const [busy, setBusy] = useState(false);
  const [device, setDevice] = useState<DeviceState>({ phase: "idle" });
  const [error, setError] = useState<string | null>(null);
  const [notes, setNotes] = useState<string[]>([]);
  const readGeneration = useRef(0);
  const deviceRun = useRef<AbortController | null>(null);

  const readState = useCallback(async (): Promise<CredentialState> => {
    const generation = ++readGeneration.current;
    setCredential({ phase: "checking" });
    let next: CredentialState;
    try {
      next = knownState(await githubGitCredentialStatus(credentialHost()));
    } catch (failure) {
      next = { phase: "failed", error: errorText(failure) };
    }
    if (generation === readGeneration.current) setCredential(next);
    return next;
  }, []);

  const cancelDevice = useCallback(() => {
    deviceRun.current?.abort();
    deviceRun.current = null;
    setDevice({ phase: "idle" });
  }, []);

  useEffect(() => {
    return onWindowEvent(OPEN_GITHUB_SIGN_IN_EVENT, (detail) => {
      cancelDevice();
      setReason(typeof detail?.reason === "string" ? detail.reason : "");
      setToken("");
      setConsented(false);
      setError(null);
      setNotes([]);
      try {
        setPlaces(hostingPlaces());
      } catch (failure) {
        setPlaces(null);
        setError(errorText(failure));
      }
      setOpen(true);
      void readState();
    });
  }, [cancelDevice, readState]);

  useEffect(() => () => deviceRun.current?.abort(), []);

  const onOpenChange = (next: boolean) => {
    if (next) return;
    cancelDevice();
    setOpen(false);
  };

  const signedIn = credential.phase === "known" && credential.signedIn;
  const needsConsent = credential.phase === "failed" || (credential.phase === "known" && !credential.helper);
  const mayStore = credential.phase !== "checking" && (!needsConsent || consented) && !busy && places !== null;

  /** Stores a checked token; rejects with a text fit to show. */
  async function store(check: TokenCheck, secret: string) {
    try {
      await githubGitStoreCredential(check.login, secret, credentialHost());
    } catch (failure) {
      throw new Error(withoutToken(errorText(failure), secret));
    }
    dispatchWindowEvent(GITHUB_SIGNED_IN_EVENT, { login: check.login });
    const after = await readState();
    const { place, plainText } = credentialHelperPlace(after.phase === "known" ? after.helper : undefined);
    postNotification({
      kind: "success",
      title: `Signed in to GitHub as @${check.login}`,
      body: `Git on this computer can push and pull now. Saved in ${place}.`,
      nativePolicy: "unattended",
    });
    setToken("");
    const kept: string[] = [];
    if (lacksRepoScope(check.scopes)) {
      kept.push(
        'This token has no "repo" scope, so pushes to private repositories will fail. Create one with "repo" ticked.',
      );
    }
    if (plainText) kept.push(`Saved in ${place}, which is not encrypted.`);
    if (kept.length > 0) setNotes(kept);
    else setOpen(false);
  }

  async function saveToken(event: FormEvent) {
    event.preventDefault();
    if (!mayStore || places === null || token.trim().length < MINIMUM_TOKEN_LENGTH) return;
    const api = places.api;
    const secret = token.trim();
    setBusy(true);
    setError(null);
    setNotes([]);
    try {
      await store(await checkToken(secret, api, transport), secret);
    } catch (failure) {
      setError(withoutToken(errorText(failure), secret));
    } finally {
      setBusy(false);
    }
  }

  async function startDevice() {
    if (!mayStore || places === null || !places.clientId) return;
    const hosting = places;
    const run = new AbortController();
    deviceRun.current?.abort();
    deviceRun.current = run;
    setError(null);
    setNotes([]);
    setDevice({ phase: "starting" });
    let secret = "";
    try {
      const code = await requestDeviceCode(hosting, transport);
      if (run.signal.aborted) return;
      setDevice({ phase: "waiting", userCode: code.userCode, uri: code.verificationUri });
      copyText(code.userCode);
      openExternal(code.verificationUri).catch(() => undefined);
      secret = await pollForToken(hosting, code, run.signal, { transport, wait });
      setBusy(true);
      await store(await checkToken(secret, hosting.api, transport), secret);
    } catch (failure) {
      const text = errorText(failure);
      if (text !== CANCELLED && !run.signal.aborted) setError(withoutToken(text, secret));
    } finally {
      setBusy(false);
      if (deviceRun.current === run) {
        deviceRun.current = null;
        setDevice({ phase: "idle" });
      }
    }
  }

  async function signOut() {
    setError(null);
    setNotes([]);
    setBusy(true);
    try {
      await githubGitForgetCredential(credentialHost());
      await readState();
      setNotes(["Git on this computer no longer has a GitHub login saved."]);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  }

  const browserSection = places !== null && places.clientId !== "";
  const tokenHeading = signedIn ? "Use a different token" : browserSection ? "Or use a token" : "Sign in with a token";
  const helperPlace =
    credential.phase === "known" && credential.helper
      ? credentialHelperPlace(credential.helper).place
      : "its credential helper";

  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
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
                <button type="button" onClick={() => void signOut()} disabled={busy}>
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
              <input type="checkbox" checked={consented} onChange={(event) => setConsented(event.target.checked)} />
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
                    <button type="button" onClick={() => openExternal(device.uri).catch(() => undefined)}>
                      <ExternalLink size={14} aria-hidden /> Open GitHub
                    </button>
                    <button type="button" onClick={cancelDevice}>
                      Cancel
                    </button>
                  </div>
                </div>
              ) : (
                <button
                  type="button"
                  className="primary"
                  disabled={!mayStore || device.phase === "starting"}
                  onClick={() => void startDevice()}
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
              onClick={() => places && openExternal(tokenCreationPage(places.web)).catch(() => undefined)}
            >
              <KeyRound size={14} aria-hidden /> Create a token on GitHub
            </button>
            <form className="sign-in-row" onSubmit={(event) => void saveToken(event)}>
              <input
                type="password"
                className="sign-in-token"
                aria-label="Personal access token"
                placeholder="Personal access token (ghp_… or github_pat_…)"
                autoComplete="off"
                spellCheck={false}
                value={token}
                onChange={(event) => setToken(event.target.value)}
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
