// The workspace tour: points at the parts of the open workspace one after
// another. The host lives in the workspace layout; it starts the tour 1.2
// seconds after mounting the first time a user works in a mode (nothing else
// open in front), and on the window event "tovrane-start-workspace-tour".
// Ending it in any way marks the mode's tour as seen.

import { FocusScope } from "@radix-ui/react-focus-scope";
import { X } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { onWindowEvent } from "../../base/windowEvents";
import { openGuide, registerTourHost, START_TOUR_EVENT } from "../../frame/guide";
import { getLayout, toggleRight, useLayout, type WorkspaceMode } from "../../frame/layoutStore";
import { isPaletteOpen, usePaletteOpen } from "../../frame/paletteStore";
import { usePreferences } from "../../frame/preferencesStore";
import { useTourHeld } from "../../frame/helpDialogs";
import { getPersistentSetting, setPersistentSetting, settings } from "../../frame/settings";
import { type Box, isShown, placeCard, ringOf, TOUR_STEPS, type TourStep } from "./tourPlacement";
import "./guide.css";

export const TOUR_SEEN_PREFIX = "tovrane-workspace-tour-seen-v1:";
const AUTO_START_MS = 1200;
const CHAT_OPEN_MS = 450;
const REMEASURE_MS = 260;
const CHAT_LOAD_WAIT_MS = 5000;

const seenKey = (mode: WorkspaceMode) => `${TOUR_SEEN_PREFIX}${mode}`;

function targetOf(step: TourStep): Element | null {
  return document.querySelector(`[data-tour="${step.target}"]`);
}

const CHAT_STEP = TOUR_STEPS.find((step) => step.target === "ws-composer")!;

function boxOf(element: Element | null): Box | null {
  if (element === null) return null;
  const rect = element.getBoundingClientRect();
  return { left: rect.left, top: rect.top, width: rect.width, height: rect.height };
}

const viewOf = () => ({ width: window.innerWidth, height: window.innerHeight });

/** The steps whose target is on screen now. */
function shownSteps(): TourStep[] {
  const view = viewOf();
  return TOUR_STEPS.filter((step) => {
    const box = boxOf(targetOf(step));
    return box !== null && isShown(box, view);
  });
}

export function WorkspaceTourHost() {
  const { mode } = useLayout();
  const paletteOpen = usePaletteOpen();
  const preferencesOpen = usePreferences().open;
  const dialogOpen = useTourHeld();
  const [steps, setSteps] = useState<TourStep[] | null>(null);
  const seen = useSyncExternalStore(settings.subscribe, () => getPersistentSetting(seenKey(mode)) === "true");
  const pending = useRef<ReturnType<typeof setTimeout> | null>(null);
  const startedByItself = useRef(false);

  useEffect(() => registerTourHost(), []);

  const begin = useCallback(() => {
    if (pending.current !== null) clearTimeout(pending.current);
    const open = () => {
      pending.current = null;
      // The palette may have opened since the start was planned; the start waits for it to close.
      if (isPaletteOpen()) return;
      setSteps(shownSteps());
    };
    // In Dev the chat panel holds the first steps' targets. A panel still
    // loading its code after the pause is waited for (a little), so the tour
    // does not start without them.
    if (getLayout().mode === "dev" && getLayout().rightContent !== "chat") {
      toggleRight("chat");
      const deadline = Date.now() + CHAT_LOAD_WAIT_MS;
      const whenChatShows = () => {
        if (targetOf(CHAT_STEP) === null && Date.now() < deadline) pending.current = setTimeout(whenChatShows, 100);
        else open();
      };
      pending.current = setTimeout(whenChatShows, CHAT_OPEN_MS);
    } else open();
  }, []);

  useEffect(
    () =>
      onWindowEvent(START_TOUR_EVENT, () => {
        startedByItself.current = false;
        begin();
      }),
    [begin],
  );
  useEffect(
    () => () => {
      if (pending.current !== null) clearTimeout(pending.current);
    },
    [],
  );

  // The palette opened while the chat was opening for the tour, or over a tour
  // that started by itself: the tour withdraws without counting as seen and
  // starts again after the palette closes, instead of landing on it.
  useEffect(() => {
    if (!paletteOpen) return;
    if (pending.current !== null) clearTimeout(pending.current);
    pending.current = null;
    if (startedByItself.current) setSteps(null);
  }, [paletteOpen]);

  const blocked = paletteOpen || preferencesOpen || dialogOpen || steps !== null;
  useEffect(() => {
    if (seen || blocked) return undefined;
    const timer = setTimeout(() => {
      startedByItself.current = true;
      begin();
    }, AUTO_START_MS);
    return () => clearTimeout(timer);
  }, [seen, blocked, mode, begin]);

  // A tour belongs to the mode it started in: its targets leave with it.
  const shownMode = useRef(mode);
  useEffect(() => {
    if (shownMode.current === mode) return;
    shownMode.current = mode;
    setSteps(null);
  }, [mode]);

  const end = useCallback(() => {
    setSteps(null);
    setPersistentSetting(seenKey(getLayout().mode), "true").catch(() => undefined);
  }, []);

  if (steps === null) return null;
  return (
    <WorkspaceTour
      steps={steps}
      onEnd={end}
      onReadGuide={() => {
        end();
        openGuide();
      }}
    />
  );
}

