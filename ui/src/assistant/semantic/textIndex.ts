// The keyword half of the project index, free of any file access: which paths
// are never indexed, the tokeniser, BM25 over an inverted index, chunking of
// file texts for embeddings and the cosine similarity of two vectors.

import { AUDIO_VIDEO_EXTENSIONS, extensionOf } from "../../base/mediaFiles";

export const BM25_K1 = 1.5;
export const BM25_B = 0.75;
export const CHUNK_SIZE = 1000;
export const CHUNK_OVERLAP = 200;

const SKIPPED_SEGMENTS = new Set([
  "node_modules",
  ".git",
  "dist",
  "build",
  ".next",
  "out",
  ".cache",
  ".turbo",
  "coverage",
  "__pycache__",
  "target",
  ".tovrane",
]);

const SKIPPED_EXTENSIONS = new Set([
  ...AUDIO_VIDEO_EXTENSIONS,
  // images, documents, archives, binaries, fonts, lock files
  "png",
  "jpg",
  "jpeg",
  "gif",
  "svg",
  "ico",
  "webp",
  "bmp",
  "pdf",
  "zip",
  "tar",
  "gz",
  "dmg",
  "exe",
  "dll",
  "so",
  "dylib",
  "wasm",
  "ttf",
  "woff",
  "woff2",
  "lock",
]);

const TEMPLATE_NAME = /\.(?:example|sample|template|dist)(?:\.(?:json|yaml|yml|toml|txt|ini))?$/;
const CREDENTIAL_NAME =
  /^(?:\.env(?:\..*)?|(?:\.envrc|\.npmrc|\.pypirc|\.netrc|\.secrets?|secrets?|credentials?)(?:\..*)?|id_rsa|id_ed25519|.*\.(?:pem|key|p12|pfx))$/;

function isCredentialSegment(segment: string): boolean {
  const name = segment.toLowerCase();
  return !TEMPLATE_NAME.test(name) && CREDENTIAL_NAME.test(name);
}

/** Whether a folder of this name is never descended into. */
export function isSkippedFolderName(name: string): boolean {
  return SKIPPED_SEGMENTS.has(name);
}

/**
 * Whether a path is never indexed, read or searched. Pass the path relative
 * to the project where it is known, so that the folders above the project
 * (a checkout under "build/" or "out/") do not hide the whole project.
 */
export function isSkippedIndexPath(path: string): boolean {
  const segments = path
    .replace(/\\/g, "/")
    .split("/")
    .filter((segment) => segment.length > 0);
  if (segments.some((segment) => SKIPPED_SEGMENTS.has(segment) || isCredentialSegment(segment))) return true;
  return SKIPPED_EXTENSIONS.has(extensionOf(segments[segments.length - 1] ?? ""));
}

/** Lower-case tokens of 2 to 59 characters; only a lower-to-upper case boundary splits a word. */
export function tokenize(text: string): string[] {
  return text
    .replace(/([a-z])([A-Z])/g, "$1 $2")
    .toLowerCase()
    .replace(/[^a-z0-9_]+/g, " ")
    .split(" ")
    .filter((token) => token.length >= 2 && token.length <= 59);
}

/** 1000-character chunks starting every 800 characters until one reaches the end. */
export function chunkText(text: string): string[] {
  if (text.length <= CHUNK_SIZE) return [text];
  const chunks: string[] = [];
  for (let start = 0; ; start += CHUNK_SIZE - CHUNK_OVERLAP) {
    chunks.push(text.slice(start, start + CHUNK_SIZE));
    if (start + CHUNK_SIZE >= text.length) return chunks;
  }
}

/** Cosine over the shorter common length; 0 when either vector is all zeros. */
export function cosineSimilarity(left: readonly number[], right: readonly number[]): number {
  const length = Math.min(left.length, right.length);
  let dot = 0;
  let leftNorm = 0;
  let rightNorm = 0;
  for (let index = 0; index < length; index += 1) {
    const a = left[index]!;
    const b = right[index]!;
    dot += a * b;
    leftNorm += a * a;
    rightNorm += b * b;
  }
  if (leftNorm === 0 || rightNorm === 0) return 0;
  return dot / (Math.sqrt(leftNorm) * Math.sqrt(rightNorm));
}

export interface IndexedTerms {
  uniqueTokens: Set<string>;
  length: number;
}

export interface KeywordScore {
  path: string;
  score: number;
}

/** An inverted index with BM25 scores; documents are keyed by path. */
export class KeywordIndex<Document extends IndexedTerms = IndexedTerms> {
  readonly documents = new Map<string, Document>();
  /** token → (path → occurrences of the token in that file) */
  readonly postings = new Map<string, Map<string, number>>();
  totalDocs = 0;
  avgDocLength = 0;

  clear(): void {
    this.documents.clear();
    this.postings.clear();
    this.recomputeStatistics();
  }

  /** Replaces the path's entry; `make` gets the new token set and length. */
  add(path: string, text: string, make: (terms: IndexedTerms) => Document): Document {
    this.dropPostings(path);
    const frequencies = new Map<string, number>();
    const tokens = tokenize(text);
    for (const token of tokens) frequencies.set(token, (frequencies.get(token) ?? 0) + 1);
    for (const [token, count] of frequencies) {
      let files = this.postings.get(token);
      if (files === undefined) {
        files = new Map();
        this.postings.set(token, files);
      }
      files.set(path, count);
    }
    const document = make({ uniqueTokens: new Set(frequencies.keys()), length: tokens.length });
    this.documents.set(path, document);
    return document;
  }

  /** Whether the path had an entry. Statistics are recomputed by the caller. */
  remove(path: string): boolean {
    this.dropPostings(path);
    return this.documents.delete(path);
  }

  recomputeStatistics(): void {
    this.totalDocs = this.documents.size;
    let total = 0;
    for (const document of this.documents.values()) total += document.length;
    this.avgDocLength = this.totalDocs === 0 ? 0 : total / this.totalDocs;
  }

  /** BM25 scores of every file holding a query token, best first. */
  scores(query: string): KeywordScore[] {
    if (this.totalDocs === 0) return [];
    const totals = new Map<string, number>();
    for (const token of new Set(tokenize(query))) {
      const files = this.postings.get(token);
      if (files === undefined) continue;
      const idf = Math.log(1 + (this.totalDocs - files.size + 0.5) / (files.size + 0.5));
      for (const [path, tf] of files) {
        const length = this.documents.get(path)?.length ?? 0;
        const norm = this.avgDocLength === 0 ? 1 : length / this.avgDocLength;
        const part = (idf * tf * (BM25_K1 + 1)) / (tf + BM25_K1 * (1 - BM25_B + BM25_B * norm));
        totals.set(path, (totals.get(path) ?? 0) + part);
      }
    }
    return [...totals].map(([path, score]) => ({ path, score })).sort((a, b) => b.score - a.score);
  }

  private dropPostings(path: string): void {
    const previous = this.documents.get(path);
    if (previous === undefined) return;
    for (const token of previous.uniqueTokens) {
      const files = this.postings.get(token);
      if (files === undefined) continue;
      files.delete(path);
      if (files.size === 0) this.postings.delete(token);
    }
  }
}
