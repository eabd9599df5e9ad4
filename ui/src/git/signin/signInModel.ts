// The sign-in dialog's state and actions: git's credential state as the back
// end reads it, the pasted token, the device sign-in run, and the one store
// at a time. The hosting service and git's side are passed in as doors, so
// it runs in tests without a page.
//
// Rules:
// - Git's global credential helper is switched on only when the user ticks
//   the consent box: without a helper (or with the state unknown) nothing can
//   be stored until then.
// - A sign-in is reported only once the back end answered the store, which it
//   does after git gave the credential back.
// - No text shown or sent (errors, notes, notifications) carries the token.

import { createEmitter } from "../../base/store";
import { errorText } from "../../base/errorText";
import { dispatchWindowEvent } from "../../base/windowEvents";
import { postNotification, type NotificationPost } from "../../frame/notifications";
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
  type HostingPlaces,
  hostingPlaces,
  hostingTransport,
  type HostingTransport,
  lacksRepoScope,
  pollForToken,
  requestDeviceCode,
  type TokenCheck,
  waitUnlessCancelled,
  withoutToken,
} from "./hosting";

export const MINIMUM_TOKEN_LENGTH = 20;

export type CredentialState =
  | { phase: "checking" }
  | { phase: "known"; signedIn: boolean; username?: string; helper?: string }
  | { phase: "failed"; error: string };

export type DeviceState =
  { phase: "idle" } | { phase: "starting" } | { phase: "waiting"; userCode: string; uri: string };

export interface SignInState {
  open: boolean;
  /** Why the dialog was opened; shown while git has no login. */
  reason: string;
  credential: CredentialState;
  /** null when the configured hosting address was refused. */
  places: HostingPlaces | null;
  token: string;
  consented: boolean;
  busy: boolean;
  device: DeviceState;
  error: string | null;
  notes: string[];
}

/** What the dialog reaches beyond itself; tests give their own. */
export interface SignInDoors {
  credentialStatus(): Promise<GitHubCredentialStatus>;
  storeCredential(login: string, token: string): Promise<unknown>;
  forgetCredential(): Promise<unknown>;
  openExternal(address: string): Promise<unknown>;
  copyText(text: string): void;
  notify(notification: NotificationPost): void;
  /** Tells the window that git has a login now. */
  signedIn(login: string): void;
}

export interface SignInSeams {
  transport?: HostingTransport;
  wait?: (milliseconds: number, signal: AbortSignal) => Promise<boolean>;
  doors?: SignInDoors;
}

export const PAGE_DOORS: SignInDoors = {
  credentialStatus: () => githubGitCredentialStatus(),
  storeCredential: (login, token) => githubGitStoreCredential(login, token),
  forgetCredential: () => githubGitForgetCredential(),
  openExternal: (address) => openExternal(address),
  copyText: (text) => void navigator.clipboard?.writeText(text).catch(() => undefined),
  notify: postNotification,
  signedIn: (login) => dispatchWindowEvent("tovrane-github-signed-in", { login }),
};

function knownState(status: GitHubCredentialStatus): CredentialState {
  return {
    phase: "known",
    signedIn: status.signed_in,
    username: status.username ?? undefined,
    helper: status.helper ?? undefined,
  };
}

/** What the dialog shows that follows from the state. */
export function signInView(state: SignInState) {
  const { credential, places } = state;
  const signedIn = credential.phase === "known" && credential.signedIn;
  const needsConsent = credential.phase === "failed" || (credential.phase === "known" && !credential.helper);
  const browserSection = places !== null && places.clientId !== "";
  return {
    signedIn,
    needsConsent,
    mayStore: credential.phase !== "checking" && (!needsConsent || state.consented) && !state.busy && places !== null,
    browserSection,
    tokenHeading: signedIn ? "Use a different token" : browserSection ? "Or use a token" : "Sign in with a token",
    helperPlace:
      credential.phase === "known" && credential.helper
        ? credentialHelperPlace(credential.helper).place
        : "its credential helper",
  };
}

