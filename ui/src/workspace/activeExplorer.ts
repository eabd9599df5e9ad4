// The explorer of the open project, kept for the frame's actions, and the
// holding folder its deletes park items in: apart from the panel, so the
// workspace's doors do not load the panel and its libraries.

import { appDataDir } from "../invoke";
import type { ExplorerModel } from "./explorerModel";
import { holdingFolderOf } from "./holding";

let holding: Promise<string> | null = null;
/** The holding folder, resolved once per page. */
export function holdingFolder(): Promise<string> {
  holding ??= appDataDir().then(holdingFolderOf);
  holding.catch(() => (holding = null));
  return holding;
}

let activeModel: ExplorerModel | null = null;
export const activeExplorer = () => activeModel;
const waiting = new Set<(model: ExplorerModel) => void>();

/** Records the panel's model while it is shown; hiding clears only that model. */
export function setActiveExplorer(model: ExplorerModel, shown: boolean) {
  if (shown) {
    activeModel = model;
    for (const resolve of [...waiting]) resolve(model);
    waiting.clear();
  } else if (activeModel === model) activeModel = null;
}

/** The shown explorer's model, once a panel shows one; null when none does within `timeoutMs`. */
export function shownExplorer(timeoutMs: number): Promise<ExplorerModel | null> {
  if (activeModel) return Promise.resolve(activeModel);
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      waiting.delete(take);
      resolve(null);
    }, timeoutMs);
    const take = (model: ExplorerModel) => {
      clearTimeout(timer);
      resolve(model);
    };
    waiting.add(take);
  });
}