export function WorkspaceTour({
  steps,
  onEnd,
  onReadGuide,
}: {
  steps: readonly TourStep[];
  onEnd: () => void;
  onReadGuide: () => void;
}) {
  const [index, setIndex] = useState(0);
  const [target, setTarget] = useState<Box | null>(null);
  const [cardHeight, setCardHeight] = useState(180);
  const [view, setView] = useState(viewOf);
  const card = useRef<HTMLDivElement>(null);
  const main = useRef<HTMLButtonElement>(null);
  const step = steps[index];

  useEffect(() => {
    if (steps.length === 0) onEnd();
  }, [steps, onEnd]);

  // The target is measured when the step shows, on every resize and scroll, and once more after the page settles.
  useLayoutEffect(() => {
    if (!step) return undefined;
    const measure = () => {
      setTarget(boxOf(targetOf(step)));
      setView(viewOf());
    };
    measure();
    const later = setTimeout(measure, REMEASURE_MS);
    window.addEventListener("resize", measure);
    window.addEventListener("scroll", measure, true);
    return () => {
      clearTimeout(later);
      window.removeEventListener("resize", measure);
      window.removeEventListener("scroll", measure, true);
    };
  }, [step]);
  useLayoutEffect(() => {
    const height = card.current?.offsetHeight;
    if (height && height !== cardHeight) setCardHeight(height);
  }, [step, target, view, cardHeight]);
  useEffect(() => main.current?.focus(), [index]);

  const current = useRef({ index, count: steps.length, onEnd });
  useLayoutEffect(() => {
    current.current = { index, count: steps.length, onEnd };
  });
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const { index: at, count, onEnd: finish } = current.current;
      // Enter on one of the card's buttons is that button's.
      const onButton = event.target instanceof HTMLButtonElement && card.current?.contains(event.target);
      if (event.key === "Escape") finish();
      else if (event.key === "ArrowRight" || (event.key === "Enter" && !onButton)) {
        if (at + 1 >= count) finish();
        else setIndex(at + 1);
      } else if (event.key === "ArrowLeft") setIndex(Math.max(0, at - 1));
      else return;
      event.preventDefault();
      event.stopPropagation();
    };
    window.addEventListener("keydown", onKey, { capture: true });
    return () => window.removeEventListener("keydown", onKey, { capture: true });
  }, []);

  if (!step) return null;
  const first = index === 0;
  const last = index === steps.length - 1;
  const placement = target ? placeCard(target, cardHeight, view) : null;
  const ring = target ? ringOf(target) : null;
  const cardStyle = placement
    ? { left: placement.left, top: placement.top, width: placement.width }
    : { left: "50%", top: "50%", width: Math.min(304, view.width - 24), transform: "translate(-50%, -50%)" };
  const pointerStyle =
    placement === null
      ? undefined
      : placement.side === "below" || placement.side === "above"
        ? { left: placement.pointer - 5 }
        : { top: placement.pointer - 5 };
  return (
    <div className="tour" data-testid="workspace-tour">
      {ring && (
        <div
          className="tour-ring"
          aria-hidden
          style={{ left: ring.left, top: ring.top, width: ring.width, height: ring.height }}
        />
      )}
      {/* Focus stays in the card while the tour shows, and goes back where it was after. */}
      <FocusScope asChild trapped loop onMountAutoFocus={(event) => event.preventDefault()}>
        <div
          ref={card}
          className="tour-card"
          data-keep-clear=""
          role="dialog"
          aria-modal="true"
          aria-label={`Workspace tour: ${step.title}`}
          data-side={placement?.side}
          style={cardStyle}
        >
          {placement && <span className={`tour-pointer ${placement.side}`} style={pointerStyle} aria-hidden />}
          <h2>{step.title}</h2>
          <button
            type="button"
            className="icon-button tour-end"
            aria-label="End the tour"
            title="End the tour"
            onClick={onEnd}
          >
            <X size={14} aria-hidden />
          </button>
          <p>{step.body}</p>
          {step.keys && <kbd className="tour-keys">{step.keys}</kbd>}
          {last && (
            <button type="button" className="link-button tour-more" onClick={onReadGuide}>
              Want more? Read the full Tovrane guide
            </button>
          )}
          <div className="tour-footer">
            <div className="tour-dots">
              {steps.map((entry, position) => (
                <span
                  key={entry.target}
                  className={position === index ? "current" : ""}
                  role="img"
                  aria-label={`Step ${position + 1} of ${steps.length}`}
                  aria-current={position === index ? "step" : undefined}
                />
              ))}
            </div>
            {first ? (
              <button type="button" onClick={onEnd}>
                Skip
              </button>
            ) : (
              <button type="button" onClick={() => setIndex(index - 1)}>
                Back
              </button>
            )}
            <button type="button" ref={main} className="primary" onClick={() => (last ? onEnd() : setIndex(index + 1))}>
              {first ? "Show me" : last ? "Done" : "Next"}
            </button>
          </div>
        </div>
      </FocusScope>
    </div>
  );
}
