import type * as Monaco from "monaco-editor";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createRealtimeMarkers } from "./realtimeMarkers";
import type { SourceAnalysis } from "./codeMap/types";

vi.mock("../invoke", () => ({ validatePythonSyntax: vi.fn(async () => []) }));

/** The models by path and the markers set on them, per owner. */
function fakeMonaco(paths: string[]) {
  const set: { path: string; owner: string; markers: Monaco.editor.IMarkerData[] }[] = [];
  const monaco = {
    MarkerSeverity: { Error: 8, Warning: 4, Info: 2 },
    Uri: { file: (path: string) => ({ path }) },
    editor: {
      getModel: ({ path }: { path: string }) => (paths.includes(path) ? { path, isDisposed: () => false } : null),
      setModelMarkers: (model: { path: string }, owner: string, markers: Monaco.editor.IMarkerData[]) =>
        set.push({ path: model.path, owner, markers }),
    },
  } as unknown as typeof Monaco;
  return { monaco, set };
}

const syntaxMarker = (message: string, line: number) => ({
  severity: 8 as const,
  message,
  startLineNumber: line,
  startColumn: 1,
  endLineNumber: line,
  endColumn: 2,
  source: "TypeScript syntax" as const,
  code: "1005",
});

describe("realtime markers of script files", () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    ["/p/a.ts", "typescript"],
    ["/p/a.tsx", "typescript"],
    ["/p/a.js", "javascript"],
    ["/p/a.JSX", "javascript"],
  ])("asks the source-analysis worker about %s as %s and sets its markers", async (path, language) => {
    vi.useFakeTimers();
    const { monaco, set } = fakeMonaco([path]);
    const analyse = vi.fn(async (): Promise<SourceAnalysis> => ({
      symbols: [],
      markers: [syntaxMarker("'}' expected.", 3)],
    }));
    const realtime = createRealtimeMarkers(monaco, { analyse });
    realtime.schedule(path, () => "if (a) {\n");
    await vi.advanceTimersByTimeAsync(420);
    expect(analyse).toHaveBeenCalledWith("syntax", path, "if (a) {\n", language);
    expect(set).toEqual([
      {
        path,
        owner: "tovrane-realtime-syntax",
        markers: [{ ...syntaxMarker("'}' expected.", 3), severity: 8 }],
      },
    ]);
    realtime.dispose();
  });

  it("drops an answer a newer edit overtook, and keeps the markers when the worker answers nothing", async () => {
    vi.useFakeTimers();
    const { monaco, set } = fakeMonaco(["/p/a.ts"]);
    const answers: ((value: SourceAnalysis | null) => void)[] = [];
    const analyse = vi.fn(() => new Promise<SourceAnalysis | null>((resolve) => answers.push(resolve)));
    const realtime = createRealtimeMarkers(monaco, { analyse });
    realtime.schedule("/p/a.ts", () => "old");
    await vi.advanceTimersByTimeAsync(420);
    realtime.schedule("/p/a.ts", () => "new");
    answers[0]!({ symbols: [], markers: [syntaxMarker("stale", 1)] });
    await vi.advanceTimersByTimeAsync(420);
    expect(set).toEqual([]);
    answers[1]!({ symbols: [], markers: [] });
    await vi.advanceTimersByTimeAsync(0);
    expect(set).toEqual([{ path: "/p/a.ts", owner: "tovrane-realtime-syntax", markers: [] }]);

    realtime.schedule("/p/a.ts", () => "newer");
    await vi.advanceTimersByTimeAsync(420);
    answers[2]!(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(set).toHaveLength(1);
    realtime.dispose();
  });
});
