// Files dragged from the desktop over this page's window, as the shell tells
// them: their paths while they hover, the paths dropped, and the drag leaving.

import { listenOnCurrentWindow, type Unlisten } from "./events";

export interface FileDrop {
  paths: string[];
  position: { x: number; y: number };
}

export const onFileDragEnter = (handler: (drop: FileDrop) => void): Promise<Unlisten> =>
  listenOnCurrentWindow<FileDrop>("tovrane://drag-enter", (event) => handler(event.payload));

export const onFileDrop = (handler: (drop: FileDrop) => void): Promise<Unlisten> =>
  listenOnCurrentWindow<FileDrop>("tovrane://drag-drop", (event) => handler(event.payload));

export const onFileDragLeave = (handler: () => void): Promise<Unlisten> =>
  listenOnCurrentWindow<null>("tovrane://drag-leave", () => handler());

/** Whether the drop landed on the element (the shell names the point in physical pixels). */
export function dropLandsOn(drop: FileDrop, element: Element | null): boolean {
  if (!element) return false;
  const scale = window.devicePixelRatio || 1;
  const x = drop.position.x / scale;
  const y = drop.position.y / scale;
  const box = element.getBoundingClientRect();
  return x >= box.left && x < box.right && y >= box.top && y < box.bottom;
}

/** A page drag that carries only the addresses of dropped files (the desktop window's drops). */
export const carriesFileAddresses = (types: readonly string[]) =>
  !types.includes("Files") && types.includes("text/uri-list");
