// The optional sign-in screen: an idle card, and a waiting card while the
// browser sign-in runs (create a session, open the browser, poll until the
// user approves). Without a cloud address it says so and offers only to go on
// without an account; nothing is sent anywhere.

import { Check, Loader2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { openExternal } from "../../invoke";
import { prefersReducedMotion } from "./launch";
import { Logo } from "./Logo";
import { dragHandlers } from "../TitleBar";
import { WindowControls } from "../WindowControls";
import {
  cloudAddressIssue,
  cloudConfigured,
  createSignInSession,
  firstName,
  forgetSignIn,
  pollSignInSession,
  signInPageAddress,
  storeCloudSession,
} from "./session";
import type { TransitionSpec } from "./TransitionOverlay";

type RunTransition = (
  spec: TransitionSpec,
  work: (advance: (step: number) => Promise<void>) => Promise<void>,
  hold: boolean,
) => Promise<boolean>;

const WAIT_STEPS = ["Creating a secure session", "Opening your browser", "Waiting for your approval"];
export const POLL_INTERVAL_MS = 2000;
export const POLL_LIMIT = 90;
const MIN_WAITING_MS = 900;

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export function SignInScreen({
  autoStart,
  onEnd,
  runTransition,
  overlayRunning,
}: {
  autoStart: boolean;
  onEnd: () => void;
  runTransition: RunTransition;
  overlayRunning: { current: boolean };
}) {
  const configured = cloudConfigured();
  const [card, setCard] = useState<"idle" | "waiting">("idle");
  const [failed, setFailed] = useState(false);
  const [waitStep, setWaitStep] = useState(0);
  const attempt = useRef(0);
  const pageAddress = useRef<string | null>(null);
  const sessionId = useRef<string | null>(null);
  const started = useRef(false);

  const cancel = useCallback(() => {
    attempt.current += 1;
    if (sessionId.current) forgetSignIn(sessionId.current);
    sessionId.current = null;
    setCard("idle");
    setFailed(false);
  }, []);

  // Leaving the screen stops every attempt at its next check.
  useEffect(
    () => () => {
      attempt.current += 1;
    },
    [],
  );

  const signIn = useCallback(async () => {
    if (!cloudConfigured()) return;
    const mine = ++attempt.current;
    const current = () => attempt.current === mine;
    const began = Date.now();
    const gap = prefersReducedMotion() ? 120 : 480;
    let last = began;
    const stepTo = async (step: number) => {
      const due = last + gap - Date.now();
      if (due > 0) await wait(due);
      last = Date.now();
      if (current()) setWaitStep(step);
    };
    setFailed(false);
    setWaitStep(0);
    setCard("waiting");
    pageAddress.current = null;
    try {
      const id = await createSignInSession();
      if (!current()) return forgetSignIn(id);
      sessionId.current = id;
      pageAddress.current = signInPageAddress(id);
      await stepTo(1);
      if (!current()) return;
      await openExternal(pageAddress.current);
      await stepTo(2);
      for (let poll = 0; poll < POLL_LIMIT; poll += 1) {
        await wait(POLL_INTERVAL_MS);
        if (!current()) return;
        let answer;
        try {
          answer = await pollSignInSession(id);
        } catch {
          continue;
        }
        if (!current()) return;
        if (answer.kind !== "authorized") continue;
        const name = firstName(answer.user);
        const { token, user } = answer;
        await runTransition(
          {
            title: "Signing you in",
            subtitle: "Approved. Setting things up on this computer.",
            steps: ["Approved in your browser", "Connecting to Tovrane Cloud", "Getting your workspace ready"],
            doneTitle: name ? `Welcome, ${name}` : "You’re signed in",
            doneSubtitle: "Your workspace is ready.",
          },
          async (advance) => {
            await advance(1);
            await storeCloudSession(token, user);
            await advance(2);
          },
          true,
        );
        onEnd();
        return;
      }
      forgetSignIn(id);
      throw new Error("The sign-in session expired. Please try again.");
    } catch (failure) {
      if (!current()) return;
      console.error("[First-run sign-in] Could not complete the secure sign-in flow:", failure);
      const left = MIN_WAITING_MS - (Date.now() - began);
      if (left > 0) await wait(left);
      if (!current()) return;
      setCard("idle");
      setFailed(true);
    }
  }, [onEnd, runTransition]);

  useEffect(() => {
    if (autoStart && configured && !started.current) {
      started.current = true;
      void signIn();
    }
  }, [autoStart, configured, signIn]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented || overlayRunning.current) return;
      event.preventDefault();
      if (card === "waiting") cancel();
      else onEnd();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [card, cancel, onEnd, overlayRunning]);

  return (
    <div className="launch-page sign-in" data-testid="sign-in-screen">
      <header className="launch-header" {...dragHandlers}>
        <Logo size={22} />
        <span className="launch-name">Tovrane</span>
        <span className="launch-header-fill" {...dragHandlers} />
        <WindowControls compact />
      </header>
      <main className="launch-body">
        {card === "idle" ? (
          <section className="launch-card" aria-labelledby="sign-in-title">
            <h1 id="sign-in-title">Sign in to Tovrane</h1>
            <p className="launch-muted">An account adds a few things. Everything else works without one.</p>
            <ul className="launch-list">
              <li>Cloud models, no setup</li>
              <li>Your usage, synced across devices</li>
              <li>Role Agents with your team</li>
            </ul>
            {!configured && (
              <p className="launch-note" role="note" data-testid="cloud-not-configured">
                {cloudAddressIssue()}
              </p>
            )}
            {failed && (
              <p className="launch-alert" role="alert">
                Tovrane couldn’t finish signing in. Check your connection and try again.
              </p>
            )}
            <div className="launch-card-actions">
              {configured && (
                <button type="button" className="primary" onClick={() => void signIn()}>
                  {failed ? "Try again" : "Sign in with your browser"}
                </button>
              )}
              <button type="button" className={configured ? "" : "primary"} onClick={onEnd}>
                Use without an account
              </button>
            </div>
          </section>
        ) : (
          <section className="launch-card" aria-labelledby="sign-in-waiting-title" data-testid="sign-in-waiting">
            <h1 id="sign-in-waiting-title">{waitStep < 2 ? "Opening secure sign-in" : "Finish in your browser"}</h1>
            <p className="launch-muted">
              {waitStep < 2
                ? "One moment while Tovrane prepares a private sign-in page."
                : "Approve the sign-in page we opened. Tovrane continues on its own."}
            </p>
            <ol className="launch-steps">
              {WAIT_STEPS.map((label, index) => (
                <li
                  key={label}
                  className={`is-${index < waitStep ? "done" : index === waitStep ? "current" : "later"}`}
                  aria-current={index === waitStep ? "step" : undefined}
                >
                  <span className="launch-step-mark" aria-hidden>
                    {index < waitStep ? <Check size={13} /> : index === waitStep ? <Loader2 size={13} /> : "•"}
                  </span>
                  {label}
                </li>
              ))}
            </ol>
            <div className="launch-card-actions">
              <button
                type="button"
                disabled={waitStep < 2}
                onClick={() => pageAddress.current && void openExternal(pageAddress.current).catch(() => undefined)}
              >
                Open the page again
              </button>
              <button type="button" onClick={cancel}>
                Cancel
              </button>
            </div>
          </section>
        )}
      </main>
      <footer className="launch-footer launch-footnote">
        Your files stay on this computer. You can sign in later from Settings.
      </footer>
    </div>
  );
}
