// Dropping a folder (or a file, for its folder) anywhere on the home view
// opens it. The desktop shell names the dropped paths; while files hover over
// the window an overlay says what a drop does.

import { FolderInput } from "lucide-react";
import { useEffect, useState } from "react";
import { parentOf } from "../base/paths";
import { onFileDragEnter, onFileDragLeave, onFileDrop, statPath, type Unlisten } from "../invoke";

/** The folder a drop opens: a folder itself, a file's own folder. */
export const dropFolder = (path: string, isDirectory: boolean): string | null => {
  if (isDirectory) return path;
  const parent = parentOf(path);
  return parent === "" ? null : parent;
};

const carriesFiles = (event: DragEvent) => event.dataTransfer?.types.includes("Files") ?? false;

export function useFolderDrop(open: (folder: string) => void): boolean {
  const [hovering, setHovering] = useState(false);
  useEffect(() => {
    let live = true;
    const stops: Promise<Unlisten | null>[] = [
      onFileDragEnter(() => live && setHovering(true)),
      onFileDragLeave(() => live && setHovering(false)),
      onFileDrop((drop) => {
        if (!live) return;
        setHovering(false);
        const first = drop.paths[0];
        if (!first) return;
        void statPath(first)
          .then((info) => {
            const folder = dropFolder(first, info.isDirectory);
            if (live && folder) open(folder);
          })
          .catch((failure: unknown) => console.error("Failed to open the dropped folder:", failure));
      }),
    ].map((stop) => stop.catch(() => null));
    // The page's own drag events: the overlay shows in any door, and a drop
    // never navigates the page away to the file.
    let depth = 0;
    const enter = (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      depth += 1;
      setHovering(true);
    };
    const over = (event: DragEvent) => {
      if (carriesFiles(event)) event.preventDefault();
    };
    const leave = (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      depth = Math.max(0, depth - 1);
      if (depth === 0) setHovering(false);
    };
    const drop = (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      depth = 0;
      setHovering(false);
    };
    window.addEventListener("dragenter", enter);
    window.addEventListener("dragover", over);
    window.addEventListener("dragleave", leave);
    window.addEventListener("drop", drop);
    return () => {
      live = false;
      for (const stop of stops) void stop.then((unlisten) => unlisten?.());
      window.removeEventListener("dragenter", enter);
      window.removeEventListener("dragover", over);
      window.removeEventListener("dragleave", leave);
      window.removeEventListener("drop", drop);
    };
  }, [open]);
  return hovering;
}

export function DropOverlay() {
  return (
    <div className="drop-overlay" data-testid="drop-overlay" role="status">
      <div className="drop-overlay-card">
        <FolderInput size={28} aria-hidden />
        <strong>Drop to open this folder</strong>
        <span>Dropping a file opens the folder it’s in.</span>
      </div>
    </div>
  );
}
