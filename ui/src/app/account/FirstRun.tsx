// The two-step first-run flow: four highlights, then how the user works and a
// theme. It ends with the chosen app mode (none after "Skip") and whether the
// user declined an account or asked to sign in.

import { ChevronLeft, ChevronRight } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { setHomeStyle } from "../homeData";
import { applyTheme, currentThemeId, themeById } from "../../frame/themes";
import { firstRunKey, markOnboardingCompleted, prefersReducedMotion } from "./launch";
import { Logo } from "./Logo";
import { dragHandlers } from "../TitleBar";
import { WindowControls } from "../WindowControls";
import type { TransitionSpec } from "./TransitionOverlay";

export interface FirstRunOutcome {
  mode: "vibe" | "dev" | null;
  declined: boolean;
  choseSignIn: boolean;
}

type RunTransition = (
  spec: TransitionSpec,
  work: (advance: (step: number) => Promise<void>) => Promise<void>,
  hold: boolean,
) => Promise<boolean>;

const HIGHLIGHTS = [
  {
    label: "Stoweld",
    title: "Build with an engineer that never forgets.",
    text: "Tovrane learns your project and remembers every decision you approve, so each request picks up where the last one ended.",
  },
  {
    label: "Role Agents",
    title: "Give everyone on your team an agent.",
    text: "Teammates set the direction, their agents write the code, and Git keeps the whole room in sync.",
  },
  {
    label: "Vibe or Dev",
    title: "Talk it into being, or take the wheel.",
    text: "Vibe is a calm conversation. Dev is the full workspace. Switch between them whenever you like.",
  },
  {
    label: "Modern IDE",
    title: "A complete IDE, built around AI.",
    text: "Editor, terminal, Git, project search and plans in one fast desktop app. Nothing changes until you approve it.",
  },
];

export const FIRST_RUN_THEMES = ["lavender", "lavender-light", "dark", "light", "paper", "midnight", "forest", "rose"];

const HIGHLIGHT_MS = 6500;
const TICK_MS = 50;

