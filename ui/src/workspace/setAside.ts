// A file replaced or removed from outside the explorer (a rejected agent
// change) the way the explorer deletes: what was on disk is parked in the
// holding folder, the replacement is moved in from there, and the moves join
// the explorer's undo history, so an undo brings the file back as it was,
// later edits included.

import { moveItem, createDirectory, writeUtf8TextFile } from "../invoke";
import { parentOf } from "../base/paths";
import { postNotification } from "../frame/notifications";
import { activeExplorer, holdingFolder } from "./activeExplorer";
import { holdingPath, newOperationId, type Step } from "./holding";

/** Puts `replacement` in place of the file (removes it when null); the old file stays in the holding folder. */
export async function replaceFileUndoably(path: string, replacement: string | null, summary: string): Promise<void> {
  const id = newOperationId();
  const holding = await holdingFolder();
  const parked = holdingPath(holding, id, 0, path);
  await createDirectory(parentOf(parked));
  const steps: Step[] = [];
  if (replacement !== null) {
    // Written in full before anything moves: a failed write leaves the file as it was.
    const staged = holdingPath(holding, id, 1, path);
    await writeUtf8TextFile(staged, replacement);
    await moveItem(path, parked);
    steps.push({ from: path, to: parked, isDir: false });
    try {
      await moveItem(staged, path);
    } catch (failure) {
      await moveItem(parked, path).catch(() => undefined);
      throw failure;
    }
    steps.push({ from: staged, to: path, isDir: false });
  } else {
    await moveItem(path, parked);
    steps.push({ from: path, to: parked, isDir: false });
  }
  const explorer = activeExplorer();
  if (explorer) explorer.recordDoneElsewhere(id, summary, steps);
  else postNotification({ kind: "info", title: summary, body: `The earlier file is kept in ${parked}.` });
}
