// The "Editor" section of Preferences: how the code editor looks (font size,
// minimap) and how proposed changes are reviewed. Word wrap and auto save are
// the View and File menus'.

import { Switch } from "../components/Switch";
import { RadioList } from "../components/RadioList";
import { type DiffReviewMode, FONT_SIZES, updateEditorAppearance, useEditorAppearance } from "./editorAppearance";
import "./editor.css";

const REVIEW_MODES: readonly [DiffReviewMode, string, string][] = [
  ["inline", "In the editor", "Proposed lines show inside the file, with Accept and Reject on each block."],
  ["focused", "Focused review", "A separate read-only review opens over the file until every block is decided."],
];

export function EditorSettingsSection() {
  const appearance = useEditorAppearance();
  return (
    <section aria-labelledby="editor-heading">
      <h2 id="editor-heading">Editor</h2>
      <p className="section-text">
        How the code editor looks and shows proposed changes. Changes apply to open editors at once.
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
      <h3>Reviewing changes</h3>
      <p className="section-text">How changes proposed by an agent are shown before you accept them.</p>
      <RadioList
        label="Reviewing changes"
        name="diff-review-mode"
        choices={REVIEW_MODES}
        value={appearance.diffReviewMode}
        onChange={(value) => updateEditorAppearance({ diffReviewMode: value })}
      />
    </section>
  );
}
