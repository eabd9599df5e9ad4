import type * as Monaco from "monaco-editor";
import { afterEach, describe, expect, it, vi } from "vitest";
import { followMarkers, problemsStore } from "./problemsStore";

type Marker = { message: string; severity: number; startLineNumber: number; startColumn: number; owner: string };

/** Just what the follower reads of Monaco: models by address, their markers and the change event. */
function fakeMonaco() {
  const markers = new Map<string, Marker[]>();
  const models = new Set<string>();
  const buffers = new Set<string>();
  let listener: (uris: readonly Monaco.Uri[]) => void = () => {};
  const uri = (path: string) => ({ scheme: "file", fsPath: path, toString: () => `file://${path}` }) as Monaco.Uri;
  const monaco = {
    editor: {
      getModel: (address: Monaco.Uri) =>
        models.has(address.fsPath)
          ? {
              uri: address,
              isDisposed: () => false,
              getOffsetAt: ({ lineNumber }: Monaco.IPosition) => (lineNumber - 1) * 10,
            }
          : null,
      getModelMarkers: ({ resource }: { resource: Monaco.Uri }) => markers.get(resource.fsPath) ?? [],
      onDidChangeMarkers: (callback: typeof listener) => {
        listener = callback;
        return { dispose: () => (listener = () => {}) };
      },
    },
  } as unknown as typeof Monaco;
  return {
    monaco,
    isBuffer: (address: Monaco.Uri) => buffers.has(address.fsPath),
    /** A file the editor has open. */
    open: (path: string) => models.add(path) && buffers.add(path),
    /** A model of the editor library that is no buffer of the editor's. */
    scratch: (path: string) => models.add(path),
    set(path: string, owner: string, messages: string[]) {
      const others = (markers.get(path) ?? []).filter((marker) => marker.owner !== owner);
      const own = messages.map((message) => ({ message, severity: 8, startLineNumber: 1, startColumn: 1, owner }));
      markers.set(path, [...others, ...own]);
      listener([uri(path)]);
    },
  };
}

const messages = (path: string) => (problemsStore.getState().byFile[path] ?? []).map((problem) => problem.message);

describe("the problem list follows the editor's markers", () => {
  afterEach(() => {
    vi.useRealTimers();
    problemsStore.clear();
  });

  it("takes every owner's markers, once per frame, only for open files it lists, and forgets closed files", () => {
    vi.useFakeTimers({ toFake: ["requestAnimationFrame"] });
    const fake = fakeMonaco();
    const follower = followMarkers(fake.monaco, fake.isBuffer);
    fake.open("/p/a.ts");
    fake.open("/p/notes.txt");
    fake.scratch("/tovrane-debug-trial-1/trial.ts");
    fake.set("/tovrane-debug-trial-1/trial.ts", "typescript", ["'}' expected."]);
    fake.set("/p/a.ts", "typescript", ["Cannot find name 'x'."]);
    fake.set("/p/a.ts", "tovrane-realtime-syntax", ["Unexpected token"]);
    fake.set("/p/a.ts", "lsp", ["TypeScript language server is not available."]);
    fake.set("/p/notes.txt", "spell", ["Unknown word"]);
    expect(messages("/p/a.ts")).toEqual([]);
    vi.advanceTimersToNextFrame();
    expect(messages("/p/a.ts")).toEqual(["Cannot find name 'x'.", "Unexpected token"]);
    expect(problemsStore.getState().byFile["/p/notes.txt"]).toBeUndefined();
    expect(Object.keys(problemsStore.getState().byFile)).toEqual(["/p/a.ts"]);

    fake.set("/p/a.ts", "typescript", []);
    vi.advanceTimersToNextFrame();
    expect(messages("/p/a.ts")).toEqual(["Unexpected token"]);

    follower.forget("/p/a.ts");
    expect(problemsStore.getState().byFile).toEqual({});
    follower.dispose();
  });
});
