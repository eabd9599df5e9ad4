// What the two workers answer, kept apart from the worker files so tests run them in-process.

import { buildCodeMap } from "./graph";
import { analyseSource } from "./outline";
import type { CodeMapResult, SourceAnalysis } from "./types";

export const TOO_DEEP = "This file is nested too deeply to map.";

export interface CodeMapRequest {
  id: number;
  path: string;
  source: string;
}
export interface CodeMapAnswer {
  id: number;
  result: CodeMapResult | null;
  error: string | null;
}
export interface AnalysisRequest {
  id: number;
  path?: string;
  source: string;
  language?: string;
}
export interface AnalysisAnswer {
  id: number;
  result: SourceAnalysis | null;
}

/** Failure text: a stack overflow from very deep nesting gets words a user can act on. */
function failureText(failure: unknown): string {
  if (failure instanceof RangeError && /call stack/i.test(failure.message)) return TOO_DEEP;
  return failure instanceof Error ? failure.message : String(failure);
}

/** The code-map worker's handler, answering a repeat of its last (path, source) from a one-entry cache. */
export function createCodeMapAnswerer() {
  let last: { path: string; source: string; answer: Omit<CodeMapAnswer, "id"> } | null = null;
  return (request: CodeMapRequest): CodeMapAnswer => {
    if (last && last.path === request.path && last.source === request.source) return { id: request.id, ...last.answer };
    let answer: Omit<CodeMapAnswer, "id">;
    try {
      answer = { result: buildCodeMap(request.path, request.source), error: null };
    } catch (failure) {
      answer = { result: null, error: failureText(failure) };
    }
    last = { path: request.path, source: request.source, answer };
    return { id: request.id, ...answer };
  };
}

/** The source-analysis worker's handler, with its one-entry cache. */
export function createAnalysisAnswerer() {
  let last: { path?: string; source: string; language?: string; result: SourceAnalysis | null } | null = null;
  return (request: AnalysisRequest): AnalysisAnswer => {
    if (last && last.path === request.path && last.source === request.source && last.language === request.language)
      return { id: request.id, result: last.result };
    let result: SourceAnalysis | null;
    try {
      result = analyseSource(request.path, request.source, request.language);
    } catch {
      result = null;
    }
    last = { path: request.path, source: request.source, language: request.language, result };
    return { id: request.id, result };
  };
}
