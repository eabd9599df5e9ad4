// The history section's commits, loaded a page at a time as the list is
// scrolled. A store of its own, so that a page arriving re-renders the history
// list and nothing else of the panel.

import type { GitCommit } from "./GitService";
import { createEmitter } from "../base/store";

export interface HistorySnapshot {
  readonly commits: readonly GitCommit[];
  /** No commits beyond those loaded. */
  readonly complete: boolean;
}

/** Answers up to `count` commits after the first `skip`. */
export type HistoryPageLoader = (count: number, skip: number) => Promise<GitCommit[]>;

export class HistoryPages {
  private snapshot: HistorySnapshot = { commits: [], complete: true };
  private readonly hashes = new Set<string>();
  private readonly changes = createEmitter();
  private generation = 0;
  private loading = false;

  constructor(
    private readonly load: HistoryPageLoader,
    readonly pageSize: number,
    private readonly onError: (failure: unknown) => void,
  ) {}

  readonly subscribe = (listener: () => void) => this.changes.subscribe(listener);

  readonly getSnapshot = (): HistorySnapshot => this.snapshot;

  /** The newest commits, loaded afresh: what was shown goes, and so does a page still on its way. */
  reset(commits: readonly GitCommit[], complete: boolean) {
    this.generation += 1;
    this.loading = false;
    this.hashes.clear();
    this.publish({ commits: this.unseen(commits), complete });
  }

  /** Asks for the next page, unless one is on its way or there is none. */
  readonly loadMore = () => {
    if (this.loading || this.snapshot.complete) return;
    this.loading = true;
    const stamp = this.generation;
    this.load(this.pageSize, this.snapshot.commits.length).then(
      (page) => {
        if (stamp !== this.generation) return;
        this.loading = false;
        // A commit made meanwhile shifts the pages by one: each commit is kept once.
        const fresh = this.unseen(page);
        const { commits } = this.snapshot;
        this.publish({
          commits: fresh.length > 0 ? [...commits, ...fresh] : commits,
          complete: page.length < this.pageSize,
        });
      },
      (failure: unknown) => {
        if (stamp !== this.generation) return;
        this.loading = false;
        this.publish({ ...this.snapshot, complete: true });
        this.onError(failure);
      },
    );
  };

  private unseen(commits: readonly GitCommit[]): GitCommit[] {
    const fresh: GitCommit[] = [];
    for (const commit of commits) {
      if (this.hashes.has(commit.hash)) continue;
      this.hashes.add(commit.hash);
      fresh.push(commit);
    }
    return fresh;
  }

  private publish(next: HistorySnapshot) {
    this.snapshot = next;
    this.changes.emit();
  }
}
