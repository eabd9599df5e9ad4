// The code map's benchmark page: the shipped client, its bundled worker and
// the pane, drawn into the page; nothing else of the interface.

import { createRoot, type Root } from "react-dom/client";
import { createCodeMapModel } from "../editor/codeMap/codeMapModel";
import { CodeMapPane } from "../editor/codeMap/CodeMapPane";
import { codeMapClient } from "../editor/codeMap/workers";

/** Marks the request in the browser's trace, so the bench counts the tasks from there on. */
const REQUEST_MARK = "code-map-request";

let held = "";
let shown: { root: Root; host: HTMLElement } | null = null;

const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));

/** Keeps the text in the page, so handing it over is not part of a timed round. */
function hold(text: string) {
  held = text;
}

/** Maps the held text (with a changed last line, so the worker's one-entry cache does not answer) and draws it. */
async function mapAndDraw(path: string, round: number) {
  clear();
  const text = `${held}\n// ${round}`;
  const host = document.createElement("div");
  host.style.cssText = "width: 1000px; height: 700px; position: fixed; left: 0; top: 0;";
  document.body.append(host);
  const root = createRoot(host);
  shown = { root, host };
  let mappedAt = 0;
  const model = createCodeMapModel({
    map: async (file, source) => {
      const map = await codeMapClient.map(file, source);
      mappedAt = performance.now();
      return map;
    },
    readFile: async () => "",
    fileExists: async () => false,
    projectPath: () => null,
    reveal: () => undefined,
  });
  root.render(<CodeMapPane model={model} problems openFile={() => undefined} />);
  await nextFrame();
  performance.mark(REQUEST_MARK);
  const started = performance.now();
  model.show(path, text);
  // Drawn: boxes on screen, or the pane's note for a map without items, or a failure.
  for (;;) {
    const state = model.getState();
    if (state.error || (state.map && host.querySelector(".code-map-box, .code-map-note"))) break;
    await nextFrame();
  }
  const drawnAt = performance.now();
  // A large map goes on drawing its boxes over the next frames.
  while (host.querySelector(".code-map-svg[aria-busy]")) await nextFrame();
  const settledAt = performance.now();
  const state = model.getState();
  return {
    mapMs: mappedAt - started,
    drawnMs: drawnAt - started,
    settledMs: settledAt - started,
    nodes: state.map?.nodes.length ?? 0,
    boxes: host.querySelectorAll(".code-map-box").length,
    truncated: state.map?.truncated ?? false,
    error: state.error,
  };
}

/** Closes the pane of the last round. */
function clear() {
  shown?.root.unmount();
  shown?.host.remove();
  shown = null;
}

(window as unknown as { tovraneCodeMapBench: unknown }).tovraneCodeMapBench = { hold, mapAndDraw, clear };
