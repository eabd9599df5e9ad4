// Asking for one inline suggestion: packs first, then the model after the
// typing pause, one request in flight per page, answers that arrive for a
// moved cursor or a changed text dropped, and the cache of suggestions the
// user types along with.

import type { SuggestionModel } from "./suggestionModel";
import type { PackSuggestion } from "./packRules";
import { isAbortError, type RelatedCodeEntry } from "../models/types";
import { errorText } from "../../base/errorText";
import type { InlineCompletionSettings } from "./settings";
import { setQuilletStatus, quilletStatus } from "./status";
import {
  ANCHOR_LENGTH,
  cachedRemainder,
  cleanSuggestion,
  durationText,
  hasEnoughText,
  isMultiline,
  nextAverage,
  remember,
  suffixAllowsSuggestion,
  type SuggestionCacheEntry,
} from "./suggestionText";

/** What the editor tells of the place a suggestion is asked for. */
export interface SuggestionPlace {
  uri: string;
  path: string;
  extension: string;
  text: string;
  offset: number;
  line: number;
  column: number;
  version: number;
  linePrefix: string;
  lineSuffix: string;
  /** From 8 lines above the cursor up to it. */
  recent: string;
  /** From 120 lines above, column 1, to the cursor. */
  prefix: string;
  /** From the cursor to the end of the line 80 lines below. */
  suffix: string;
  explicit: boolean;
  /** When the user last typed or moved the cursor (the clock of `now`); the typing pause counts from it. */
  inputAt?: number;
  /** False once the token is cancelled, the version moved or the cursor left. */
  isCurrent(): boolean;
}

export interface Suggestion {
  insertText: string;
  /** Offsets in the document the insertion replaces. */
  start: number;
  end: number;
  /** Filter text, when nothing is replaced. */
  filterText?: string;
  /** Characters before the cursor (the word just typed) that accepting deletes. */
  deleteBefore?: number;
}

export interface EngineDeps {
  settings(): InlineCompletionSettings;
  /** The suggestion model, or null when none is set up. */
  model(): SuggestionModel | null;
  packs?(place: SuggestionPlace): PackSuggestion | null;
  relatedCode(place: SuggestionPlace): Promise<RelatedCodeEntry[]>;
  prefetchImports?(place: SuggestionPlace): void;
  draftHintShowing?(): boolean;
  sleep(ms: number): Promise<void>;
  now(): number;
  debug?(message: string, detail: unknown): void;
  warn?(message: string, detail: unknown): void;
}

interface InFlight {
  key: string;
  answer: Promise<string>;
  controller: AbortController;
  settled: Promise<void>;
  startedAt: number;
}

