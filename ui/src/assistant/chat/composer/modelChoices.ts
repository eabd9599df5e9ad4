// The models the picker offers and the reasoning effort it shows for one,
// read afresh from the catalogue's settings.

import {
  availableByokModels,
  type CatalogModel,
  CLOUD_MODELS,
  deriveLocalThinking,
  getFeatureSettings,
  getModelEfforts,
  getModelPickerPreferences,
  getResolvedAIConfig,
  getSavedLocalModels,
  modelEffortKey,
  offeredEfforts,
  preselectedEffort,
  savedLocalModelToOption,
} from "../../models/catalog";

/** Events after which the picker reads its lists again. */
export const PICKER_REFRESH_EVENTS = [
  "tovrane-cloud-model-catalog-changed",
  "tovrane-model-preferences-changed",
  "tovrane-model-reasoning-preferences-changed",
  "tovrane-ai-config-changed",
  "tovrane-local-models-changed",
  "tovrane-model-changed",
] as const;

const sameEntry = (left: CatalogModel, right: CatalogModel) =>
  left.id === right.id && left.category === right.category && left.model === right.model;

/** The visible cloud and direct entries, then the saved local models when local models are offered; the selected one first when it is none of them. */
export function pickerModels(selected: CatalogModel | undefined): CatalogModel[] {
  const hidden = new Set(getModelPickerPreferences().hiddenModelIds);
  const features = getFeatureSettings();
  const local =
    features.developerMode && features.localModels ? getSavedLocalModels().map(savedLocalModelToOption) : [];
  const listed = [...CLOUD_MODELS, ...availableByokModels()].filter((entry) => !hidden.has(entry.id)).concat(local);
  return selected && !listed.some((entry) => sameEntry(entry, selected)) ? [selected, ...listed] : listed;
}

export interface EffortChoice {
  offered: string[];
  current: string | undefined;
}

export function effortChoiceOf(entry: CatalogModel): EffortChoice {
  // A local model's thinking lives in its saved entry, which a choice rewrites.
  const local =
    entry.category === "local" ? (getSavedLocalModels().find((saved) => saved.id === entry.id) ?? entry) : null;
  const stored = local ? deriveLocalThinking(local) : getModelEfforts()[modelEffortKey(entry)];
  return { offered: offeredEfforts(entry), current: preselectedEffort(entry, stored) };
}

export function contextWindowOf(entry: CatalogModel): number | undefined {
  try {
    return getResolvedAIConfig(entry).contextWindowTokens ?? entry.contextWindowTokens;
  } catch {
    return entry.contextWindowTokens;
  }
}
