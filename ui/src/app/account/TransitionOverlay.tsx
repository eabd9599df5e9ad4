// The cover that walks through a few steps while a launch choice is saved or a
// sign-in is finished: at most one at a time, steps paced so each can be read,
// then its completion title. A held overlay stays until its screen goes away.

import { Check, Loader2 } from "lucide-react";
import { useCallback, useRef, useState } from "react";
import { prefersReducedMotion } from "./launch";
import { Logo } from "./Logo";
import { dragHandlers } from "../TitleBar";
import { WindowControls } from "../WindowControls";

export interface TransitionSpec {
  title: string;
  subtitle: string;
  steps: string[];
  doneTitle: string;
  doneSubtitle: string;
}

interface OverlayState {
  spec: TransitionSpec;
  current: number;
  done: boolean;
  fading: boolean;
}

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export function useTransitionOverlay() {
  const [state, setState] = useState<OverlayState | null>(null);
  const running = useRef(false);

  const run = useCallback(
    async (spec: TransitionSpec, work: (advance: (step: number) => Promise<void>) => Promise<void>, hold: boolean) => {
      if (running.current) return false;
      running.current = true;
      const reduced = prefersReducedMotion();
      const gap = reduced ? 120 : 480;
      let last = Date.now();
      let current = 0;
      setState({ spec, current: 0, done: false, fading: false });
      const advance = async (step: number) => {
        const due = last + gap - Date.now();
        if (due > 0) await wait(due);
        last = Date.now();
        current = Math.max(current, step);
        setState((previous) => previous && { ...previous, current });
      };
      try {
        await work(advance);
      } catch (failure) {
        running.current = false;
        setState(null);
        throw failure;
      }
      for (let step = current + 1; step < spec.steps.length; step += 1) await advance(step);
      await advance(spec.steps.length);
      setState((previous) => previous && { ...previous, done: true });
      await wait(reduced ? 200 : 900);
      if (!hold) {
        setState((previous) => previous && { ...previous, fading: true });
        if (!reduced) await wait(260);
        setState(null);
        running.current = false;
      }
      return true;
    },
    [],
  );

  /** Drops a held overlay once the screen that held it has gone. */
  const release = useCallback(() => {
    running.current = false;
    setState(null);
  }, []);

  const overlay = state && <TransitionOverlay {...state} />;
  return { overlay, running, run, release };
}

function TransitionOverlay({ spec, current, done, fading }: OverlayState) {
  return (
    <div
      className={`launch-transition${fading ? " is-fading" : ""}`}
      role="status"
      aria-live="polite"
      data-testid="launch-transition"
    >
      {/* It covers the screen's own title bar: the window still moves, minimises and closes. */}
      <header className="launch-header launch-transition-header" {...dragHandlers}>
        <span className="launch-header-fill" {...dragHandlers} />
        <WindowControls compact />
      </header>
      <Logo size={44} />
      <h2>{done ? spec.doneTitle : spec.title}</h2>
      <p>{done ? spec.doneSubtitle : spec.subtitle}</p>
      <ol className="launch-steps">
        {spec.steps.map((label, index) => {
          const mark = index < current || done ? "done" : index === current ? "current" : "later";
          return (
            <li key={label} className={`is-${mark}`} style={{ animationDelay: `${120 + 70 * index}ms` }}>
              <span className="launch-step-mark" aria-hidden>
                {mark === "done" ? <Check size={13} /> : mark === "current" ? <Loader2 size={13} /> : "•"}
              </span>
              {label}
            </li>
          );
        })}
      </ol>
    </div>
  );
}
