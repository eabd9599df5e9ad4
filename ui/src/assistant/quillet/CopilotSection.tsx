// The Preferences section "Copilot": the inline suggestions' settings.

import { useEffect, useState } from "react";
import { onWindowEvent } from "../../base/windowEvents";
import { RadioList } from "../../components/RadioList";
import { Field } from "../settings/fields";
import { CompletionPacks } from "./CompletionPacks";
import "../settings/aiSettings.css";
import "./quillet.css";
import { modelChoices } from "./suggestionModel";
import { readInlineSettings, SETTINGS_CHANGED_EVENT, updateInlineSettings, type InlineMode } from "./settings";

const MODES: ReadonlyArray<readonly [InlineMode, string, string]> = [
  ["off", "Off", "No suggestions while you type."],
  ["local", "Snippet packs only", "Instant suggestions from completion packs; nothing is sent to a model."],
  ["hybrid", "Snippet packs and AI", "Packs first, then the suggestion model after a short pause in typing."],
];

/** A number kept as typed until the field is left or Enter is pressed, then clamped by the settings. */
function NumberInput(props: {
  min: number;
  max: number;
  step?: number;
  value: number;
  onCommit(value: number): void;
  id?: string;
  "aria-describedby"?: string;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  const commit = () => {
    if (draft !== null && draft.trim() !== "" && Number.isFinite(Number(draft))) props.onCommit(Number(draft));
    setDraft(null);
  };
  return (
    <input
      id={props.id}
      aria-describedby={props["aria-describedby"]}
      className="ai-input ai-number"
      type="number"
      min={props.min}
      max={props.max}
      step={props.step}
      value={draft ?? props.value}
      onChange={(event) => setDraft(event.target.value)}
      onBlur={commit}
      onKeyDown={(event) => event.key === "Enter" && commit()}
    />
  );
}

export function CopilotSection() {
  const [settings, setSettings] = useState(readInlineSettings);
  useEffect(() => onWindowEvent(SETTINGS_CHANGED_EVENT, (next) => setSettings(next)), []);
  const update = (change: Parameters<typeof updateInlineSettings>[0]) => setSettings(updateInlineSettings(change));
  const choices = modelChoices();
  const chosen = settings.quilletModel ? `${settings.quilletModel.category}:${settings.quilletModel.id}` : "";
  return (
    <section aria-labelledby="copilot-heading">
      <h2 id="copilot-heading">Copilot</h2>
      <p className="section-text">
        Inline suggestions appear as grey text at the cursor. Tab accepts, Escape dismisses.
      </p>
      <h3>Inline Suggestions</h3>
      <RadioList
        label="Inline suggestions"
        name="inline-suggestion-mode"
        choices={MODES}
        value={settings.mode}
        onChange={(mode) => update({ mode })}
      />
      <h3>Suggestion Model</h3>
      <Field label="Suggestion model" hint="Used for inline suggestions and next edits.">
        <select
          className="ai-input"
          value={chosen}
          onChange={(event) =>
            update({ quilletModel: choices.find((choice) => choice.value === event.target.value)?.reference ?? null })
          }
        >
          <option value="">Same as the chat</option>
          {choices.map((choice) => (
            <option key={choice.value} value={choice.value}>
              {choice.label}
            </option>
          ))}
        </select>
      </Field>
      <h3>Timing and Size</h3>
      <div className="copilot-fields">
        <Field label="Typing pause in milliseconds" hint="250 to 2,500 ms before the model is asked.">
          <NumberInput
            min={250}
            max={2500}
            step={50}
            value={settings.aiDelayMs}
            onCommit={(value) => update({ aiDelayMs: value })}
          />
        </Field>
        <Field label="Most lines in one suggestion" hint="1 to 24 lines.">
          <NumberInput min={1} max={24} value={settings.maxLines} onCommit={(value) => update({ maxLines: value })} />
        </Field>
      </div>
      <h3>Next Edit</h3>
      <label className="radio-row">
        <input
          type="checkbox"
          checked={settings.nextEdit}
          onChange={(event) => update({ nextEdit: event.target.checked })}
        />
        <span>
          <strong>Suggest the next edit</strong>
          <span className="section-text">
            After you change a line, mark the one other line that must change with it. Tab applies, Escape dismisses.
          </span>
        </span>
      </label>
      <h3>Completion Packs</h3>
      <CompletionPacks />
      {settings.disabledLanguages.length > 0 && (
        <>
          <h3>Switched Off For</h3>
          <ul className="plain-list">
            {settings.disabledLanguages.map((language) => (
              <li key={language}>
                {language}{" "}
                <button
                  type="button"
                  onClick={() =>
                    update({ disabledLanguages: settings.disabledLanguages.filter((entry) => entry !== language) })
                  }
                >
                  Turn on again
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}
