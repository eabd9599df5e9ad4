// Opens the memory panel of the window's project on the window event
// "tovrane-open-project-memory" (detail `{ projectPath }` names another
// project); the panel's module loads on first use.

import { lazy, Suspense, useEffect, useState } from "react";
import { onWindowEvent } from "../../../base/windowEvents";
import { getWindowProject } from "../../../frame/project";
import { OPEN_PROJECT_MEMORY_EVENT } from "./panelModel";

const MemoryPanel = lazy(() => import("./MemoryPanel").then((module) => ({ default: module.MemoryPanel })));

export function ProjectMemoryHost() {
  const [projectPath, setProjectPath] = useState<string | null>(null);
  useEffect(() => {
    return onWindowEvent(OPEN_PROJECT_MEMORY_EVENT, (detail) => {
      const path = detail?.projectPath ?? getWindowProject().path;
      if (path) setProjectPath(path);
    });
  }, []);
  if (!projectPath) return null;
  return (
    <Suspense fallback={null}>
      <MemoryPanel key={projectPath} projectPath={projectPath} onClose={() => setProjectPath(null)} />
    </Suspense>
  );
}
