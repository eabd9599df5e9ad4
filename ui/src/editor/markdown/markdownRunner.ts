// Where the preview's Markdown is parsed: the worker built into the page
// first, then the worker loaded from its own file, then the page itself.
// A worker that fails, faults or overruns is ended and the next one tried.
//
// The document is cut where its blocks are settled (a blank line before a
// plain paragraph) and the parts parsed apart, a batch of them per request,
// each request with its own time limit: a long document is drawn as its
// parts arrive, and a keystroke parses again only the part it changed.

import type { Root } from "hast";
import { settledSplits } from "../../components/Markdown";
import {
  answerRequest,
  HIGHLIGHT_DOCUMENT_BUDGET,
  type RenderedPart,
  type WorkerAnswer,
  type WorkerRequest,
} from "./markdownRender";

export const INLINE_WORKER_TIME_MS = 5_000;
export const FILE_WORKER_TIME_MS = 10_000;
/** Text of the parts sent in one request. */
export const BATCH_CHARACTERS = 48_000;

export interface MarkdownRunnerDoors {
  inlineWorker: () => Worker;
  fileWorker: () => Worker;
  /** The page's own parse (tests replace it to see the last step fail). */
  onPage?: (request: WorkerRequest) => WorkerAnswer;
  log?: (message: string, failure: unknown) => void;
}

export interface RenderedDocument {
  groups: Root[];
  /** False while later parts are still being parsed. */
  complete: boolean;
}

type Tier = "inline" | "file";

/** The document's parts, cut at its settled block boundaries. */
export function documentParts(text: string): string[] {
  const parts: string[] = [];
  let from = 0;
  for (const split of settledSplits(text)) {
    parts.push(text.slice(from, split));
    from = split;
  }
  parts.push(text.slice(from));
  return parts;
}

export function createMarkdownRunner(doors: MarkdownRunnerDoors) {
  const workers: Partial<Record<Tier, Worker>> = {};
  let held = new Map<string, RenderedPart>();
  let nextId = 1;
  let generation = 0;

  const end = (tier: Tier) => {
    workers[tier]?.terminate();
    delete workers[tier];
  };

  function ask(tier: Tier, request: Exclude<WorkerRequest, string>, limit: number): Promise<WorkerAnswer> {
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
      worker.postMessage({ ...request, id });
    });
  }

  const partsOf = (answer: WorkerAnswer, count: number): RenderedPart[] => {
    if ("error" in answer) throw new Error(answer.error);
    if (!("parts" in answer) || !Array.isArray(answer.parts) || answer.parts.length !== count) {
      throw new Error("The Markdown worker answered something else.");
    }
    return answer.parts;
  };

  async function parseBatch(sources: string[], budget: number): Promise<RenderedPart[]> {
    const request = { sources, highlight: true, budget };
    for (const [tier, limit] of [
      ["inline", INLINE_WORKER_TIME_MS],
      ["file", FILE_WORKER_TIME_MS],
    ] as const) {
      try {
        return partsOf(await ask(tier, request, limit), sources.length);
      } catch (failure) {
        end(tier);
        doors.log?.(`[MarkdownPreview] The ${tier} worker failed:`, failure);
      }
    }
    try {
      return partsOf((doors.onPage ?? answerRequest)(request), sources.length);
    } catch (failure) {
      doors.log?.("[MarkdownPreview] Fallback failed:", failure);
      throw failure;
    }
  }

  return {
    /**
     * Renders the text; `onProgress` gets the groups of the leading parts
     * ready so far. A newer render stops an older one between batches.
     */
    async render(source: string, onProgress?: (document: RenderedDocument) => void): Promise<RenderedDocument> {
      const mine = ++generation;
      const parts = documentParts(source);
      const known = new Map<string, RenderedPart>();
      for (const part of parts) {
        const found = held.get(part);
        if (found) known.set(part, found);
      }
      const assemble = (): RenderedDocument => {
        const groups: Root[] = [];
        for (const part of parts) {
          const rendered = known.get(part);
          if (!rendered) return { groups, complete: false };
          groups.push(...rendered.groups);
        }
        return { groups, complete: true };
      };
      const missing = [...new Set(parts.filter((part) => !known.has(part)))];
      let budget = HIGHLIGHT_DOCUMENT_BUDGET - [...known.values()].reduce((sum, part) => sum + part.highlighted, 0);
      while (missing.length > 0) {
        if (mine !== generation) throw new Error("A newer render took over.");
        const batch: string[] = [];
        let size = 0;
        while (missing.length > 0 && (batch.length === 0 || size + missing[0]!.length <= BATCH_CHARACTERS)) {
          const next = missing.shift()!;
          batch.push(next);
          size += next.length;
        }
        const rendered = await parseBatch(batch, budget);
        batch.forEach((part, index) => {
          known.set(part, rendered[index]!);
          // Kept at once: a render cut short by the next keystroke still leaves its parts.
          held.set(part, rendered[index]!);
          budget -= rendered[index]!.highlighted;
        });
        if (missing.length > 0) onProgress?.(assemble());
      }
      // Parts no longer in the document are let go once it is whole.
      if (mine === generation) held = known;
      return assemble();
    },
    dispose() {
      generation += 1;
      end("inline");
      end("file");
      held.clear();
    },
  };
}

export type MarkdownRunner = ReturnType<typeof createMarkdownRunner>;
