// Opens the memory panel of the window's project on the window event
// "tovrane-open-project-memory" (detail `{ projectPath }` names another
// project); the panel's module loads on first use.

import { lazy, Suspense, useEffect, useState } from "react";
import { getWindowProject } from "../../../frame/project";
import { OPEN_PROJECT_MEMORY_EVENT } from "./panelModel";

const MemoryPanel = lazy(() => import("./MemoryPanel").then((module) => ({ default: module.MemoryPanel })));

export function ProjectMemoryHost() {
  const [projectPath, setProjectPath] = useState<string | null>(null);
  useEffect(() => {
    const onOpen = (event: Event) => {
      const detail = (event as CustomEvent<{ projectPath?: string } | undefined>).detail;
      const path = detail?.projectPath ?? getWindowProject().path;
      if (path) setProjectPath(path);
    };
    window.addEventListener(OPEN_PROJECT_MEMORY_EVENT, onOpen);
    return () => window.removeEventListener(OPEN_PROJECT_MEMORY_EVENT, onOpen);
  }, []);
  if (!projectPath) return null;
  return (
    <Suspense fallback={null}>
      <MemoryPanel key={projectPath} projectPath={projectPath} onClose={() => setProjectPath(null)} />
    </Suspense>
  );
}
