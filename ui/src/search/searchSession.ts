// One panel's running search: the current id, the results merged from its
// batches, and whether it is still searching. Batches of any other id are
// ignored. The search ends with its done batch, its call's answer or its
// call's failure, whichever comes first; a failure is kept as the error.

import type { WorkspaceSearchBatch, WorkspaceSearchOptions } from "../invoke";
import { emptyResults, mergeBatch, type SearchResults } from "./searchModel";

export interface SearchBackend {
  start(query: string, options: WorkspaceSearchOptions, searchId: string): Promise<unknown>;
  cancel(searchId: string): Promise<unknown>;
  errorText(failure: unknown): string;
}

export interface SearchSnapshot {
  results: SearchResults;
  searching: boolean;
  elapsedMs: number | null;
  /** Changes whenever the rows may have changed. */
  version: number;
}

export class SearchSession {
  private snapshot: SearchSnapshot = { results: emptyResults(), searching: false, elapsedMs: null, version: 0 };
  private currentId: string | null = null;
  private counter = 0;
  private startedAt = 0;
  private frame: number | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly backend: SearchBackend,
    private readonly requestFrame: (callback: () => void) => number = (callback) => requestAnimationFrame(callback),
    private readonly cancelFrame: (handle: number) => void = (handle) => cancelAnimationFrame(handle),
    private readonly now: () => number = () => performance.now(),
  ) {}

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getSnapshot = () => this.snapshot;

  get searchId(): string | null {
    return this.currentId;
  }

  private publish(change: Partial<SearchSnapshot> = {}): void {
    // A new results object each time, so views memoised on it rebuild.
    const results = { ...(change.results ?? this.snapshot.results) };
    this.snapshot = { ...this.snapshot, ...change, results, version: this.snapshot.version + 1 };
    for (const listener of this.listeners) listener();
  }

  private dropFrame(): void {
    if (this.frame !== null) this.cancelFrame(this.frame);
    this.frame = null;
  }

  /** Cancels the current search and starts one for the query; an empty query only clears. */
  run(query: string, options: WorkspaceSearchOptions): void {
    this.stop();
    if (query.trim() === "") {
      this.publish({ results: emptyResults(), searching: false, elapsedMs: null });
      return;
    }
    this.counter += 1;
    const id = `search-${this.counter}-${Date.now()}`;
    this.currentId = id;
    this.startedAt = this.now();
    this.publish({ results: emptyResults(), searching: true, elapsedMs: null });
    this.backend.start(query, options, id).then(
      () => {
        if (this.currentId === id && this.snapshot.searching) this.publish({ searching: false });
      },
      (failure: unknown) => {
        if (this.currentId !== id) return;
        this.dropFrame();
        this.publish({ results: { ...this.snapshot.results, error: this.backend.errorText(failure) }, searching: false });
      },
    );
  }

  /** Cancels the current search (errors ignored). */
  stop(): void {
    this.dropFrame();
    const previous = this.currentId;
    this.currentId = null;
    if (previous) this.backend.cancel(previous).catch(() => undefined);
  }

  receive(batch: WorkspaceSearchBatch): void {
    if (this.currentId === null || batch.search_id !== this.currentId) return;
    const arrived = mergeBatch(this.snapshot.results, batch);
    if (batch.done) {
      this.dropFrame();
      this.publish({
        searching: false,
        elapsedMs: batch.cancelled ? this.snapshot.elapsedMs : this.now() - this.startedAt,
      });
    } else if (arrived || batch.error) {
      // One rebuild per display frame however many batches arrive.
      this.frame ??= this.requestFrame(() => {
        this.frame = null;
        this.publish();
      });
    }
  }
}
