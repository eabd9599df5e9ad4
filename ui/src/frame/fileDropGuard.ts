// Files dragged in from another program: where no panel takes them, the
// browser would open the file in place of the page. The page cancels that
// default everywhere; panels that take files (the chat's composer) handle
// the drop before it reaches the window.

const carriesFiles = (event: DragEvent) => Array.from(event.dataTransfer?.types ?? []).includes("Files");

/** Cancels the browser's own handling of file drags and drops on the window; answers the undo. */
export function guardFileDrops(target: Pick<Window, "addEventListener" | "removeEventListener"> = window) {
  const cancel = (event: DragEvent) => {
    if (carriesFiles(event)) event.preventDefault();
  };
  target.addEventListener("dragover", cancel);
  target.addEventListener("drop", cancel);
  return () => {
    target.removeEventListener("dragover", cancel);
    target.removeEventListener("drop", cancel);
  };
}
