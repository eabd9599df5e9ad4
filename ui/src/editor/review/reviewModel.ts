// The state of one block-by-block review: the diff of (original, modified)
// from a one-shot worker, the blocks' decisions, the preview they add up to,
// and the one completion handed to the owner once the last block is decided.

import { createEmitter } from "../../base/store";
import type { DiffHunk, DiffLine } from "../../base/editWorkers/lineDiff";
import { INLINE_CHANGES_FAILED } from "../../base/editWorkers/lineDiff";
import { WorkerStartError, type ReviewDiff } from "../../base/editWorkers/client";
import {
  blockIndexOfLines,
  buildPreview,
  mergedText,
  nextPending,
  outcomeOf,
  REVIEW_BLOCK_LIMIT,
  REVIEW_CHAR_LIMIT,
  REVIEW_FAULT,
  REVIEW_NOT_STARTED,
  TOO_LARGE,
  TOO_MANY_BLOCKS,
  totalsOf,
  type Preview,
  type ReviewOutcome,
  type Totals,
} from "./reviewBlocks";

/** The two texts a decision was made on, so the owner can tell a stale review. */
export interface ReviewedTexts {
  original: string;
  modified: string;
}

export interface ReviewCallbacks {
  accept(texts: ReviewedTexts): void;
  reject(texts: ReviewedTexts): void;
  /** The merged text, in the file's own line breaks. */
  acceptPartial(text: string, texts: ReviewedTexts): void;
  /**
   * The last block is being decided (its button pressed, or the decision made);
   * the outcome's own callback follows the decision on the next frame.
   */
  settling?(outcome: ReviewOutcome): void;
}

/** Block decisions (one per block, null while undecided) kept beyond one view of the review. */
export interface KeptDecisions {
  recall(texts: ReviewedTexts): readonly (boolean | null)[] | undefined;
  keep(texts: ReviewedTexts, decisions: readonly (boolean | null)[]): void;
}

export interface ReviewDoors {
  /** The diff of the two texts; `signal` ends its worker once a newer diff supersedes it. */
  reviewDiff(original: string, modified: string, signal: AbortSignal): Promise<ReviewDiff>;
  /** Runs `work` on the next animation frame. */
  nextFrame(work: () => void): void;
  /** Where the decisions live, so that another view of the same change starts from them. */
  kept?: KeptDecisions;
}

export interface ReviewState {
  original: string;
  modified: string;
  ready: boolean;
  error: string | null;
  diffLines: readonly DiffLine[];
  hunks: readonly DiffHunk[];
  owner: Int32Array;
  preview: Preview;
  totals: Totals;
  /** The block Prev and Next move from. */
  current: number;
  /** Rises with every Prev or Next. */
  moved: number;
  /** Rises with every block decision. */
  decided: number;
  /** Rises with every new diff, so views know the blocks were replaced. */
  generation: number;
}

const EMPTY_PREVIEW: Preview = { text: "", lineCount: 0, lineMap: new Int32Array(0) };

function failureText(failure: unknown): string {
  if (failure instanceof WorkerStartError) return REVIEW_NOT_STARTED;
  const message = failure instanceof Error ? failure.message : "";
  return !message || message === INLINE_CHANGES_FAILED ? REVIEW_FAULT : message;
}

