// The page's side of the edit workers: every request ends in an answer or a
// fixed failure text, never a hang. Replacement and review-diff workers live
// for one request; the change-analysis worker is shared, matched by id, and
// ended when idle or at its first fault.

import type { ReplacementAnswer, ReplacementRequest } from "./replacement";
import type { ChangeAnalysis, ChangeAnalysisAnswer, DiffHunk, DiffLine, ReviewDiffAnswer } from "./lineDiff";
import { INLINE_CHANGES_FAILED } from "./lineDiff";

export const WORKER_TIMEOUT_MS = 30_000;
export const IDLE_SHUTDOWN_MS = 30_000;
export const REPLACEMENT_FAILED = "Unable to prepare replacement. Retry the edit.";
export const ANALYSIS_FAILED = "File change analysis failed. Retry the edit.";

/** The part of a Web Worker the client uses, so tests can run the handlers in-process. */
export interface WorkerPort {
  postMessage(message: unknown): void;
  terminate(): void;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  onmessageerror: ((event: MessageEvent) => void) | null;
}

export type WorkerFactory = () => WorkerPort;

export interface EditWorkerFactories {
  replacement: WorkerFactory;
  reviewDiff: WorkerFactory;
  changeAnalysis: WorkerFactory;
}

/** A worker that could not be started at all. */
export class WorkerStartError extends Error {}

/** The failure of a request whose asker no longer wants the answer. */
export class SupersededError extends Error {}

/**
 * Starts a worker for one message; its answer or the failure text, and the
 * worker is ended either way, or as soon as `signal` says the answer is no
 * longer wanted.
 */
function askOnce<Answer>(
  create: WorkerFactory,
  message: unknown,
  failureText: string,
  signal?: AbortSignal,
): Promise<Answer> {
  return new Promise<Answer>((resolve, reject) => {
    if (signal?.aborted) {
      reject(new SupersededError(failureText));
      return;
    }
    let worker: WorkerPort;
    try {
      worker = create();
    } catch {
      reject(new WorkerStartError(failureText));
      return;
    }
    const finish = (settle: () => void) => {
      clearTimeout(timer);
      signal?.removeEventListener("abort", superseded);
      worker.onmessage = worker.onerror = worker.onmessageerror = null;
      worker.terminate();
      settle();
    };
    const fail = () => finish(() => reject(new Error(failureText)));
    const superseded = () => finish(() => reject(new SupersededError(failureText)));
    signal?.addEventListener("abort", superseded);
    const timer = setTimeout(fail, WORKER_TIMEOUT_MS);
    worker.onmessage = (event) => finish(() => resolve(event.data as Answer));
    worker.onerror = fail;
    worker.onmessageerror = fail;
    try {
      worker.postMessage(message);
    } catch {
      fail();
    }
  });
}

export interface ReviewDiff {
  diffLines: DiffLine[];
  hunks: DiffHunk[];
}

/** Pending analyses of the shared worker, by id. */
interface Pending {
  resolve: (result: ChangeAnalysis) => void;
  reject: (failure: Error) => void;
  timer: ReturnType<typeof setTimeout>;
  promise: Promise<ChangeAnalysis>;
}

export class ChangeAnalysisClient {
  private worker: WorkerPort | null = null;
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private idleTimer: ReturnType<typeof setTimeout> | null = null;
  private last: { original: string; modified: string; promise: Promise<ChangeAnalysis> } | null = null;

  constructor(private readonly create: WorkerFactory) {}

  /** Added and deleted lines, the changed span and both versions' hashes. */
  analyse(original: string, modified: string): Promise<ChangeAnalysis> {
    if (this.last && this.last.original === original && this.last.modified === modified) return this.last.promise;
    const id = this.nextId;
    this.nextId += 1;
    let resolve!: (result: ChangeAnalysis) => void;
    let reject!: (failure: Error) => void;
    const promise = new Promise<ChangeAnalysis>((onResult, onFailure) => {
      resolve = onResult;
      reject = onFailure;
    });
    this.last = { original, modified, promise };
    const worker = this.started();
    if (!worker) {
      this.forget(promise);
      reject(new Error(ANALYSIS_FAILED));
      return promise;
    }
    if (this.idleTimer !== null) clearTimeout(this.idleTimer);
    this.idleTimer = null;
    const timer = setTimeout(() => this.shutDown(), WORKER_TIMEOUT_MS);
    this.pending.set(id, { resolve, reject, timer, promise });
    try {
      worker.postMessage({ id, original, modified });
    } catch {
      this.shutDown();
    }
    return promise;
  }

