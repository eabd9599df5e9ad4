// A large map is drawn over several frames: each render keeps the boxes
// already on screen and adds at most BOXES_PER_FRAME new ones, so creating a
// few hundred boxes never holds the page in one long task. Boxes leave at
// once; the selected box is always drawn.

import { useEffect, useState } from "react";
import type { Placed } from "./layout";

export const BOXES_PER_FRAME = 48;

/** The boxes to draw now, in the visible order, and how many visible ones still wait for a frame. */
export function boxesToDraw(
  visible: readonly Placed[],
  drawn: ReadonlySet<string>,
  always: string | null,
  limit = BOXES_PER_FRAME,
): { shown: Placed[]; waiting: number } {
  const shown: Placed[] = [];
  let added = 0;
  let waiting = 0;
  for (const box of visible) {
    const id = box.node.id;
    if (drawn.has(id) || id === always) shown.push(box);
    else if (added < limit) {
      shown.push(box);
      added += 1;
    } else waiting += 1;
  }
  return { shown, waiting };
}

/** The visible boxes to draw in this render; `busy` until all are drawn and recorded as drawn. */
export function useBoxesInFrames(visible: readonly Placed[], always: string | null) {
  const [drawn, setDrawn] = useState<ReadonlySet<string>>(() => new Set());
  const { shown, waiting } = boxesToDraw(visible, drawn, always);
  const settled = shown.length === drawn.size && shown.every((box) => drawn.has(box.node.id));
  // After each commit that changed what is on screen, the next frame records it and draws the next boxes.
  useEffect(() => {
    if (settled) return undefined;
    const ids = new Set(shown.map((box) => box.node.id));
    const frame = requestAnimationFrame(() => setDrawn(ids));
    return () => cancelAnimationFrame(frame);
  });
  return { shown, busy: waiting > 0 || !settled };
}