export function createReviewModel(doors: ReviewDoors, callbacks: ReviewCallbacks) {
  let state: ReviewState = {
    original: "",
    modified: "",
    ready: false,
    error: null,
    diffLines: [],
    hunks: [],
    owner: new Int32Array(0),
    preview: EMPTY_PREVIEW,
    totals: { added: 0, removed: 0, pending: 0 },
    current: -1,
    moved: 0,
    decided: 0,
    generation: 0,
  };
  const emitter = createEmitter();
  let request = 0;
  /** Ends the worker of the diff being computed, once another replaces it. */
  let running: AbortController | null = null;
  let completed = false;
  /** The block whose decision completed the review, so a declined outcome can take it back. */
  let lastDecided = -1;
  let closed = false;
  const set = (next: Partial<ReviewState>) => {
    state = { ...state, ...next };
    emitter.emit();
  };

  function compute(original: string, modified: string) {
    request += 1;
    const mine = request;
    running?.abort();
    running = null;
    completed = false;
    set({
      original,
      modified,
      ready: false,
      error: null,
      diffLines: [],
      hunks: [],
      owner: new Int32Array(0),
      preview: EMPTY_PREVIEW,
      totals: { added: 0, removed: 0, pending: 0 },
      current: -1,
      generation: state.generation + 1,
    });
    if (original.length + modified.length > REVIEW_CHAR_LIMIT) {
      set({ error: TOO_LARGE });
      return;
    }
    const controller = new AbortController();
    running = controller;
    doors.reviewDiff(original, modified, controller.signal).then(
      (answer) => {
        if (running === controller) running = null;
        if (mine !== request || closed) return;
        if (answer.hunks.length > REVIEW_BLOCK_LIMIT) {
          set({ error: TOO_MANY_BLOCKS });
          return;
        }
        const owner = blockIndexOfLines(answer.diffLines, answer.hunks);
        // Decisions made in another view of the same change (the other form, the tab before it was closed).
        const kept = doors.kept?.recall({ original, modified });
        const hunks =
          kept && kept.length === answer.hunks.length
            ? answer.hunks.map((hunk, index) => ({ ...hunk, accepted: kept[index] ?? null }))
            : answer.hunks;
        const firstPending = nextPending(hunks, -1, 1);
        set({
          ready: true,
          diffLines: answer.diffLines,
          hunks,
          owner,
          preview: buildPreview(answer.diffLines, hunks, owner),
          totals: totalsOf(hunks),
          current: hunks.length === 0 ? -1 : Math.max(0, firstPending),
        });
        // A view closed between the last decision and its outcome left it to this one.
        finishIfDecided();
      },
      (failure) => {
        if (running === controller) running = null;
        if (mine === request && !closed) set({ error: failureText(failure) });
      },
    );
  }

  const keep = () =>
    doors.kept?.keep(
      { original: state.original, modified: state.modified },
      state.hunks.map((hunk) => hunk.accepted),
    );

  function finishIfDecided() {
    const outcome = outcomeOf(state.hunks);
    if (!outcome || completed) return;
    completed = true;
    callbacks.settling?.(outcome);
    const { preview, original, modified } = state;
    doors.nextFrame(() => {
      if (closed) return;
      if (outcome === "accept") callbacks.accept({ original, modified });
      else if (outcome === "reject") callbacks.reject({ original, modified });
      else callbacks.acceptPartial(mergedText(preview, original, modified), { original, modified });
    });
  }

  return {
    getState: () => state,
    subscribe: (listener: () => void) => emitter.subscribe(listener),
    /** Starts (or keeps) the review of these texts. */
    load(original: string, modified: string) {
      if (state.generation > 0 && original === state.original && modified === state.modified) return;
      compute(original, modified);
    },
    retry: () => compute(state.original, state.modified),
    /** Decides one block; a decision can change until the last block is decided. */
    decide(block: number, accepted: boolean) {
      if (!state.ready || completed || !state.hunks[block]) return;
      const hunks = state.hunks.map((hunk, index) => (index === block ? { ...hunk, accepted } : hunk));
      const next = nextPending(hunks, block, 1);
      set({
        hunks,
        preview: buildPreview(state.diffLines, hunks, state.owner),
        totals: totalsOf(hunks),
        current: next < 0 ? block : next,
        decided: state.decided + 1,
      });
      lastDecided = block;
      keep();
      finishIfDecided();
    },
    /**
     * A block's button is pressed: when its decision would be the last, the owner
     * hears of the outcome now, before the click (whose mouse events the desktop
     * window can deliver after the keys typed next).
     */
    pressing(block: number, accepted: boolean) {
      if (!state.ready || completed || !state.hunks[block]) return;
      const outcome = outcomeOf(state.hunks.map((hunk, index) => (index === block ? { ...hunk, accepted } : hunk)));
      if (outcome) callbacks.settling?.(outcome);
    },
    /** After the user declined the outcome: the block decided last is pending again. */
    reopen() {
      if (!completed || closed) return;
      completed = false;
      const hunks = state.hunks.map((hunk, index) => (index === lastDecided ? { ...hunk, accepted: null } : hunk));
      set({
        hunks,
        preview: buildPreview(state.diffLines, hunks, state.owner),
        totals: totalsOf(hunks),
        current: lastDecided,
      });
      keep();
    },
    /** Moves to the previous or next undecided block; answers it, or -1. */
    move(step: 1 | -1): number {
      const target = nextPending(state.hunks, state.current < 0 ? (step > 0 ? -1 : 0) : state.current, step);
      if (target >= 0) set({ current: target, moved: state.moved + 1 });
      return target;
    },
    // Whatever the blocks' states: these work even when the review could not be computed.
    acceptAll: () => callbacks.accept({ original: state.original, modified: state.modified }),
    rejectAll: () => callbacks.reject({ original: state.original, modified: state.modified }),
    dispose() {
      closed = true;
      request += 1;
      running?.abort();
      running = null;
    },
  };
}

export type ReviewModel = ReturnType<typeof createReviewModel>;