export function createSuggestionEngine(deps: EngineDeps) {
  let cache: SuggestionCacheEntry[] = [];
  let average: number | null = null;
  let inFlight: InFlight | null = null;
  let lastError = "";

  function start(key: string, place: SuggestionPlace, model: SuggestionModel, multiline: boolean): InFlight {
    const controller = new AbortController();
    const startedAt = deps.now();
    const answer = (async () => {
      let relatedCode: RelatedCodeEntry[] = [];
      try {
        relatedCode = await deps.relatedCode(place);
      } catch (failure) {
        deps.warn?.("[Quillet] Could not collect related code:", failure);
      }
      deps.prefetchImports?.(place);
      if (controller.signal.aborted) throw new DOMException("The operation was aborted.", "AbortError");
      // The model's share of a suggestion's time, apart from the page's.
      performance.mark("tovrane-quillet-ask");
      try {
        return await model.client.getCompletion(place.prefix, place.suffix, place.path, place.extension || "txt", {
          signal: controller.signal,
          multiline,
          relatedCode,
        });
      } finally {
        performance.mark("tovrane-quillet-answer");
      }
    })();
    const request: InFlight = { key, answer, controller, startedAt, settled: Promise.resolve() };
    request.settled = answer
      .then(
        () => {
          average = nextAverage(average, deps.now() - startedAt);
          if (inFlight === request)
            setQuilletStatus({ state: "idle", detail: `Suggestions take about ${durationText(average)}` });
        },
        (failure: unknown) => {
          if (inFlight !== request) return;
          if (isAbortError(failure) || controller.signal.aborted) setQuilletStatus({ state: "idle", detail: null });
          else setQuilletStatus({ state: "error", detail: errorText(failure) });
        },
      )
      .finally(() => {
        if (inFlight === request) inFlight = null;
      });
    inFlight = request;
    setQuilletStatus({ state: "thinking" });
    return request;
  }

  async function provide(place: SuggestionPlace): Promise<Suggestion | null> {
    if (!suffixAllowsSuggestion(place.lineSuffix)) return null;
    const settings = deps.settings();
    try {
      const packed = deps.packs?.(place);
      if (packed)
        return packed.currentWord
          ? {
              insertText: packed.insertText,
              start: place.offset,
              end: place.offset,
              filterText: packed.currentWord,
              deleteBefore: packed.currentWord.length,
            }
          : { insertText: packed.insertText, start: place.offset, end: place.offset, filterText: packed.insertText };
    } catch (failure) {
      deps.warn?.("[Quillet] Local completion failed:", failure);
    }
    if (settings.mode !== "hybrid") return null;
    const model = deps.model();
    if (!model) return null;
    if (!model.ready) {
      setQuilletStatus({ state: "unavailable", detail: `${model.label} is not available yet` });
      return null;
    }
    if (quilletStatus.getSnapshot().state === "unavailable") setQuilletStatus({ state: "idle", detail: null });

    const cached = cachedRemainder(cache, place.uri, place.text, place.offset, place.lineSuffix);
    if (cached) return { insertText: cached, start: place.offset, end: place.offset, filterText: cached };

    const key = [place.uri, place.line, place.column, place.version].join(":");
    const multiline = isMultiline(place.linePrefix);
    if (!hasEnoughText(place.recent)) return null;
    if (!place.explicit) {
      const waited = place.inputAt === undefined ? 0 : Math.max(0, deps.now() - place.inputAt);
      await deps.sleep(Math.max(0, settings.aiDelayMs - waited));
      if (!place.isCurrent() || deps.draftHintShowing?.()) return null;
    }
    try {
      if (inFlight && inFlight.key !== key) {
        const old = inFlight;
        old.controller.abort();
        await old.settled;
        if (!place.isCurrent()) return null;
      }
      const request = inFlight?.key === key ? inFlight : start(key, place, model, multiline);
      const answer = await request.answer;
      if (!answer || !place.isCurrent()) return null;
      const cleaned = cleanSuggestion({
        answer,
        prefix: place.prefix,
        linePrefix: place.linePrefix,
        lineSuffix: place.lineSuffix,
        maxLines: settings.maxLines,
        multiline,
      });
      if (!cleaned) return null;
      deps.debug?.("[Quillet] Inline suggestion ready:", {
        line: place.line,
        column: place.column,
        characters: cleaned.insertText.length,
      });
      const replaces = cleaned.replaceBefore > 0 || cleaned.replaceAfter > 0;
      if (!replaces)
        cache = remember(cache, {
          uri: place.uri,
          offset: place.offset,
          anchor: place.text.slice(Math.max(0, place.offset - ANCHOR_LENGTH), place.offset),
          lineSuffix: place.lineSuffix,
          insertText: cleaned.insertText,
        });
      return {
        insertText: cleaned.insertText,
        start: Math.max(0, place.offset - cleaned.replaceBefore),
        end: Math.min(place.text.length, place.offset + cleaned.replaceAfter),
        filterText: replaces ? undefined : cleaned.insertText,
      };
    } catch (failure) {
      if (isAbortError(failure)) return null;
      const message = errorText(failure);
      if (message !== lastError) {
        lastError = message;
        deps.warn?.("[Quillet] Completion failed:", failure);
      }
      return null;
    }
  }

  return {
    provide,
    /** Forgets the cache and the timing, as when the model changes. */
    reset() {
      cache = [];
      average = null;
    },
    clearCache() {
      cache = [];
    },
    cancel() {
      inFlight?.controller.abort();
    },
    get busy() {
      return inFlight !== null;
    },
  };
}

export type SuggestionEngine = ReturnType<typeof createSuggestionEngine>;
