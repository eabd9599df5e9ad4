// "Models": how the model picker looks and which cloud models it offers.

import { useState } from "react";
import { Switch } from "../../components/Switch";
import { RadioList } from "../../components/RadioList";
import {
  availableByokModels,
  type CatalogModel,
  CLOUD_MODELS,
  getActiveModel,
  getModelPickerPreferences,
  type ModelPickerPreferences,
  saveActiveModel,
  saveModelPickerPreferences,
} from "../models/catalog";
import { failureText } from "../models/failureText";
import { SAVE_FAILED_TEXT } from "./aiSwitches";
import { Notice, useWindowValue } from "./fields";

const cloudList = () => [...CLOUD_MODELS];

/** When the active model is hidden, the first cloud or direct entry still shown, else none. */
export function replacementForHidden(
  active: CatalogModel | undefined,
  hidden: ReadonlySet<string>,
): CatalogModel | null {
  if (!active || active.category === "local" || !hidden.has(active.id)) return null;
  return [...CLOUD_MODELS, ...availableByokModels()].find((entry) => !hidden.has(entry.id)) ?? null;
}

export function ModelsPage() {
  const preferences = useWindowValue(getModelPickerPreferences, ["tovrane-model-preferences-changed"]);
  const models = useWindowValue(cloudList, ["tovrane-cloud-model-catalog-changed"]);
  const [notice, setNotice] = useState<{ kind: "ok" | "error"; text: string } | null>(null);
  const hidden = new Set(preferences.hiddenModelIds);

  const write = async (next: ModelPickerPreferences) => {
    try {
      await saveModelPickerPreferences(next);
      const replacement = replacementForHidden(getActiveModel(), new Set(next.hiddenModelIds));
      if (replacement) {
        await saveActiveModel(replacement);
        setNotice({ kind: "ok", text: `${replacement.label} is now the active model.` });
      } else setNotice(null);
    } catch (failure) {
      console.warn("[ModelsPage] Saving the picker preferences failed:", failureText(failure));
      setNotice({ kind: "error", text: SAVE_FAILED_TEXT });
    }
  };

  const setHidden = (ids: Iterable<string>) => void write({ ...preferences, hiddenModelIds: [...new Set(ids)] });

  return (
    <section aria-labelledby="models-heading" className="ai-page">
      <h2 id="models-heading">Models</h2>
      <p className="section-text">Which cloud models the model picker offers, and how it shows them.</p>
      <h3>Picker style</h3>
      <RadioList
        label="Picker style"
        name="model-picker-style"
        choices={[
          ["detailed", "Detailed", "Each model with its description and badges."],
          ["compact", "Compact", "One short line per model."],
        ]}
        value={preferences.style}
        onChange={(style) => void write({ ...preferences, style })}
      />
      <h3>Cloud models</h3>
      {models.length === 0 ? (
        <p className="section-text">Sign in to see the cloud models.</p>
      ) : (
        <>
          <div className="ai-actions">
            <button
              type="button"
              onClick={() => setHidden([...hidden].filter((id) => !models.some((entry) => entry.id === id)))}
            >
              Show all
            </button>
            <button type="button" onClick={() => setHidden([...hidden, ...models.map((entry) => entry.id)])}>
              Hide all
            </button>
          </div>
          <div className="ai-switch-list">
            {models.map((entry) => (
              <Switch
                key={entry.id}
                title={entry.label}
                text={entry.description}
                checked={!hidden.has(entry.id)}
                onChange={(on) => setHidden(on ? [...hidden].filter((id) => id !== entry.id) : [...hidden, entry.id])}
              />
            ))}
          </div>
        </>
      )}
      <Notice notice={notice} />
    </section>
  );
}
