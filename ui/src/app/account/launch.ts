// What a window's page shows before its main view: the first-run flow, the
// sign-in screen, or nothing. The rules are pure so they can be read as a
// table; the gate component applies them.

import { getPersistentSetting, setPersistentSetting } from "../../frame/settings";
import { SESSION_TOKEN_KEY } from "../../assistant/models/cloudService";

export const ONBOARDING_KEY = "tovrane-onboarding-completed";
export const LAUNCH_AUTH_KEY = "tovrane-launch-auth-completed";

export interface LaunchFacts {
  /** A session token is stored. */
  signedIn: boolean;
  launchAuthCompleted: boolean;
}

/** Whether the back end must be asked; when not, no sign-in screen is offered. */
export const mustAskBackEnd = (facts: LaunchFacts) => !facts.signedIn && !facts.launchAuthCompleted;

/** The back end's answer (null when the call failed), unless a desktop link is being completed. */
export function signInOffered(answer: boolean | null, linkInProgress: boolean): boolean {
  if (linkInProgress) return false;
  return answer === null ? true : answer;
}

export type LaunchScreen = "starting" | "first-run" | "sign-in" | "main";

export function launchScreen(state: {
  decided: boolean;
  onboardingCompleted: boolean;
  offered: boolean;
}): LaunchScreen {
  if (!state.onboardingCompleted) return "first-run";
  if (!state.decided) return "starting";
  return state.offered ? "sign-in" : "main";
}

/** After the first-run flow: whether the sign-in screen follows, and whether it starts by itself. */
export function afterFirstRun(outcome: { declined: boolean; choseSignIn: boolean; signedIn: boolean }): {
  offer: boolean;
  autoStart: boolean;
} {
  if (outcome.declined || outcome.signedIn) return { offer: false, autoStart: false };
  return { offer: true, autoStart: outcome.choseSignIn };
}

export const readLaunchFacts = (): LaunchFacts => ({
  signedIn: hasStoredToken(),
  launchAuthCompleted: getPersistentSetting(LAUNCH_AUTH_KEY) === "true",
});

export const onboardingCompleted = () => getPersistentSetting(ONBOARDING_KEY) === "true";

export const markOnboardingCompleted = () => setPersistentSetting(ONBOARDING_KEY, "true").catch(() => undefined);
export const markLaunchAuthCompleted = () => setPersistentSetting(LAUNCH_AUTH_KEY, "true").catch(() => undefined);

function hasStoredToken(): boolean {
  try {
    return Boolean(window.localStorage.getItem(SESSION_TOKEN_KEY));
  } catch {
    return false;
  }
}

export const prefersReducedMotion = () =>
  typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;

/** The first-run keys: what Escape, Enter and the arrows mean on a step, or null. */
export function firstRunKey(
  key: string,
  step: 1 | 2,
  target: { isButton: boolean },
  overlayRunning: boolean,
): "skip" | "continue" | "sign-in" | "previous" | "next" | null {
  if (overlayRunning) return null;
  if (key === "Escape") return "skip";
  if (step === 1 && key === "ArrowLeft") return "previous";
  if (step === 1 && key === "ArrowRight") return "next";
  if (key === "Enter" && !target.isButton) return step === 1 ? "continue" : "sign-in";
  return null;
}