  /** Ends the worker and fails whatever is pending. */
  dispose(): void {
    this.shutDown();
  }

  private started(): WorkerPort | null {
    if (this.worker) return this.worker;
    try {
      const worker = this.create();
      worker.onmessage = (event) => this.receive(event.data as ChangeAnalysisAnswer);
      worker.onerror = () => this.shutDown();
      worker.onmessageerror = () => this.shutDown();
      this.worker = worker;
      return worker;
    } catch {
      return null;
    }
  }

  private forget(promise: Promise<ChangeAnalysis>): void {
    if (this.last?.promise === promise) this.last = null;
  }

  private receive(answer: ChangeAnalysisAnswer): void {
    const request = this.pending.get(answer?.id);
    if (!request) return;
    clearTimeout(request.timer);
    this.pending.delete(answer.id);
    if ("result" in answer) request.resolve(answer.result);
    else {
      this.forget(request.promise);
      request.reject(new Error(answer.error));
    }
    if (this.pending.size === 0) this.idleTimer = setTimeout(() => this.shutDown(), IDLE_SHUTDOWN_MS);
  }

  private shutDown(): void {
    if (this.idleTimer !== null) clearTimeout(this.idleTimer);
    this.idleTimer = null;
    if (this.worker) {
      this.worker.onmessage = this.worker.onerror = this.worker.onmessageerror = null;
      this.worker.terminate();
      this.worker = null;
    }
    const failed = [...this.pending.values()];
    this.pending.clear();
    for (const request of failed) {
      clearTimeout(request.timer);
      this.forget(request.promise);
      request.reject(new Error(ANALYSIS_FAILED));
    }
  }
}

export interface EditWorkers {
  /** The file's new content with the target replaced once, or fails with the text for the model. */
  replaceText(source: string, target: string, replacement: string): Promise<string>;
  /** The file's new content with lines start..end (1-based, inclusive) replaced, guarded by the agent hash. */
  replaceLines(source: string, start: number, end: number, replacement: string, expectedHash?: string): Promise<string>;
  /** Diff lines and review blocks of a proposed version; `signal` ends the worker when the answer is no longer wanted. */
  reviewDiff(original: string, modified: string, signal?: AbortSignal): Promise<ReviewDiff>;
  /** Change counts, line summary and hashes. */
  analyseChange(original: string, modified: string): Promise<ChangeAnalysis>;
}

export function createEditWorkers(factories: EditWorkerFactories): EditWorkers {
  const replace = async (request: ReplacementRequest) => {
    const answer = await askOnce<ReplacementAnswer>(factories.replacement, request, REPLACEMENT_FAILED);
    if (answer && typeof answer === "object" && "content" in answer && typeof answer.content === "string") {
      return answer.content;
    }
    throw new Error(answer && typeof answer === "object" && "error" in answer ? answer.error : REPLACEMENT_FAILED);
  };
  const analysis = new ChangeAnalysisClient(factories.changeAnalysis);
  return {
    replaceText: (source, target, replacement) => replace({ kind: "text", source, target, replacement }),
    replaceLines: (source, startLine, endLine, replacement, expectedHash) =>
      replace({ kind: "lines", source, startLine, endLine, replacement, expectedHash }),
    reviewDiff: async (original, modified, signal) => {
      const answer = await askOnce<ReviewDiffAnswer>(
        factories.reviewDiff,
        { original, modified },
        INLINE_CHANGES_FAILED,
        signal,
      );
      if (answer && typeof answer === "object" && "diffLines" in answer) return answer;
      throw new Error(answer && typeof answer === "object" && "error" in answer ? answer.error : INLINE_CHANGES_FAILED);
    },
    analyseChange: (original, modified) => analysis.analyse(original, modified),
  };
}
