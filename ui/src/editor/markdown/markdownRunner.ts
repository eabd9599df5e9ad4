// Where the preview's Markdown is parsed: the worker built into the page
// first, then the worker loaded from its own file, then the page itself.
// A worker that fails, faults or overruns is ended and the next one tried;
// the page keeps the groups it already holds, by key, so a worker answers
// only the groups a change touched.

import type { Root } from "hast";
import { answerRequest, type WorkerAnswer, type WorkerRequest } from "./markdownRender";

export const INLINE_WORKER_TIME_MS = 5_000;
export const FILE_WORKER_TIME_MS = 10_000;

export interface MarkdownRunnerDoors {
  inlineWorker: () => Worker;
  fileWorker: () => Worker;
  /** The page's own parse (tests replace it to see the last step fail). */
  onPage?: (request: WorkerRequest) => WorkerAnswer;
  log?: (message: string, failure: unknown) => void;
}

export interface RenderedDocument {
  groups: Root[];
  keys: string[];
}

type Tier = "inline" | "file";

export function createMarkdownRunner(doors: MarkdownRunnerDoors) {
  const workers: Partial<Record<Tier, Worker>> = {};
  const held = new Map<string, Root>();
  let nextId = 1;

  const end = (tier: Tier) => {
    workers[tier]?.terminate();
    delete workers[tier];
  };

  function ask(tier: Tier, request: { source: string; known: string[] }, limit: number): Promise<WorkerAnswer> {
    return new Promise((resolve, reject) => {
      let worker: Worker;
      try {
        worker = workers[tier] ??= tier === "inline" ? doors.inlineWorker() : doors.fileWorker();
      } catch (failure) {
        reject(failure instanceof Error ? failure : new Error(String(failure)));
        return;
      }
      const id = nextId++;
      const finish = (outcome: () => void) => {
        clearTimeout(timer);
        worker.removeEventListener("message", onMessage);
        worker.removeEventListener("error", onError);
        outcome();
      };
      const onMessage = (event: MessageEvent<WorkerAnswer>) => {
        if (event.data?.id !== id) return;
        finish(() => resolve(event.data));
      };
      const onError = (event: Event) => {
        event.preventDefault?.();
        end(tier);
        finish(() => reject(new Error("The Markdown worker failed.")));
      };
      const timer = setTimeout(() => {
        end(tier);
        finish(() => reject(new Error("The Markdown worker did not answer in time.")));
      }, limit);
      worker.addEventListener("message", onMessage);
      worker.addEventListener("error", onError);
      worker.postMessage({ id, source: request.source, highlight: true, known: request.known });
    });
  }

  function accept(answer: WorkerAnswer): RenderedDocument {
    if ("error" in answer) throw new Error(answer.error);
    const groups = answer.groups.map((group, index) => {
      const key = answer.keys[index]!;
      const found = group ?? held.get(key);
      if (!found) throw new Error("A group the page was said to hold is missing.");
      return found;
    });
    held.clear();
    groups.forEach((group, index) => held.set(answer.keys[index]!, group));
    return { groups, keys: answer.keys };
  }

  return {
    async render(source: string): Promise<RenderedDocument> {
      const request = { source, known: [...held.keys()] };
      for (const [tier, limit] of [
        ["inline", INLINE_WORKER_TIME_MS],
        ["file", FILE_WORKER_TIME_MS],
      ] as const) {
        try {
          return accept(await ask(tier, request, limit));
        } catch (failure) {
          end(tier);
          doors.log?.(`[MarkdownPreview] The ${tier} worker failed:`, failure);
        }
      }
      try {
        return accept((doors.onPage ?? answerRequest)({ source, highlight: true }));
      } catch (failure) {
        doors.log?.("[MarkdownPreview] Fallback failed:", failure);
        throw failure;
      }
    },
    dispose() {
      end("inline");
      end("file");
      held.clear();
    },
  };
}

export type MarkdownRunner = ReturnType<typeof createMarkdownRunner>;
