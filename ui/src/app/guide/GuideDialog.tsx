// The guide: a modal book of short chapters, opened at a chapter by the
// window event "tovrane-open-guide". Its keys are taken in the capture phase
// while it is open, ahead of the window's shortcuts: Escape closes, Arrow
// Right goes on (and closes on the last step), Arrow Left goes back.

import * as Dialog from "@radix-ui/react-dialog";
import {
  Brain,
  Check,
  CheckCircle2,
  Cloud,
  Code2,
  Folder,
  LayoutPanelLeft,
  MessageCircle,
  Rocket,
  ShieldCheck,
  Users,
  X,
  type LucideIcon,
} from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { onWindowEvent } from "../../base/windowEvents";
import { OPEN_GUIDE_EVENT } from "../../frame/guide";
import {
  chapterStart,
  GUIDE_CHAPTERS,
  GUIDE_STEP_COUNT,
  type GuideIcon,
  type GuidePosition,
  isLastStep,
  keyCaps,
  nextPosition,
  previousPosition,
  stepNumber,
} from "./guideContent";
import "./guide.css";

export const GUIDE_ICONS: Record<GuideIcon, LucideIcon> = {
  rocket: Rocket,
  folder: Folder,
  layout: LayoutPanelLeft,
  chat: MessageCircle,
  shield: ShieldCheck,
  cloud: Cloud,
  brain: Brain,
  team: Users,
  code: Code2,
  check: CheckCircle2,
};

/** Opens the guide on the window event; one per window's main view. */
export function GuideHost() {
  const [position, setPosition] = useState<GuidePosition | null>(null);
  useEffect(() => {
    return onWindowEvent(OPEN_GUIDE_EVENT, (detail) => {
      const chapterId = typeof detail?.chapterId === "string" ? detail.chapterId : undefined;
      setPosition(chapterStart(chapterId));
    });
  }, []);
  if (position === null) return null;
  return <GuideDialog position={position} onMove={setPosition} onClose={() => setPosition(null)} />;
}

export function GuideDialog({
  position,
  onMove,
  onClose,
}: {
  position: GuidePosition;
  onMove: (next: GuidePosition) => void;
  onClose: () => void;
}) {
  const chapter = GUIDE_CHAPTERS[position.chapter]!;
  const step = chapter.steps[position.step]!;
  const number = stepNumber(position);
  const first = number === 1;
  const last = isLastStep(position);
  const main = useRef<HTMLButtonElement>(null);

  // The keys, ahead of everything else on the page while the guide is open.
  const current = useRef({ position, onMove, onClose });
  useLayoutEffect(() => {
    current.current = { position, onMove, onClose };
  });
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const { position: at, onMove: move, onClose: close } = current.current;
      if (event.key === "Escape") close();
      else if (event.key === "ArrowRight") {
        if (isLastStep(at)) close();
        else move(nextPosition(at));
      } else if (event.key === "ArrowLeft") move(previousPosition(at));
      else return;
      event.preventDefault();
      event.stopPropagation();
    };
    window.addEventListener("keydown", onKey, { capture: true });
    return () => window.removeEventListener("keydown", onKey, { capture: true });
  }, []);
  useEffect(() => main.current?.focus(), [position.chapter, position.step]);

  const Icon = GUIDE_ICONS[chapter.icon];
  const percent = Math.round((number / GUIDE_STEP_COUNT) * 100);
  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop guide-backdrop" />
        <Dialog.Content
          className="guide"
          aria-describedby={undefined}
          onOpenAutoFocus={(event) => {
            event.preventDefault();
            main.current?.focus();
          }}
        >
          <nav className="guide-chapters" aria-label="Guide chapters">
            <Dialog.Title className="guide-heading">Tovrane guide</Dialog.Title>
            <p className="guide-duration">About 3 minutes</p>
            <ol>
              {GUIDE_CHAPTERS.map((entry, index) => {
                const ChapterIcon = GUIDE_ICONS[entry.icon];
                const finished = index < position.chapter;
                const isCurrent = index === position.chapter;
                return (
                  <li key={entry.id}>
                    <button
                      type="button"
                      className={`guide-chapter${isCurrent ? " current" : ""}`}
                      data-tone={entry.tone}
                      aria-current={isCurrent ? "step" : undefined}
                      onClick={() => onMove({ chapter: index, step: 0 })}
                    >
                      <span className="guide-chapter-icon" aria-hidden>
                        <ChapterIcon size={14} />
                      </span>
                      <span className="guide-chapter-title">{entry.title}</span>
                      {finished && <Check size={13} className="guide-chapter-done" aria-label="Finished" />}
                    </button>
                  </li>
                );
              })}
            </ol>
          </nav>
          <div className="guide-main">
            <header className="guide-header">
              <div
                className="guide-progress"
                role="progressbar"
                aria-label="Guide progress"
                aria-valuemin={0}
                aria-valuemax={100}
                aria-valuenow={percent}
              >
                <span style={{ width: `${percent}%` }} />
              </div>
              <span className="guide-count">
                {number} of {GUIDE_STEP_COUNT}
              </span>
              <Dialog.Close className="icon-button" aria-label="Close the guide" title="Close (Esc)">
                <X size={16} aria-hidden />
              </Dialog.Close>
            </header>
            <article className="guide-body" data-tone={chapter.tone} aria-live="polite">
              <div className="guide-chapter-line">
                <span className="guide-chapter-icon large" aria-hidden>
                  <Icon size={18} />
                </span>
                <span>{chapter.title}</span>
                {chapter.steps.length > 1 && (
                  <span className="guide-part">
                    Part {position.step + 1} of {chapter.steps.length}
                  </span>
                )}
              </div>
              <h2 className="guide-step-title">{step.title}</h2>
              <p className="guide-step-body">{step.body}</p>
              {step.example && (
                <div className="guide-example">
                  <p className="dialog-caption">Try saying</p>
                  <p>{step.example}</p>
                </div>
              )}
              {step.keys && (
                <ul className="guide-keys">
                  {step.keys.map((entry) => (
                    <li key={entry.label}>
                      <span>{entry.label}</span>
                      <span className="guide-key-caps">
                        {keyCaps(entry.keys).map((cap, index) => (
                          <kbd key={index}>{cap}</kbd>
                        ))}
                      </span>
                    </li>
                  ))}
                </ul>
              )}
              {step.tips && (
                <ul className="guide-tips">
                  {step.tips.map((tip) => (
                    <li key={tip}>{tip}</li>
                  ))}
                </ul>
              )}
              {step.where && (
                <p className="guide-where">
                  <span className="dialog-caption">Find it in</span> {step.where}
                </p>
              )}
            </article>
            <footer className="guide-footer">
              {last ? (
                <span className="guide-note">Replay any time from Settings → Guide</span>
              ) : (
                <button type="button" className="link-button" onClick={onClose}>
                  Skip guide
                </button>
              )}
              <span className="guide-footer-space" />
              {!first && (
                <button type="button" onClick={() => onMove(previousPosition(position))}>
                  Back
                </button>
              )}
              <button
                type="button"
                ref={main}
                className="primary"
                onClick={() => (last ? onClose() : onMove(nextPosition(position)))}
              >
                {first ? "Show me around" : last ? "Start using Tovrane" : "Next"}
              </button>
            </footer>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
