// One panel's running search: the current id, the results merged from its
// batches, and whether it is still searching. Batches of any other id are
// ignored. The search ends with its done batch, its call's answer or its
// call's failure, whichever comes first; a failure is kept as the error.
//
// Batches are queued as they arrive and merged on display frames within a
// time budget, so a burst of batches is spread over frames instead of making
// one long task; the rows are published once per frame.

import type { WorkspaceSearchBatch, WorkspaceSearchOptions } from "../invoke";
import { emptyResults, mergeBatch, type SearchResults } from "./searchModel";
import { createEmitter } from "../base/store";
import { perfMonitor } from "../frame/perfMonitor";

/** Merging time per frame; at least one batch is merged on every frame. */
export const FRAME_BUDGET_MS = 6;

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
  private pending: WorkspaceSearchBatch[] = [];
  /** When the done batch arrived, for the elapsed time shown. */
  private doneAt: number | null = null;
  /** The call answered while batches were queued. */
  private endWhenMerged = false;
  private readonly changes = createEmitter();

  constructor(
    private readonly backend: SearchBackend,
    private readonly requestFrame: (callback: () => void) => number = (callback) => requestAnimationFrame(callback),
    private readonly cancelFrame: (handle: number) => void = (handle) => cancelAnimationFrame(handle),
    private readonly now: () => number = () => performance.now(),
  ) {}

  subscribe = (listener: () => void) => this.changes.subscribe(listener);

  getSnapshot = () => this.snapshot;

  get searchId(): string | null {
    return this.currentId;
  }

  private publish(change: Partial<SearchSnapshot> = {}): void {
    // A new results object each time, so views memoised on it rebuild.
    const results = { ...(change.results ?? this.snapshot.results) };
    this.snapshot = { ...this.snapshot, ...change, results, version: this.snapshot.version + 1 };
    this.changes.emit();
  }

  private dropFrame(): void {
    if (this.frame !== null) this.cancelFrame(this.frame);
    this.frame = null;
    this.pending = [];
    this.doneAt = null;
    this.endWhenMerged = false;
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
        if (this.currentId !== id || !this.snapshot.searching) return;
        // Batches still queued end the search once merged.
        if (this.pending.length > 0) this.endWhenMerged = true;
        else this.publish({ searching: false });
      },
      (failure: unknown) => {
        if (this.currentId !== id) return;
        // What arrived before the failure is kept.
        for (const batch of this.pending) mergeBatch(this.snapshot.results, batch);
        this.dropFrame();
        this.publish({
          results: { ...this.snapshot.results, error: this.backend.errorText(failure) },
          searching: false,
        });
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
    if (batch.done) this.doneAt = this.now();
    this.pending.push(batch);
    this.frame ??= this.requestFrame(this.mergePending);
  }

  private readonly mergePending = () => {
    this.frame = null;
    const deadline = this.now() + FRAME_BUDGET_MS;
    let changed = false;
    let merged = 0;
    while (this.pending.length > 0 && (merged === 0 || this.now() < deadline)) {
      const batch = this.pending.shift()!;
      merged += 1;
      changed = mergeBatch(this.snapshot.results, batch) || batch.error !== null || changed;
      if (batch.done) {
        const finishedAt = this.doneAt ?? this.now();
        if (!batch.cancelled) {
          perfMonitor.measure("search.workspace.stream", this.startedAt, {
            files: this.snapshot.results.files.size,
            names: this.snapshot.results.names.length,
          });
        }
        this.dropFrame();
        this.publish({
          searching: false,
          elapsedMs: batch.cancelled ? this.snapshot.elapsedMs : finishedAt - this.startedAt,
        });
        return;
      }
    }
    if (this.pending.length > 0) this.frame = this.requestFrame(this.mergePending);
    else if (this.endWhenMerged) {
      this.endWhenMerged = false;
      this.publish({ searching: false });
      return;
    }
    if (changed) this.publish();
  };
}
