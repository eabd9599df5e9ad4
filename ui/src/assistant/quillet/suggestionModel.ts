// The model inline suggestions and next edits ask: the one chosen for them,
// else the chat's current one; none while no model is set up (the built-in
// sample answers nothing real and is never asked).

import { createAIService } from "../models/factory";
import {
  findCatalogModel,
  getActiveModel,
  getResolvedAIConfig,
  getSavedLocalModels,
  modelReadiness,
  savedLocalModelToOption,
} from "../models/catalog";
import type { CatalogModel } from "../models/catalogModel";
import type { BaseAIService } from "../models/aiService";
import type { ModelReference } from "./settings";

export interface SuggestionModel {
  client: BaseAIService;
  ready: boolean;
  label: string;
  /** Changes when another model or server would answer. */
  identity: string;
}

function chosenModel(reference: ModelReference | null): CatalogModel | undefined {
  if (!reference) return getActiveModel();
  if (reference.category === "local")
    return getSavedLocalModels()
      .map(savedLocalModelToOption)
      .find((entry) => entry.id === reference.id || entry.model === reference.model);
  return findCatalogModel(reference);
}

export function resolveSuggestionModel(reference: ModelReference | null): SuggestionModel | null {
  const entry = chosenModel(reference);
  if (reference && !entry) return null;
  const readiness = modelReadiness(entry);
  if (readiness === "none") return null;
  const config = getResolvedAIConfig(entry ?? undefined);
  if (config.provider === "mock" || !config.model) return null;
  return {
    client: createAIService(config),
    ready: readiness === "ready",
    label: entry?.label || config.model,
    identity: [config.provider, config.model, config.baseUrl ?? ""].join("\n"),
  };
}

/** The model of a choice made from `modelChoices` ("{category}:{id}"); undefined when it is no longer set up. */
export function modelOfChoice(value: string): CatalogModel | undefined {
  const reference = modelChoices().find((choice) => choice.value === value)?.reference;
  return reference ? chosenModel(reference) : undefined;
}

/** The models a suggestion or assistant choice offers: the saved local ones and the chat's current one. */
export function modelChoices(): Array<{ value: string; label: string; reference: ModelReference }> {
  const entries = getSavedLocalModels().map(savedLocalModelToOption);
  const active = getActiveModel();
  if (active && !entries.some((entry) => entry.id === active.id)) entries.unshift(active);
  return entries.map((entry) => ({
    value: `${entry.category}:${entry.id}`,
    label: entry.label || entry.model,
    reference: { id: entry.id, model: entry.model, category: entry.category },
  }));
}
