// The workspace zoom factor: 0.75 to 1.5 in tenths, stored as decimal text.

import { useSyncExternalStore } from "react";
import { getPersistentSetting, setPersistentSetting } from "./settings";
import { createEmitter } from "../base/store";

export const ZOOM_KEY = "tovrane-app-zoom";
export const MIN_ZOOM = 0.75;
export const MAX_ZOOM = 1.5;

export function parseZoom(text: string | null): number {
  if (text === null || text.trim() === "") return 1;
  const value = Number(text);
  return Number.isFinite(value) && value >= MIN_ZOOM && value <= MAX_ZOOM ? value : 1;
}

export const zoomedIn = (z: number) => Math.min(MAX_ZOOM, Math.round((z + 0.1) * 10) / 10);
export const zoomedOut = (z: number) => Math.max(MIN_ZOOM, Math.round((z - 0.1) * 10) / 10);

let zoom: number | null = null;
const changes = createEmitter();

export function getZoom(): number {
  zoom ??= parseZoom(getPersistentSetting(ZOOM_KEY));
  return zoom;
}

export function setZoom(next: number) {
  zoom = next;
  setPersistentSetting(ZOOM_KEY, String(next)).catch(() => undefined);
  changes.emit();
}

export const zoomIn = () => setZoom(zoomedIn(getZoom()));
export const zoomOut = () => setZoom(zoomedOut(getZoom()));
export const resetZoom = () => setZoom(1);

export function useZoom(): number {
  return useSyncExternalStore(changes.subscribe, getZoom);
}
