// Whether this page's command palette is open.

import { useSyncExternalStore } from "react";
import { createStore } from "../base/store";

const open = createStore(false);

export const openPalette = () => open.set(true);
export const closePalette = () => open.set(false);
export const isPaletteOpen = () => open.getSnapshot();

export function usePaletteOpen(): boolean {
  return useSyncExternalStore(open.subscribe, open.getSnapshot);
}