export function createSignInModel({
  transport = hostingTransport,
  wait = waitUnlessCancelled,
  doors = PAGE_DOORS,
}: SignInSeams = {}) {
  let state: SignInState = {
    open: false,
    reason: "",
    credential: { phase: "checking" },
    places: null,
    token: "",
    consented: false,
    busy: false,
    device: { phase: "idle" },
    error: null,
    notes: [],
  };
  const changes = createEmitter();
  const set = (patch: Partial<SignInState>) => {
    state = { ...state, ...patch };
    changes.emit();
  };
  let readGeneration = 0;
  let deviceRun: AbortController | null = null;

  async function readState(): Promise<CredentialState> {
    const generation = ++readGeneration;
    set({ credential: { phase: "checking" } });
    let next: CredentialState;
    try {
      next = knownState(await doors.credentialStatus());
    } catch (failure) {
      next = { phase: "failed", error: errorText(failure) };
    }
    if (generation === readGeneration) set({ credential: next });
    return next;
  }

  function cancelDevice(): void {
    deviceRun?.abort();
    deviceRun = null;
    set({ device: { phase: "idle" } });
  }

  /** Stores a checked token; rejects with a text fit to show. */
  async function store(check: TokenCheck, secret: string): Promise<void> {
    try {
      await doors.storeCredential(check.login, secret);
    } catch (failure) {
      throw new Error(withoutToken(errorText(failure), secret));
    }
    doors.signedIn(check.login);
    const after = await readState();
    const { place, plainText } = credentialHelperPlace(after.phase === "known" ? after.helper : undefined);
    doors.notify({
      kind: "success",
      title: `Signed in to GitHub as @${check.login}`,
      body: `Git on this computer can push and pull now. Saved in ${place}.`,
      nativePolicy: "unattended",
    });
    const kept: string[] = [];
    if (lacksRepoScope(check.scopes)) {
      kept.push(
        'This token has no "repo" scope, so pushes to private repositories will fail. Create one with "repo" ticked.',
      );
    }
    if (plainText) kept.push(`Saved in ${place}, which is not encrypted.`);
    set(kept.length > 0 ? { token: "", notes: kept } : { token: "", open: false });
  }

  return {
    getState: () => state,
    subscribe: changes.subscribe,
    cancelDevice,

    /** Opens afresh with the reason, the hosting places and git's state read again. */
    open(reason: string): void {
      cancelDevice();
      let places: HostingPlaces | null = null;
      let error: string | null = null;
      try {
        places = hostingPlaces();
      } catch (failure) {
        error = errorText(failure);
      }
      set({ reason, token: "", consented: false, error, notes: [], places, open: true });
      void readState();
    },

    close(): void {
      cancelDevice();
      set({ open: false });
    },

    setToken(token: string): void {
      set({ token });
    },

    setConsented(consented: boolean): void {
      set({ consented });
    },

    async saveToken(): Promise<void> {
      const { places, token } = state;
      if (!signInView(state).mayStore || places === null || token.trim().length < MINIMUM_TOKEN_LENGTH) return;
      const secret = token.trim();
      set({ busy: true, error: null, notes: [] });
      try {
        await store(await checkToken(secret, places.api, transport), secret);
      } catch (failure) {
        set({ error: withoutToken(errorText(failure), secret) });
      } finally {
        set({ busy: false });
      }
    },

    async startDevice(): Promise<void> {
      const hosting = state.places;
      if (!signInView(state).mayStore || hosting === null || !hosting.clientId) return;
      const run = new AbortController();
      deviceRun?.abort();
      deviceRun = run;
      set({ error: null, notes: [], device: { phase: "starting" } });
      let secret = "";
      try {
        const code = await requestDeviceCode(hosting, transport);
        if (run.signal.aborted) return;
        set({ device: { phase: "waiting", userCode: code.userCode, uri: code.verificationUri } });
        doors.copyText(code.userCode);
        doors.openExternal(code.verificationUri).catch(() => undefined);
        secret = await pollForToken(hosting, code, run.signal, { transport, wait });
        set({ busy: true });
        await store(await checkToken(secret, hosting.api, transport), secret);
      } catch (failure) {
        const text = errorText(failure);
        if (text !== CANCELLED && !run.signal.aborted) set({ error: withoutToken(text, secret) });
      } finally {
        set({ busy: false });
        if (deviceRun === run) {
          deviceRun = null;
          set({ device: { phase: "idle" } });
        }
      }
    },

    async signOut(): Promise<void> {
      set({ error: null, notes: [], busy: true });
      try {
        await doors.forgetCredential();
        await readState();
        set({ notes: ["Git on this computer no longer has a GitHub login saved."] });
      } catch (failure) {
        set({ error: errorText(failure) });
      } finally {
        set({ busy: false });
      }
    },

    /** Stops a device sign-in still waiting (the dialog goes away). */
    dispose(): void {
      deviceRun?.abort();
    },
  };
}

export type SignInModel = ReturnType<typeof createSignInModel>;
