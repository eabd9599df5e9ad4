// The window buttons of a frameless window (not on a Mac, where the system
// draws its own): minimize, maximize or restore, close.

import { Minus, Square, Copy, X } from "lucide-react";
import { useEffect, useState } from "react";
import { isWindowMaximized, minimizeWindow, toggleMaximizeWindow } from "../invoke";
import { closeWindowAfterAsking } from "../frame/actions";
import { isMacPlatform } from "../frame/shortcuts";

export function WindowControls({ compact = false }: { compact?: boolean }) {
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    let live = true;
    const query = () =>
      isWindowMaximized().then(
        (value) => live && setMaximized(value),
        () => undefined, // keep the previous state
      );
    void query();
    window.addEventListener("resize", query);
    return () => {
      live = false;
      window.removeEventListener("resize", query);
    };
  }, []);

  if (isMacPlatform()) return null;
  const size = compact ? 14 : 16;
  return (
    <div className={`window-controls${compact ? " compact" : ""}`} role="group" aria-label="Window controls">
      <button
        type="button"
        aria-label="Minimize window"
        title="Minimize window"
        onClick={() => void minimizeWindow().catch(() => undefined)}
      >
        <Minus size={size} aria-hidden />
      </button>
      <button
        type="button"
        aria-label={maximized ? "Restore window" : "Maximize window"}
        title={maximized ? "Restore window" : "Maximize window"}
        onClick={() =>
          void toggleMaximizeWindow()
            .then(() => isWindowMaximized())
            .then(setMaximized, () => undefined)
        }
      >
        {maximized ? <Copy size={size - 2} aria-hidden /> : <Square size={size - 3} aria-hidden />}
      </button>
      <button
        type="button"
        className="close"
        aria-label="Close window"
        title="Close window"
        onClick={() => void closeWindowAfterAsking().catch(() => undefined)}
      >
        <X size={size} aria-hidden />
      </button>
    </div>
  );
}
