// Choosing folders and files. The desktop window asks the system's own
// dialog; a browser tab of the web door has none, so the page shows its own
// chooser (listing through the back end), which the page provides once.

import { createSeam } from "../base/seam";
import { isBrowserTab, pickFiles, pickFolder } from "../invoke";

export type ChooserKind = "folder" | "files";

export interface ChooserAsk {
  title: string;
  kind: ChooserKind;
  /** Where the chooser starts; the home folder when not given. */
  startIn?: string;
}

/** Answers the chosen paths, or null when the user cancelled. */
export type PathChooser = (ask: ChooserAsk) => Promise<string[] | null>;

const pageChooser = createSeam<PathChooser>();

export const providePathChooser = pageChooser.provide;

/** The native dialog, or the page's chooser in a browser tab (or where the native one fails). */
async function choose<T>(native: () => Promise<T>, ask: ChooserAsk, fromChosen: (paths: string[] | null) => T) {
  const chooser = pageChooser.get();
  if (chooser && isBrowserTab()) return fromChosen(await chooser(ask));
  try {
    return await native();
  } catch (failure) {
    if (!chooser) throw failure;
    return fromChosen(await chooser(ask));
  }
}

/** One folder, or null when cancelled. */
export const chooseFolder = (title: string, startIn?: string): Promise<string | null> =>
  choose(
    () => pickFolder(title, startIn),
    { title, kind: "folder", startIn },
    (paths) => paths?.[0] ?? null,
  );

/** Files, empty when cancelled. */
export const chooseFiles = (title: string): Promise<string[]> =>
  choose(
    () => pickFiles(title),
    { title, kind: "files" },
    (paths) => paths ?? [],
  );
