// The native title bar follows the vibe workspace: its request goes out on
// every mode change (once more with false when the vibe workspace closes),
// again on every zoom change in vibe, and after a burst of window resizes;
// outside full screen a request in vibe is repeated shortly after, since the
// window may still be settling. The full-screen state is kept for the vibe
// view.

import { createEmitter } from "../base/store";

export const RESIZE_SETTLE_MS = 180;
export const REPEAT_MS = 120;

export interface VibeTitlebarDoors {
  send(enabled: boolean): Promise<unknown>;
  isFullscreen(): Promise<boolean>;
}

let fullscreen = false;
const fullscreenChanges = createEmitter();
export const getWindowFullscreen = () => fullscreen;
export const subscribeWindowFullscreen = fullscreenChanges.subscribe;

function setFullscreen(next: boolean) {
  if (next === fullscreen) return;
  fullscreen = next;
  fullscreenChanges.emit();
}

export function createVibeTitlebar(doors: VibeTitlebarDoors) {
  let mode: string | null = null;
  let repeat: ReturnType<typeof setTimeout> | null = null;
  let resizeTimer: ReturnType<typeof setTimeout> | null = null;
  let asked = 0;

  const send = (enabled: boolean) => void doors.send(enabled).catch(() => undefined);
  const cancelRepeat = () => {
    if (repeat !== null) clearTimeout(repeat);
    repeat = null;
  };

  async function checkFullscreen() {
    asked += 1;
    const mine = asked;
    const full = await doors.isFullscreen().catch(() => false);
    // A newer question answers for this one.
    if (mine !== asked) return;
    setFullscreen(full);
    if (mode !== "vibe" || full) return;
    cancelRepeat();
    send(true);
    repeat = setTimeout(() => {
      repeat = null;
      if (mode === "vibe") send(true);
    }, REPEAT_MS);
  }

  return {
    modeChanged(next: string) {
      if (next === mode) return;
      mode = next;
      cancelRepeat();
      send(next === "vibe");
      void checkFullscreen();
    },
    zoomChanged() {
      if (mode === "vibe") send(true);
    },
    resized() {
      if (resizeTimer !== null) clearTimeout(resizeTimer);
      resizeTimer = setTimeout(() => {
        resizeTimer = null;
        void checkFullscreen();
      }, RESIZE_SETTLE_MS);
    },
    /** The workspace closes: a vibe title bar is given back. */
    close() {
      cancelRepeat();
      if (resizeTimer !== null) clearTimeout(resizeTimer);
      resizeTimer = null;
      asked += 1;
      if (mode === "vibe") send(false);
      mode = null;
    },
  };
}
