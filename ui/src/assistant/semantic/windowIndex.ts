// The window's project index as the agent's code search and the inline
// assistant reach it. The page makes the index on first use and lends this
// door once at start; without it a search finds nothing.

import { createSeam } from "../../base/seam";
import type { SearchResult } from "./projectIndexer";

export interface SemanticSearch {
  searchSemantic(query: string, limit: number): Promise<SearchResult[]>;
}

const windowIndex = createSeam<SemanticSearch>();

export const provideSemanticSearch = windowIndex.provide;

export const searchWindowIndex = (query: string, limit: number): Promise<SearchResult[]> =>
  windowIndex.get()?.searchSemantic(query, limit) ?? Promise.resolve([]);
