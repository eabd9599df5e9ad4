// The explorer panel and the new-file dialog, loaded after the title bar.

export { ExplorerPanel } from "./ExplorerPanel";
export { NewFileDialog } from "./NewFileDialog";
