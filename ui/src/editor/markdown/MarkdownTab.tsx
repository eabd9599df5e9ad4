// A Markdown file's two faces in the editor area: "Raw" (the editor) and
// "View" (the rendered preview, following the editor's text as it changes).

import { lazy, Suspense, useEffect, useState, useSyncExternalStore } from "react";
import { createStore } from "../../base/store";
import { pathKey } from "../../base/paths";
import { useWindowProject } from "../../frame/project";

// The renderer and its worker load with the first preview, not with the editor area.
const MarkdownPreview = lazy(() => import("./MarkdownPreview").then((module) => ({ default: module.MarkdownPreview })));

export type MarkdownMode = "raw" | "view";

export const isMarkdownPath = (path: string) => /\.(md|markdown|mdown|mkd|mkdn)$/i.test(path);

const modes = createStore<Record<string, MarkdownMode>>({});
const scrollPositions = new Map<string, number>();

export const setMarkdownMode = (path: string, mode: MarkdownMode) =>
  modes.update((current) => ({ ...current, [pathKey(path)]: mode }));

/** The file's mode, and whether its preview has been shown (it then stays mounted, following edits). */
export function useMarkdownMode(path: string | null): { mode: MarkdownMode; previewUsed: boolean } {
  const all = useSyncExternalStore(modes.subscribe, modes.getSnapshot);
  const stored = path && isMarkdownPath(path) ? all[pathKey(path)] : undefined;
  return { mode: stored ?? "raw", previewUsed: stored !== undefined };
}

export function MarkdownModeSwitch({ path, mode }: { path: string; mode: MarkdownMode }) {
  return (
    <div className="editor-mode-switch" role="group" aria-label="Markdown view">
      {(["raw", "view"] as const).map((value) => (
        <button key={value} type="button" aria-pressed={mode === value} onClick={() => setMarkdownMode(path, value)}>
          {value === "raw" ? "Raw" : "View"}
        </button>
      ))}
    </div>
  );
}

/** Calls `listener` with the file's text now and after each change; answers the stop. */
export type WatchText = (path: string, listener: (text: string) => void) => () => void;

export function MarkdownTab({
  path,
  hidden,
  watchText,
  openFile,
}: {
  path: string;
  hidden: boolean;
  watchText: WatchText;
  openFile: (path: string) => Promise<unknown>;
}) {
  const [text, setText] = useState<string | null>(null);
  const project = useWindowProject().path;
  useEffect(() => watchText(path, setText), [path, watchText]);
  const rendering = hidden ? null : (
    <p className="md-status" role="status">
      Rendering Markdown…
    </p>
  );
  if (text === null) return rendering;
  return (
    <Suspense fallback={rendering}>
      <div className="md-tab" hidden={hidden}>
        <MarkdownPreview
          key={pathKey(path)}
          text={text}
          filePath={path}
          projectPath={project}
          initialScroll={scrollPositions.get(pathKey(path)) ?? 0}
          onScroll={(top) => scrollPositions.set(pathKey(path), top)}
          openFile={(target) => {
            if (isMarkdownPath(target)) setMarkdownMode(target, "view");
            return openFile(target);
          }}
        />
      </div>
    </Suspense>
  );
}
