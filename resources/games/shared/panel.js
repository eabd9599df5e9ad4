// The games panel's message protocol, shared by every game here.
// Game to panel: "tovrane-game:ready" {id} once loaded, "tovrane-game:best"
// {id, best} with a score. Panel to game: "tovrane:hello" {best, muted},
// "tovrane:pause", "tovrane:mute" {muted}. Only the embedding page is
// listened to; a game opened on its own still plays, with no panel.

export function connectToPanel(id, { onHello, onPause, onMute }) {
  const panel = window.parent !== window ? window.parent : null;
  const send = (message) => panel?.postMessage({ ...message, id }, "*");

  window.addEventListener("message", (event) => {
    if (!panel || event.source !== panel) return;
    const data = event.data;
    if (!data || typeof data !== "object") return;
    if (data.type === "tovrane:hello") {
      onHello?.({ best: Number(data.best) || 0, muted: data.muted === true });
    } else if (data.type === "tovrane:pause") {
      onPause?.();
    } else if (data.type === "tovrane:mute") {
      onMute?.(data.muted === true);
    }
  });
  // Games pause themselves when the user clicks back into their work.
  window.addEventListener("blur", () => onPause?.());
  document.addEventListener("visibilitychange", () => {
    if (document.hidden) onPause?.();
  });
  send({ type: "tovrane-game:ready" });

  return {
    reportBest: (best) => send({ type: "tovrane-game:best", best }),
  };
}

// Short tones; nothing plays while muted or before the first key press.
export function createSound() {
  let context = null;
  let muted = false;
  return {
    setMuted(value) {
      muted = value;
    },
    get muted() {
      return muted;
    },
    beep(frequency = 440, duration = 0.07) {
      if (muted) return;
      try {
        context ??= new AudioContext();
        const oscillator = context.createOscillator();
        const gain = context.createGain();
        oscillator.frequency.value = frequency;
        gain.gain.setValueAtTime(0.08, context.currentTime);
        gain.gain.exponentialRampToValueAtTime(0.0001, context.currentTime + duration);
        oscillator.connect(gain).connect(context.destination);
        oscillator.start();
        oscillator.stop(context.currentTime + duration);
      } catch {
        // No audio device: play silently.
      }
    },
  };
}
