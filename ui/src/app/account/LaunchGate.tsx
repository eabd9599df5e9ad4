// Everything a window's page shows before its main view: the placeholder while
// the launch decision is pending, the first-run flow, the sign-in screen, the
// desktop sign-in link, and the curtain laid over the window when a launch
// step ends or the window's project changes.

import { lazy, type ReactNode, Suspense, useCallback, useEffect, useRef, useState } from "react";
import { onDeepLink, shouldShowLaunchAuth, takePendingDesktopAuthUrl } from "../../invoke";
import { setMode } from "../../frame/layoutStore";
import { useWindowProject } from "../../frame/project";
import { onWindowEvent } from "../../base/windowEvents";
import type { FirstRunOutcome } from "./FirstRun";
import {
  afterFirstRun,
  launchScreen,
  markLaunchAuthCompleted,
  mustAskBackEnd,
  onboardingCompleted,
  prefersReducedMotion,
  readLaunchFacts,
  signInOffered,
} from "./launch";
import { Logo } from "./Logo";
import { dragHandlers } from "../TitleBar";
import {
  cloudConfigured,
  completeDesktopSignInLink,
  ForeignSignInLink,
  isSignedIn,
  refreshCloudModels,
} from "./session";
import { useTransitionOverlay } from "./TransitionOverlay";
import "./account.css";

const CURTAIN_MS = 640;

// Most launches show neither screen: their modules load only when one is shown.
const FirstRun = lazy(() => import("./FirstRun").then((module) => ({ default: module.FirstRun })));
const SignInScreen = lazy(() => import("./SignInScreen").then((module) => ({ default: module.SignInScreen })));

export function LaunchGate({ children }: { children: ReactNode }) {
  const [decided, setDecided] = useState(() => !mustAskBackEnd(readLaunchFacts()));
  const [offered, setOffered] = useState(false);
  const [autoStart, setAutoStart] = useState(false);
  const [onboarded, setOnboarded] = useState(onboardingCompleted);
  const [curtain, setCurtain] = useState(0);
  const settled = useRef(false);
  const linkInProgress = useRef(false);
  const { overlay, running, run, release } = useTransitionOverlay();

  const showCurtain = useCallback(() => {
    if (!prefersReducedMotion()) setCurtain((count) => count + 1);
  }, []);

  const settle = useCallback((offer: boolean) => {
    settled.current = true;
    setOffered(offer);
    setDecided(true);
  }, []);

  // The launch decision, once per page.
  useEffect(() => {
    if (decided) return;
    let live = true;
    shouldShowLaunchAuth().then(
      (answer) => live && !settled.current && settle(signInOffered(answer, linkInProgress.current)),
      () => live && !settled.current && settle(signInOffered(null, linkInProgress.current)),
    );
    return () => {
      live = false;
    };
    // Once per page: a later change of `decided` is the decision itself.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Desktop sign-in links: the event for every window, and the one that waited for this page.
  useEffect(() => {
    const handled = new Set<string>();
    let live = true;
    const handle = (link: string) => {
      if (!live || typeof link !== "string" || handled.has(link)) return;
      handled.add(link);
      linkInProgress.current = true;
      completeDesktopSignInLink(link).then(
        () => {
          linkInProgress.current = false;
          if (!live) return;
          void markLaunchAuthCompleted();
          release();
          settle(false);
          showCurtain();
        },
        (failure: unknown) => {
          linkInProgress.current = false;
          console.warn(
            "Tovrane desktop sign-in link could not be completed:",
            failure instanceof Error ? failure.message : String(failure),
          );
          if (live && !(failure instanceof ForeignSignInLink)) settle(true);
        },
      );
    };
    const listening = onDeepLink(handle).catch((failure: unknown) => {
      console.warn("Tovrane deep-link listener could not start:", failure);
      return null;
    });
    takePendingDesktopAuthUrl().then(
      (link) => link && handle(link),
      () => undefined,
    );
    return () => {
      live = false;
      void listening.then((stop) => stop?.());
    };
  }, [release, settle, showCurtain]);

  // The cloud model list follows the stored session.
  useEffect(() => {
    if (isSignedIn() && cloudConfigured()) refreshCloudModels();
    return onWindowEvent("tovrane-auth-session-changed", (detail) => {
      if (!detail.authenticated) refreshCloudModels();
    });
  }, []);

  // A project opened or switched lays the curtain too.
  const projectPath = useWindowProject().path;
  const lastPath = useRef(projectPath);
  useEffect(() => {
    if (projectPath !== lastPath.current && projectPath !== null) showCurtain();
    lastPath.current = projectPath;
  }, [projectPath, showCurtain]);

  const endFirstRun = useCallback(
    (outcome: FirstRunOutcome) => {
      if (outcome.mode) setMode(outcome.mode);
      const next = afterFirstRun({ ...outcome, signedIn: isSignedIn() });
      release();
      setOnboarded(true);
      if (outcome.declined) {
        void markLaunchAuthCompleted();
        settle(false);
        showCurtain();
      } else if (next.offer) {
        setAutoStart(next.autoStart);
        settle(true);
      } else if (outcome.mode === null && decided) {
        showCurtain();
      }
    },
    [decided, release, settle, showCurtain],
  );

  const endSignIn = useCallback(() => {
    void markLaunchAuthCompleted();
    release();
    settle(false);
    showCurtain();
  }, [release, settle, showCurtain]);

  const screen = launchScreen({ decided, onboardingCompleted: onboarded, offered });
  return (
    <>
      {screen === "main" && children}
      {screen === "starting" && <LaunchPlaceholder />}
      <Suspense fallback={<LaunchPlaceholder />}>
        {screen === "first-run" && <FirstRun onEnd={endFirstRun} runTransition={run} overlayRunning={running} />}
        {screen === "sign-in" && (
          <SignInScreen autoStart={autoStart} onEnd={endSignIn} runTransition={run} overlayRunning={running} />
        )}
      </Suspense>
      {overlay}
      {curtain > 0 && <Curtain key={curtain} onDone={() => setCurtain(0)} />}
    </>
  );
}

function LaunchPlaceholder() {
  return (
    <div
      className="launch-placeholder"
      role="status"
      aria-label="Starting Tovrane"
      data-testid="launch-placeholder"
      {...dragHandlers}
    >
      <Logo size={64} className="launch-breathing" />
    </div>
  );
}

function Curtain({ onDone }: { onDone: () => void }) {
  useEffect(() => {
    const timer = setTimeout(onDone, CURTAIN_MS);
    return () => clearTimeout(timer);
  }, [onDone]);
  return <div className="launch-curtain" aria-hidden data-testid="launch-curtain" />;
}
