// The notice of a project whose folder is gone, shown where the window is:
// in the explorer, or on the home view when the window opened on it.

import { projectController, useProject } from "./project";
import "./unavailableProject.css";

export function UnavailableProjectNotice() {
  const { unavailableProject } = useProject();
  if (!unavailableProject) return null;
  return (
    <div className="project-unavailable" role="alert">
      <p>{`${unavailableProject.name} is not available.`}</p>
      <p className="project-unavailable-path">{unavailableProject.path}</p>
      <div className="dialog-actions">
        <button type="button" onClick={projectController.dismissUnavailableProject}>
          Dismiss
        </button>
        <button type="button" onClick={projectController.removeUnavailableProject}>
          Remove from recent projects
        </button>
      </div>
    </div>
  );
}
