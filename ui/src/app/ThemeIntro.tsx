// The one-time introduction of the default theme: offered 1.4 seconds after
// the notification layer mounts, to a user of another theme who has not
// seen it; it switches to Lavender and offers the way back. The workspace
// tour waits while it may still come and while it shows.

import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useState } from "react";
import { getPersistentSetting, isFirstLaunch, setPersistentSetting } from "../frame/settings";
import { holdTour } from "../frame/helpDialogs";
import { applyTheme, currentThemeId, themeById } from "../frame/themes";

export const INTRO_KEY = "tovrane-lavender-intro";
const CHIPS = ["#0e0d15", "#14121d", "#1d1a2a", "#8475fa", "#a99ffd"];

const reducedMotion = () => window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;

const skipsIntro = () => {
  const theme = currentThemeId();
  return isFirstLaunch() || theme === "lavender" || theme === "lavender-light";
};

/** Whether the introduction is offered now; records it as shown when it is skipped. */
export function shouldOfferIntro(): boolean {
  if (skipsIntro()) {
    setPersistentSetting(INTRO_KEY, "shown").catch(() => undefined);
    return false;
  }
  return getPersistentSetting(INTRO_KEY) === null;
}

/** `onShown` hears whether the introduction is on the screen (the in-app messages wait behind it). */
export function ThemeIntro({ onShown }: { onShown?: (shown: boolean) => void }) {
  const [phase, setPhase] = useState<"hidden" | "reveal" | "card" | "leaving">("hidden");
  const shown = phase !== "hidden";
  useEffect(() => onShown?.(shown), [shown, onShown]);
  const [previous, setPrevious] = useState<string | null>(null);
  const [holding, setHolding] = useState(() => !skipsIntro() && getPersistentSetting(INTRO_KEY) === null);
  useEffect(() => (holding ? holdTour() : undefined), [holding]);

  useEffect(() => {
    const timers: ReturnType<typeof setTimeout>[] = [];
    timers.push(
      setTimeout(() => {
        if (!shouldOfferIntro()) {
          setHolding(false);
          return;
        }
        setPersistentSetting(INTRO_KEY, "shown").catch(() => undefined);
        setPrevious(currentThemeId());
        const showCard = () => {
          applyTheme("lavender");
          setPhase("card");
        };
        if (reducedMotion()) showCard();
        else {
          setPhase("reveal");
          timers.push(setTimeout(showCard, 760));
        }
      }, 1400),
    );
    return () => timers.forEach(clearTimeout);
  }, []);

  function finish(goBack: boolean) {
    if (goBack && previous) applyTheme(previous);
    setPhase("leaving");
    setTimeout(
      () => {
        setPhase("hidden");
        setHolding(false);
      },
      reducedMotion() ? 0 : 220,
    );
  }

  if (phase === "hidden") return null;
  const previousLabel = previous ? themeById(previous).label : "your previous theme";
  return (
    <Dialog.Root open onOpenChange={(open) => !open && finish(false)}>
      <Dialog.Portal>
        <Dialog.Overlay className={`dialog-backdrop intro-backdrop ${phase}`} />
        {phase !== "reveal" && (
          <Dialog.Content className={`dialog intro-card ${phase}`}>
            <p className="dialog-caption">The new Tovrane default</p>
            <Dialog.Title>Meet Tovrane Lavender</Dialog.Title>
            <Dialog.Description>
              Lavender on deep ink, made for long sessions. We switched you over so you can try it. You can change your
              theme anytime in Settings.
            </Dialog.Description>
            <div className="intro-chips" aria-hidden="true">
              {CHIPS.map((colour) => (
                <span key={colour} className="intro-chip" data-colour={colour} />
              ))}
            </div>
            <div className="dialog-actions">
              <button type="button" className="primary" onClick={() => finish(false)}>
                Keep Lavender
              </button>
              <button type="button" onClick={() => finish(true)}>
                Go back to {previousLabel}
              </button>
            </div>
          </Dialog.Content>
        )}
      </Dialog.Portal>
    </Dialog.Root>
  );
}