export function FirstRun({
  onEnd,
  runTransition,
  overlayRunning,
}: {
  onEnd: (outcome: FirstRunOutcome) => void;
  runTransition: RunTransition;
  overlayRunning: { current: boolean };
}) {
  const [step, setStep] = useState<1 | 2>(1);
  const [moving, setMoving] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const [elapsed, setElapsed] = useState(0);
  const [hovered, setHovered] = useState(false);
  const [work, setWork] = useState<"describe" | "code">("describe");
  const [theme, setTheme] = useState(currentThemeId);
  const reduced = prefersReducedMotion();
  const movingRef = useRef(false);

  useEffect(() => {
    if (step !== 1 || hovered || reduced) return undefined;
    const timer = setInterval(() => {
      setElapsed((value) => {
        if (value + TICK_MS < HIGHLIGHT_MS) return value + TICK_MS;
        setHighlight((index) => (index + 1) % HIGHLIGHTS.length);
        return 0;
      });
    }, TICK_MS);
    return () => clearInterval(timer);
  }, [step, hovered, reduced]);

  const show = (index: number) => {
    setHighlight((index + HIGHLIGHTS.length) % HIGHLIGHTS.length);
    setElapsed(0);
  };

  const moveTo = (next: 1 | 2) => {
    if (movingRef.current || next === step) return;
    movingRef.current = true;
    setMoving(true);
    setStep(next);
    setTimeout(
      () => {
        movingRef.current = false;
        setMoving(false);
      },
      reduced ? 120 : 240,
    );
  };

  const skip = () => {
    void markOnboardingCompleted();
    onEnd({ mode: null, declined: false, choseSignIn: false });
  };

  const finish = async (signIn: boolean) => {
    const spec: TransitionSpec = {
      title: "Setting up Tovrane",
      subtitle: "Saving your choices on this computer.",
      steps: [
        "Saving how you like to work",
        "Remembering your theme",
        signIn ? "Getting sign-in ready" : "Preparing your workspace",
      ],
      doneTitle: signIn ? "Nice to meet you" : "You’re all set",
      doneSubtitle: signIn ? "Next, connect your account." : "Welcome to Tovrane.",
    };
    const ran = await runTransition(
      spec,
      async (advance) => {
        setHomeStyle(work === "describe" ? "simple" : "detailed");
        await advance(1);
        applyTheme(theme);
        await markOnboardingCompleted();
        await advance(2);
      },
      true,
    );
    if (ran) onEnd({ mode: work === "describe" ? "vibe" : "dev", declined: !signIn, choseSignIn: signIn });
  };

  const onKey = (event: React.KeyboardEvent) => {
    const target = event.target as HTMLElement;
    const action = firstRunKey(
      event.key,
      step,
      { isButton: target.closest("button") !== null },
      overlayRunning.current,
    );
    if (action === null) return;
    // The key is this flow's: the screen that follows must not take it too.
    event.preventDefault();
    event.stopPropagation();
    if (action === "skip") skip();
    else if (action === "previous") show(highlight - 1);
    else if (action === "next") show(highlight + 1);
    else if (action === "continue") moveTo(2);
    else void finish(true);
  };

  const current = HIGHLIGHTS[highlight]!;
  return (
    <div className="launch-page first-run" data-testid="first-run" onKeyDown={onKey} tabIndex={-1} ref={focusOnMount}>
      <header className="launch-header" {...dragHandlers}>
        <Logo size={22} />
        <span className="launch-name">Tovrane</span>
        <span className="launch-header-fill" {...dragHandlers} />
        <button type="button" className="launch-skip" onClick={skip}>
          Skip
        </button>
        <WindowControls compact />
      </header>
      <main className={`launch-body${moving ? " is-moving" : ""}`}>
        {step === 1 ? (
          <section
            className="first-run-highlights"
            aria-label="Highlights"
            onPointerEnter={() => setHovered(true)}
            onPointerLeave={() => setHovered(false)}
          >
            <div className="first-run-tabs" role="tablist">
              {HIGHLIGHTS.map((entry, index) => (
                <button
                  key={entry.label}
                  type="button"
                  role="tab"
                  aria-selected={index === highlight}
                  className={index === highlight ? "active" : ""}
                  onClick={() => show(index)}
                >
                  <span className="first-run-tab-number">{String(index + 1).padStart(2, "0")}</span>
                  <span>{entry.label}</span>
                  <span className="first-run-progress" aria-hidden>
                    <span
                      style={{
                        width:
                          index === highlight ? `${(elapsed / HIGHLIGHT_MS) * 100}%` : index < highlight ? "100%" : 0,
                      }}
                    />
                  </span>
                </button>
              ))}
            </div>
            <div className="first-run-highlight" role="tabpanel">
              <HighlightArt index={highlight} />
              <h1>{current.title}</h1>
              <p>{current.text}</p>
            </div>
            <div className="first-run-arrows">
              <button
                type="button"
                className="icon-button"
                aria-label="Previous highlight"
                onClick={() => show(highlight - 1)}
              >
                <ChevronLeft size={16} aria-hidden />
              </button>
              <button
                type="button"
                className="icon-button"
                aria-label="Next highlight"
                onClick={() => show(highlight + 1)}
              >
                <ChevronRight size={16} aria-hidden />
              </button>
            </div>
          </section>
        ) : (
          <section className="first-run-choices" aria-labelledby="first-run-choices-title">
            <h1 id="first-run-choices-title">Make it yours.</h1>
            <p className="launch-muted">You can change both later in Settings.</p>
            <h2>How do you work?</h2>
            <div className="first-run-work" role="radiogroup" aria-label="How do you work?">
              {(
                [
                  ["describe", "I describe what I want", "A simple view. You chat, Tovrane handles the code."],
                  ["code", "I write code", "The full workspace with files, terminal and Git details."],
                ] as const
              ).map(([value, title, text]) => (
                <button
                  key={value}
                  type="button"
                  role="radio"
                  aria-checked={work === value}
                  className={`launch-choice${work === value ? " selected" : ""}`}
                  onClick={() => setWork(value)}
                >
                  <strong>{title}</strong>
                  <span>{text}</span>
                </button>
              ))}
            </div>
            <h2>Theme</h2>
            <div className="first-run-themes" role="radiogroup" aria-label="Theme">
              {FIRST_RUN_THEMES.map((id) => {
                const entry = themeById(id);
                return (
                  <button
                    key={id}
                    type="button"
                    role="radio"
                    aria-checked={theme === id}
                    className={`launch-theme${theme === id ? " selected" : ""}`}
                    onClick={() => setTheme(applyTheme(id))}
                  >
                    <span className="theme-swatch" data-swatch={id} aria-hidden>
                      {entry.swatch.map((colour) => (
                        <span key={colour} style={{ background: colour }} />
                      ))}
                    </span>
                    {entry.label}
                  </button>
                );
              })}
            </div>
          </section>
        )}
      </main>
      <footer className="launch-footer" data-keep-clear="">
        <span className="first-run-dots" aria-hidden>
          <span className={step === 1 ? "active" : ""} />
          <span className={step === 2 ? "active" : ""} />
        </span>
        {step === 1 ? (
          <button type="button" className="primary" onClick={() => moveTo(2)}>
            Continue
          </button>
        ) : (
          <span className="launch-actions">
            <button type="button" onClick={() => moveTo(1)}>
              Back
            </button>
            <button type="button" onClick={() => void finish(false)}>
              Use without an account
            </button>
            <button type="button" className="primary" onClick={() => void finish(true)}>
              Sign in
            </button>
          </span>
        )}
      </footer>
    </div>
  );
}

const focusOnMount = (element: HTMLElement | null) => element?.focus({ preventScroll: true });

/** A small drawing per highlight: a few shapes in the accent colour. */
function HighlightArt({ index }: { index: number }) {
  return (
    <svg className="first-run-art" viewBox="0 0 160 72" aria-hidden>
      {index === 0 && (
        <>
          <rect x="8" y="12" width="60" height="48" rx="8" />
          <path d="M80 24h64M80 36h48M80 48h56" />
        </>
      )}
      {index === 1 && (
        <>
          <circle cx="36" cy="36" r="16" />
          <circle cx="80" cy="36" r="16" />
          <circle cx="124" cy="36" r="16" />
        </>
      )}
      {index === 2 && (
        <>
          <rect x="12" y="16" width="56" height="40" rx="20" />
          <rect x="92" y="12" width="56" height="48" rx="6" />
        </>
      )}
      {index === 3 && (
        <>
          <rect x="8" y="8" width="144" height="56" rx="8" />
          <path d="M8 22h144M44 22v42" />
        </>
      )}
    </svg>
  );
}
