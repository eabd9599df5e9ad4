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
