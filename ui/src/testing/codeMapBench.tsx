// The code map's benchmark page: the shipped client, its bundled worker and
// the pane, drawn into the page; nothing else of the interface.

import { createRoot } from "react-dom/client";
import { createCodeMapModel } from "../editor/codeMap/codeMapModel";
import { CodeMapPane } from "../editor/codeMap/CodeMapPane";
import { codeMapClient } from "../editor/codeMap/workers";

async function mapAndDraw(path: string, text: string) {
  const host = document.createElement("div");
  host.style.cssText = "width: 1000px; height: 700px; position: fixed; left: 0; top: 0;";
  document.body.append(host);
  const root = createRoot(host);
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
  await new Promise((resolve) => requestAnimationFrame(resolve));
  const started = performance.now();
  model.show(path, text);
  await new Promise<void>((resolve) => {
    const look = () => {
      const state = model.getState();
      // Drawn: boxes on screen, or the pane's note for a map without items, or a failure.
      if (state.error || (state.map && host.querySelector(".code-map-box, .code-map-note"))) resolve();
      else requestAnimationFrame(look);
    };
    look();
  });
  const drawnAt = performance.now();
  const state = model.getState();
  const answer = {
    mapMs: mappedAt - started,
    drawnMs: drawnAt - started,
    nodes: state.map?.nodes.length ?? 0,
    boxes: host.querySelectorAll(".code-map-box").length,
    truncated: state.map?.truncated ?? false,
    error: state.error,
  };
  root.unmount();
  host.remove();
  return answer;
}

(window as unknown as { tovraneCodeMapBench: unknown }).tovraneCodeMapBench = { mapAndDraw };
