// A 6-pixel grab zone on a panel border. Pointer moves are coalesced to one
// update per display frame; releasing applies the last value and ends the drag.

import { useRef } from "react";
import { perfMonitor } from "../frame/perfMonitor";

interface Props {
  label: string;
  orientation: "vertical" | "horizontal";
  /** The new size for a pointer that moved (dx, dy) page pixels since the press. */
  onMove: (dx: number, dy: number) => void;
  onStart: () => void;
  onEnd: () => void;
  /** Keyboard resizing: the change of size for one step. */
  onStep: (delta: number) => void;
  value: number;
}

export function Splitter({ label, orientation, onMove, onStart, onEnd, onStep, value }: Props) {
  const frame = useRef<number | null>(null);
  const pending = useRef<[number, number] | null>(null);

  function onPointerDown(event: React.PointerEvent<HTMLDivElement>) {
    if (event.button !== 0) return;
    event.preventDefault();
    const startX = event.clientX;
    const startY = event.clientY;
    const target = event.currentTarget;
    target.setPointerCapture(event.pointerId);
    onStart();
    document.body.style.cursor = orientation === "vertical" ? "col-resize" : "row-resize";
    document.body.style.userSelect = "none";
    const flush = () => {
      frame.current = null;
      if (!pending.current) return;
      const timing = perfMonitor.mark("appShell.resize.dragFrame");
      onMove(...pending.current);
      timing.end({ orientation });
    };
    const move = (moveEvent: PointerEvent) => {
      pending.current = [moveEvent.clientX - startX, moveEvent.clientY - startY];
      frame.current ??= requestAnimationFrame(flush);
    };
    const up = () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      flush();
      pending.current = null;
      target.removeEventListener("pointermove", move);
      target.removeEventListener("pointerup", up);
      target.removeEventListener("pointercancel", up);
      document.body.style.cursor = "";
      document.body.style.userSelect = "";
      onEnd();
    };
    target.addEventListener("pointermove", move);
    target.addEventListener("pointerup", up);
    target.addEventListener("pointercancel", up);
  }

  function onKeyDown(event: React.KeyboardEvent<HTMLDivElement>) {
    const step = event.shiftKey ? 40 : 10;
    const grow = orientation === "vertical" ? ["ArrowRight"] : ["ArrowUp"];
    const shrink = orientation === "vertical" ? ["ArrowLeft"] : ["ArrowDown"];
    if (grow.includes(event.key)) onStep(step);
    else if (shrink.includes(event.key)) onStep(-step);
    else return;
    event.preventDefault();
  }

  return (
    <div
      className={`splitter ${orientation}`}
      role="separator"
      aria-label={label}
      title={label}
      aria-orientation={orientation}
      aria-valuenow={Math.round(value)}
      tabIndex={0}
      onPointerDown={onPointerDown}
      onKeyDown={onKeyDown}
    />
  );
}
