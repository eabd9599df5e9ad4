// Preferences' "Tovrane Profile": the signed-in account with its connection
// state, sign out, and signing in from here through the browser. Without a
// cloud address it says so and sends nothing.

import { useCallback, useEffect, useRef, useState } from "react";
import { openExternal } from "../../invoke";
import { ChoiceDialog } from "../../components/ConfirmDialog";
import { getSessionToken } from "../../assistant/models/cloudService";
import { getPersistentSetting } from "../../frame/settings";
import { onWindowEvent } from "../../base/windowEvents";
import {
  checkCloudConnection,
  cloudAddressIssue,
  cloudConfigured,
  type CloudUser,
  createSignInSession,
  forgetSignIn,
  pollSignInSession,
  readStoredUser,
  signInPageAddress,
  signOut,
  storeCloudSession,
} from "./session";

export const AVATAR_KEY = "tovrane-local-profile-avatar";
const POLL_MS = 2000;
const POLL_FOR_MS = 180_000;

type Status = "connected" | "connecting" | "auth-expired" | "unreachable";

export function displayName(user: CloudUser | null): string {
  const name = typeof user?.name === "string" ? user.name.trim() : "";
  if (name) return name;
  const email = typeof user?.email === "string" ? user.email : "";
  return email.includes("@") ? email.split("@")[0]! : "Developer";
}

export function initials(name: string): string {
  const letters = name
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((word) => word[0]!.toUpperCase())
    .join("");
  return letters || "T";
}

const STATUS_TEXT: Record<Status, string> = {
  connected: "Connected to Tovrane Cloud",
  connecting: "Connecting…",
  "auth-expired": "Sign-in expired",
  unreachable: "Not connected right now",
};

export function ProfileSection() {
  const [user, setUser] = useState<CloudUser | null>(() => (getSessionToken() ? readStoredUser() : null));
  const [signedIn, setSignedIn] = useState(() => Boolean(getSessionToken()));
  const [status, setStatus] = useState<Status>(() => (cloudConfigured() ? "connecting" : "unreachable"));
  const [waiting, setWaiting] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const polling = useRef(0);
  const configured = cloudConfigured();

  const check = useCallback((attempts: number) => {
    const token = getSessionToken();
    if (!token) return;
    setStatus("connecting");
    void checkCloudConnection(token, attempts).then(setStatus);
  }, []);

  useEffect(() => {
    const token = getSessionToken();
    if (token && cloudConfigured()) void checkCloudConnection(token, 1).then(setStatus);
    const stops = [
      onWindowEvent("tovrane-auth-session-changed", (detail) => {
        setSignedIn(detail.authenticated);
        setUser(detail.authenticated ? detail.user : null);
      }),
      onWindowEvent("tovrane-auth-expired", () => {
        setSignedIn(false);
        setUser(null);
        setNotice("Your Tovrane Cloud session expired. Sign in again to continue.");
      }),
    ];
    return () => {
      polling.current += 1;
      stops.forEach((stop) => stop());
    };
  }, []);

  const signIn = async () => {
    const mine = ++polling.current;
    setNotice(null);
    let sessionId: string;
    try {
      sessionId = await createSignInSession();
      await openExternal(signInPageAddress(sessionId));
    } catch (failure) {
      console.error("[Profile sign-in] Could not start the secure sign-in flow:", failure);
      setNotice("Tovrane couldn’t complete sign-in. Check your connection and try again.");
      return;
    }
    setWaiting(true);
    const until = Date.now() + POLL_FOR_MS;
    while (polling.current === mine && Date.now() < until) {
      await new Promise((resolve) => setTimeout(resolve, POLL_MS));
      if (polling.current !== mine) return;
      if (getSessionToken()) {
        // Signed in meanwhile (a desktop sign-in link, another window).
        forgetSignIn(sessionId);
        setWaiting(false);
        return;
      }
      let answer;
      try {
        answer = await pollSignInSession(sessionId);
      } catch {
        continue; // network errors: ask again
      }
      if (polling.current !== mine) return;
      if (answer.kind === "refused") {
        forgetSignIn(sessionId);
        setWaiting(false);
        setNotice("Session expired. Please try again.");
        return;
      }
      if (answer.kind === "authorized") {
        setWaiting(false);
        setStatus("connecting");
        const state = await storeCloudSession(answer.token, answer.user);
        setStatus(state);
        return;
      }
    }
    forgetSignIn(sessionId);
    if (polling.current === mine) setWaiting(false);
  };

  const name = displayName(user);
  const avatar = getPersistentSetting(AVATAR_KEY);

  return (
    <section aria-labelledby="profile-heading" data-testid="profile-section">
      <h2 id="profile-heading">Tovrane Profile</h2>
      {signedIn ? (
        <>
          <div className="profile-card">
            {avatar ? (
              <img className="profile-avatar" src={avatar} alt="" />
            ) : (
              <span className="profile-avatar" aria-hidden>
                {initials(name)}
              </span>
            )}
            <div>
              <strong className="profile-name">{name}</strong>
              {typeof user?.email === "string" && <span className="section-text">{user.email}</span>}
              <span className={`profile-status is-${status}`} data-testid="profile-status">
                {STATUS_TEXT[status]}
              </span>
            </div>
          </div>
          {!configured && <p className="section-text">{cloudAddressIssue()}</p>}
          {configured && (status === "auth-expired" || status === "unreachable") && (
            <p className="section-text profile-note">
              {status === "auth-expired"
                ? "Your sign-in has expired. Try again, or sign out and sign in again."
                : "Tovrane Cloud cannot be reached right now."}{" "}
              <button type="button" onClick={() => check(3)}>
                Try again
              </button>
            </p>
          )}
          <button type="button" onClick={() => setConfirming(true)}>
            Sign out
          </button>
          <p className="section-text">Your local models and chats stay on this computer.</p>
          <ChoiceDialog
            open={confirming}
            title="Log out of Tovrane?"
            subtitle={`You will be signed out of ${typeof user?.email === "string" ? user.email : name} on this computer.`}
            choices={[
              { label: "Cancel", value: false },
              { label: "Log out", value: true, primary: true },
            ]}
            dismissValue={false}
            focusPrimary
            onAnswer={(logOut) => {
              setConfirming(false);
              if (logOut) signOut();
            }}
          />
        </>
      ) : (
        <>
          <p className="profile-signed-out">You&apos;re not signed in</p>
          <p className="section-text">An account adds:</p>
          <ul className="profile-offers">
            <li>Use Tovrane Cloud models</li>
            <li>Your usage, synced across devices</li>
            <li>Role Agents with your team</li>
          </ul>
          {notice && (
            <p className="section-text profile-note" role="alert">
              {notice}
            </p>
          )}
          {configured ? (
            <button type="button" className="primary" disabled={waiting} onClick={() => void signIn()}>
              {waiting ? "Finish signing in in your browser…" : "Sign in to Tovrane"}
            </button>
          ) : (
            <p className="section-text" data-testid="cloud-not-configured">
              {cloudAddressIssue()}
            </p>
          )}
        </>
      )}
    </section>
  );
}
