// A run killed between an atomic write and its rename leaves the temporary
// file behind. At start the folders the page writes that way lose those of an
// earlier run; the explorer's holding folder is not among them: it keeps the
// user's own files, whatever their names.

import { appDataDir, removeStaleTemporariesUnder } from "../invoke";
import { settingsFolderOf } from "../frame/settings";
import { PROJECT_DATA_FOLDER } from "../assistant/storage/projectData";
import { COMPLETION_PACKS_FOLDER } from "../assistant/quillet/packStore";

// "{project}/vibe-sessions/{session}/attachments" and "{project}/change-ledger/sessions/{session}".
const PROJECT_DATA_DEPTH = 4;

export async function removeLeftoverTemporaries(): Promise<void> {
  const data = (await appDataDir()).replace(/[\\/]+$/, "");
  // The data folder itself holds the saved messages of windows with no project.
  await removeStaleTemporariesUnder(data, 0);
  await removeStaleTemporariesUnder(settingsFolderOf(data), 0);
  await removeStaleTemporariesUnder(`${data}/${COMPLETION_PACKS_FOLDER}`, 0);
  await removeStaleTemporariesUnder(`${data}/${PROJECT_DATA_FOLDER}`, PROJECT_DATA_DEPTH);
}
