// Parts of the page that fail to download (a lazily loaded bundle, a style
// sheet): heard from the bundle loader, from unhandled rejections and from
// uncaught errors, and shown once as a banner that asks for a reload.

import { createEmitter } from "../base/store";
import { isLoadFailure } from "./crashRecovery";

let shown = false;
const changes = createEmitter();

export const isLoadFailureShown = () => shown;
export const subscribeLoadFailure = changes.subscribe;

export function reportLoadFailure() {
  if (shown) return;
  shown = true;
  changes.emit();
}

export function dismissLoadFailure() {
  if (!shown) return;
  shown = false;
  changes.emit();
}

let installed = false;

/** Installs the listeners once per page. */
export function installLoadFailureListeners(target: Window = window) {
  if (installed) return;
  installed = true;
  // Vite's loader announces a failed preload; its default is to throw, which the banner replaces.
  target.addEventListener("vite:preloadError", (event) => {
    event.preventDefault();
    const detail: unknown = (event as Event & { payload?: unknown }).payload;
    // Without a detail it was a style sheet.
    if (detail === undefined || detail === null || isLoadFailure(detail)) reportLoadFailure();
  });
  target.addEventListener("unhandledrejection", (event) => {
    if (isLoadFailure(event.reason)) reportLoadFailure();
  });
  target.addEventListener("error", (event) => {
    if (isLoadFailure(event.error ?? event.message)) reportLoadFailure();
  });
}
