// The "Editor" section of Preferences: how the code editor looks (font size,
// minimap), how it keeps text (word wrap, auto save) and how proposed
// changes are reviewed.

import { useState } from "react";
import { Switch } from "../components/Switch";
import { RadioList } from "../components/RadioList";
import { getPersistentSetting, setPersistentSetting } from "../frame/settings";
import { editorStore, useEditor } from "./editorStore";
import { FONT_SIZES, updateEditorAppearance, useEditorAppearance } from "./editorAppearance";
import { DIFF_REVIEW_MODE_KEY, type DiffReviewMode } from "./diffReviewMode";
import "./editor.css";

const REVIEW_MODES: readonly [DiffReviewMode, string, string][] = [
  ["inline", "In the editor", "Proposed lines show inside the file, with Accept and Reject on each block."],
  ["focused", "Focused review", "A separate read-only review opens over the file until every block is decided."],
];

export function EditorSettingsSection() {
  const appearance = useEditorAppearance();
  const { wordWrap, autoSave } = useEditor();
  const [reviewMode, setReviewMode] = useState<DiffReviewMode>(() =>
    getPersistentSetting(DIFF_REVIEW_MODE_KEY) === "focused" ? "focused" : "inline",
  );
  return (
    <section aria-labelledby="editor-heading">
      <h2 id="editor-heading">Editor</h2>
      <p className="section-text">
        How the code editor looks and keeps your files. Changes apply to open editors at once.
      </p>
      <h3>Appearance</h3>
      <label className="editor-setting-row">
        <span>
          <strong>Font size</strong>
          <span className="section-text">The size of code in the editor, in pixels.</span>
        </span>
        <select
          aria-label="Font size"
          value={appearance.fontSize}
          onChange={(event) => updateEditorAppearance({ fontSize: Number(event.target.value) })}
        >
          {FONT_SIZES.map((size) => (
            <option key={size} value={size}>
              {size}
            </option>
          ))}
        </select>
      </label>
      <Switch
        title="Minimap"
        text="A small overview of the whole file along the editor's right edge."
        checked={appearance.minimap}
        onChange={(on) => updateEditorAppearance({ minimap: on })}
      />
      <Switch
        title="Word wrap"
        text="Long lines continue on the next row instead of scrolling sideways."
        checked={wordWrap}
        onChange={(on) => on !== editorStore.getState().wordWrap && editorStore.toggleWordWrap()}
      />
      <h3>Saving</h3>
      <Switch
        title="Auto save"
        text="Saves a file a second after you stop typing in it. New tabs are saved only when you choose where."
        checked={autoSave}
        onChange={(on) => on !== editorStore.getState().autoSave && editorStore.toggleAutoSave()}
      />
      <h3>Reviewing changes</h3>
      <p className="section-text">How changes proposed by an agent are shown before you accept them.</p>
      <RadioList
        label="Reviewing changes"
        name="diff-review-mode"
        choices={REVIEW_MODES}
        value={reviewMode}
        onChange={(value) => {
          setReviewMode(value);
          void setPersistentSetting(DIFF_REVIEW_MODE_KEY, value);
        }}
      />
    </section>
  );
}
