// Word wrap, auto save and the review mode were kept under keys of their own
// by earlier versions; a value found there moves to the present key once.

import { getPersistentSetting, removePersistentSetting, setPersistentSetting } from "../frame/settings";
import { EDITOR_APPEARANCE_KEY, storedFields, updateEditorAppearance } from "./editorAppearance";
import { AUTO_SAVE_KEY, editorStore, WORD_WRAP_KEY } from "./editorStore";

const EARLIER_WORD_WRAP_KEY = "tovrane-editor-word-wrap";
const EARLIER_AUTO_SAVE_KEY = "tovrane-editor-auto-save";
const EARLIER_DIFF_REVIEW_MODE_KEY = "tovrane-editor-diff-review-mode";

/** Runs once the settings store has read the file; a value already under the present key wins. */
export function carryOverEarlierEditorKeys() {
  const moves: [string, string][] = [
    [EARLIER_WORD_WRAP_KEY, WORD_WRAP_KEY],
    [EARLIER_AUTO_SAVE_KEY, AUTO_SAVE_KEY],
  ];
  for (const [earlier, present] of moves) {
    const value = getPersistentSetting(earlier);
    if (value === null) continue;
    if (getPersistentSetting(present) === null) void setPersistentSetting(present, value);
    void removePersistentSetting(earlier);
  }
  const mode = getPersistentSetting(EARLIER_DIFF_REVIEW_MODE_KEY);
  if (mode !== null) {
    if (!("diffReviewMode" in storedFields(getPersistentSetting(EDITOR_APPEARANCE_KEY))))
      updateEditorAppearance({ diffReviewMode: mode === "focused" ? "focused" : "inline" });
    void removePersistentSetting(EARLIER_DIFF_REVIEW_MODE_KEY);
  }
  editorStore.readStoredSettings();
}
