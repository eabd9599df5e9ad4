// The history section's commits: the 20 newest, loaded afresh with the
// panel. A store of its own, so that a new history re-renders the history
// list and nothing else of the panel.

import type { GitCommit } from "./GitService";
import { createEmitter } from "../base/store";

export interface HistorySnapshot {
  readonly commits: readonly GitCommit[];
}

export class HistoryCommits {
  private snapshot: HistorySnapshot = { commits: [] };
  private readonly changes = createEmitter();

  readonly subscribe = (listener: () => void) => this.changes.subscribe(listener);

  readonly getSnapshot = (): HistorySnapshot => this.snapshot;

  reset(commits: readonly GitCommit[]) {
    this.snapshot = { commits };
    this.changes.emit();
  }
}
