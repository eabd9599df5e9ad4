// Which tool definitions the next model call is offered.

import type { Capabilities, CatalogModel, ResolvedAIConfig } from "../../models/catalog";
import { getPersistentSetting, setPersistentSetting } from "../../../frame/settings";
import type { ToolSchema } from "../../models/types";
import { permissionDenial } from "../approvals/modes";
import { COMPACT_TOOLS, TOOL_DEFINITIONS } from "../../tools/catalogue";
import { dispatchWindowEvent } from "../../../base/windowEvents";

declare module "../../../base/windowEvents" {
  interface WindowEvents {
    "tovrane-task-checklist-mode-changed": ChecklistMode;
  }
}

export const CHECKLIST_MODE_KEY = "tovrane-task-checklist-mode";
export const CHECKLIST_MODE_EVENT = "tovrane-task-checklist-mode-changed";
export type ChecklistMode = "off" | "capable" | "all";

export function getChecklistMode(): ChecklistMode {
  const value = getPersistentSetting(CHECKLIST_MODE_KEY);
  return value === "all" || value === "capable" ? value : "off";
}

export async function setChecklistMode(mode: ChecklistMode): Promise<void> {
  try {
    await setPersistentSetting(CHECKLIST_MODE_KEY, mode);
  } finally {
    dispatchWindowEvent(CHECKLIST_MODE_EVENT, mode);
  }
}

/** What a catalogue entry may say about price; cloud entries carry it when the service sends it. */
export type PricedModel = Partial<CatalogModel> & {
  free?: boolean;
  isFree?: boolean;
  pricing?: { prompt?: number | string; completion?: number | string };
  inputPrice?: number;
  outputPrice?: number;
};

export interface ModelOffer {
  config: Pick<ResolvedAIConfig, "provider" | "model" | "supportsImages"> & { capabilities?: Partial<Capabilities> };
  /** The context profile's window (tokens). */
  contextWindowTokens: number;
  /** The model's catalogue entry, when it has one. */
  entry?: PricedModel | null;
}

function isZero(value: unknown): boolean {
  return value !== undefined && value !== null && value !== "" && Number(value) === 0;
}

export function isFreeModel(offer: ModelOffer): boolean {
  const entry = offer.entry;
  if (entry) {
    if (entry.free === true || entry.isFree === true) return true;
    if (String(entry.badge ?? "").toLowerCase() === "free") return true;
    const input = entry.pricing?.prompt ?? entry.inputPrice;
    const output = entry.pricing?.completion ?? entry.outputPrice;
    if (isZero(input) && isZero(output)) return true;
  }
  const id = String(offer.config.model ?? "").toLowerCase();
  return id.endsWith(":free") || id.includes("/free-") || id.includes(":free/");
}

/** Local and own-key models, free models and models with a window of 64,000 tokens or less. */
export function isSmallModel(offer: ModelOffer): boolean {
  if (offer.config.provider !== "cloud") return true;
  if (isFreeModel(offer)) return true;
  return offer.contextWindowTokens <= 64_000;
}

export function checklistsOffered(offer: ModelOffer): boolean {
  const mode = getChecklistMode();
  return mode === "all" || (mode === "capable" && !isSmallModel(offer));
}

/** The definitions for the next model call, in catalogue order. */
export function availableToolSchemas(offer: ModelOffer): ToolSchema[] {
  const small = isSmallModel(offer);
  const checklists = checklistsOffered(offer);
  return TOOL_DEFINITIONS.filter((definition) => {
    const name = definition.function.name;
    if (permissionDenial(name, offer.config.capabilities)) return false;
    if (name === "read_images" && !offer.config.supportsImages) return false;
    if (name === "update_todo" && !checklists) return false;
    return !small || COMPACT_TOOLS.has(name);
  });
}
