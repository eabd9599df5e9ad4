// The explorer panel and the new-file dialog, loaded after the title bar, and
// the home view's new-project form.

export { ExplorerPanel } from "./ExplorerPanel";
export { NewFileDialog } from "./NewFileDialog";
export { NewProjectForm } from "./NewProjectForm";
