// Parts of the page that fail to download (a lazily loaded bundle, a style
// sheet): heard from the bundle loader, from unhandled rejections and from
// uncaught errors, and shown once as a banner that asks for a reload.

import { createEmitter } from "../base/store";
import { isLoadFailure, isStyleSheetFailure } from "./crashRecovery";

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
  // Vite's loader announces a failed preload or import, then throws it unless
  // told not to.
  target.addEventListener("vite:preloadError", (event) => {
    const detail: unknown = (event as Event & { payload?: unknown }).payload;
    const styleSheet = detail === undefined || detail === null || isStyleSheetFailure(detail);
    if (styleSheet || isLoadFailure(detail)) reportLoadFailure();
    // A style sheet that failed leaves its module usable: the import goes on
    // and the banner says the rest. A module that failed must reject its
    // import; taken as loaded, its callers would read nothing and crash.
    if (styleSheet) event.preventDefault();
  });
  target.addEventListener("unhandledrejection", (event) => {
    if (isLoadFailure(event.reason)) reportLoadFailure();
  });
  target.addEventListener("error", (event) => {
    if (isLoadFailure(event.error ?? event.message)) reportLoadFailure();
  });
}
