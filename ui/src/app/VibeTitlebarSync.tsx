// Keeps the native title bar in step with the workspace mode, the zoom and
// the window's size while the workspace is shown.

import { useEffect, useRef } from "react";
import { isWindowFullscreen, setVibeTitlebarMode } from "../invoke";
import { useLayout } from "../frame/layoutStore";
import { createVibeTitlebar } from "../frame/vibeTitlebar";
import { useZoom } from "../frame/zoom";

export function VibeTitlebarSync() {
  const { mode } = useLayout();
  const zoom = useZoom();
  const bar = useRef<ReturnType<typeof createVibeTitlebar> | null>(null);
  const shownZoom = useRef(zoom);

  useEffect(() => {
    const current = createVibeTitlebar({ send: setVibeTitlebarMode, isFullscreen: isWindowFullscreen });
    bar.current = current;
    const resized = () => current.resized();
    window.addEventListener("resize", resized);
    return () => {
      window.removeEventListener("resize", resized);
      current.close();
      bar.current = null;
    };
  }, []);

  useEffect(() => bar.current?.modeChanged(mode), [mode]);

  useEffect(() => {
    if (shownZoom.current === zoom) return;
    shownZoom.current = zoom;
    bar.current?.zoomChanged();
  }, [zoom]);

  return null;
}
