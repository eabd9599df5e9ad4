// A file replaced or removed from outside the explorer (a rejected agent
// change) the way the explorer deletes: what was on disk is kept in the
// holding folder, and the steps join the explorer's undo history, so an undo
// brings the file back as it was, later edits included. A replacement is
// one rename over the file: at every moment the file is there with the old
// text or the new, whenever the program or the page's connection ends.

import { copyItem, createDirectory, moveItem, renamePath, writeUtf8TextFile } from "../invoke";
import { parentOf } from "../base/paths";
import { postNotification } from "../frame/notifications";
import { activeExplorer, holdingFolder } from "./activeExplorer";
import { holdingPath, newOperationId, replaceKeepingCopy, type Step } from "./holding";

const onDisk = { createDirectory, copyItem, replaceFile: renamePath };

/** Puts `replacement` in place of the file (removes it when null); the old file stays in the holding folder. */
export async function replaceFileUndoably(path: string, replacement: string | null, summary: string): Promise<void> {
  const id = newOperationId();
  const holding = await holdingFolder();
  const parked = holdingPath(holding, id, 0, path);
  let step: Step;
  if (replacement !== null) {
    // Staged in full beside the kept copy, from a copy of the file so it keeps its mode.
    const staged = holdingPath(holding, id, 1, path);
    await createDirectory(parentOf(staged));
    await copyItem(path, staged);
    await writeUtf8TextFile(staged, replacement);
    step = { from: staged, to: path, isDir: false, kept: parked };
    await replaceKeepingCopy(onDisk, { ...step, kept: parked });
  } else {
    await createDirectory(parentOf(parked));
    step = { from: path, to: parked, isDir: false };
    await moveItem(path, parked);
  }
  const explorer = activeExplorer();
  if (explorer) explorer.recordDoneElsewhere(id, summary, [step]);
  else postNotification({ kind: "info", title: summary, body: `The earlier file is kept in ${parked}.` });
}
