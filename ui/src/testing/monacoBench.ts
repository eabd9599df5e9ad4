// The editor-size benchmark's floor page: Monaco alone, with its plain editor
// worker and default options; nothing of the interface around it.

import * as monaco from "monaco-editor";
import EditorWorker from "monaco-editor/esm/vs/editor/editor.worker?worker";

self.MonacoEnvironment = { getWorker: () => new EditorWorker() };

(window as unknown as { tovraneMonacoBench: unknown }).tovraneMonacoBench = { monaco };
