// Searching within one file from outside the search panel (the editor's tab
// bar): the path goes under the panel's scope key, the panel opens, and the
// window event reaches a panel that is already mounted. A panel that mounts
// now reads the scope key instead.

import { dispatchWindowEvent } from "../base/windowEvents";
import { getLayout, toggleSearch } from "./layoutStore";

declare module "../base/windowEvents" {
  interface WindowEvents {
    /** Searches within one file (`filename` from older senders). */
    "tovrane-search-in-file": { path?: string; filename?: string } | null | undefined;
  }
}

export const SCOPE_KEY = "tovrane:search-file-filter";
export const SEARCH_IN_FILE_EVENT = "tovrane-search-in-file";

export function searchInFile(path: string): void {
  try {
    sessionStorage.setItem(SCOPE_KEY, path);
  } catch {
    // Storage refused: the event still reaches a mounted panel.
  }
  if (!getLayout().searchVisible) toggleSearch();
  dispatchWindowEvent(SEARCH_IN_FILE_EVENT, { path });
}
