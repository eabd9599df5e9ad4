// The chat's model picker: the session's model and its reasoning effort.

import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { Check, ChevronDown } from "lucide-react";
import { memo, useEffect, useMemo, useReducer, useState } from "react";
import {
  BADGE_COLORS,
  type CatalogModel,
  chooseReasoningEffort,
  getModelPickerPreferences,
  getResolvedAIConfig,
  PROVIDER_COLORS,
  PROVIDER_LABELS,
} from "../../models/catalog";
import { isSampleModel, openModelSetup, SAMPLE_MODEL_NOTICE } from "../../models/sampleModel";
import { failureText } from "../../models/failureText";
import type { VibeAgentApi } from "../types";
import { EFFORT_FOOTER, contextSizeLabel, effortHint, effortLabel } from "./efforts";
import { PICKER_REFRESH_EVENTS, contextWindowOf, effortChoiceOf, pickerModels } from "./modelChoices";
import { onWindowEvents } from "../../../base/windowEvents";
import "./modelPicker.css";

export type ModelPickerApi = Pick<VibeAgentApi, "selectedModel" | "setSessionModel">;

function useRefreshOnEvents(): [number, () => void] {
  const [version, bump] = useReducer((count: number) => count + 1, 0);
  useEffect(() => {
    return onWindowEvents(PICKER_REFRESH_EVENTS, bump);
  }, []);
  return [version, bump];
}

const NO_EFFORT = { offered: [], current: undefined };

type PickerStyle = "detailed" | "compact";

/** One entry: its name and badge; the detailed style adds the provider, the badge's colour and the description. */
function EntryText({ entry, style }: { entry: CatalogModel; style: PickerStyle }) {
  if (style === "compact") {
    return (
      <>
        <span className="composer-menu-text">{entry.label}</span>
        {entry.badge ? <span className="composer-menu-badge">{entry.badge}</span> : null}
      </>
    );
  }
  const provider = String(entry.provider ?? "");
  const badgeColor = BADGE_COLORS[String(entry.badgeColor ?? "")];
  return (
    <span className="model-entry">
      <span className="model-entry-head">
        <span className="composer-menu-text">{entry.label}</span>
        {entry.badge ? (
          <span
            className="model-entry-badge"
            style={badgeColor ? { color: badgeColor, borderColor: badgeColor } : undefined}
          >
            {entry.badge}
          </span>
        ) : null}
      </span>
      {PROVIDER_LABELS[provider] ? (
        <span className="model-entry-provider">
          <span
            className="model-entry-dot"
            aria-hidden
            style={{ background: PROVIDER_COLORS[provider] ?? "currentColor" }}
          />
          {PROVIDER_LABELS[provider]}
        </span>
      ) : null}
      {entry.description ? <span className="model-entry-description">{entry.description}</span> : null}
    </span>
  );
}

// Memoised: the composer re-renders on every key, the picker only when its model or the settings change.
export const ModelPicker = memo(function ModelPicker({ api, disabled }: { api: ModelPickerApi; disabled?: boolean }) {
  const [version, refresh] = useRefreshOnEvents();
  const [open, setOpen] = useState(false);
  const selected = api.selectedModel;
  const { models, effort, context, sample, style } = useMemo(
    () => ({
      models: open ? pickerModels(selected) : [],
      style: getModelPickerPreferences().style,
      effort: selected ? effortChoiceOf(selected) : NO_EFFORT,
      context: selected ? contextSizeLabel(contextWindowOf(selected)) : null,
      sample: open && isSampleModel(getResolvedAIConfig(selected)),
    }),
    // The lists live in settings: `version` counts their changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [open, selected, version],
  );

  const pickModel = (entry: CatalogModel) => {
    api
      .setSessionModel(entry)
      .catch((failure: unknown) => console.warn("[Composer] The model could not be set:", failureText(failure)));
  };
  const pickEffort = (value: string) => {
    if (!selected) return;
    chooseReasoningEffort(selected, value)
      .then(refresh)
      .catch((failure: unknown) =>
        console.warn("[Composer] The reasoning effort could not be saved:", failureText(failure)),
      );
  };

  const triggerText = selected ? selected.label : "Choose a model";
  return (
    <DropdownMenu.Root
      open={open}
      onOpenChange={(next) => {
        setOpen(next);
        if (next) refresh();
      }}
    >
      <DropdownMenu.Trigger
        className="composer-model"
        data-tour="ws-model"
        disabled={disabled}
        aria-label={`Model: ${triggerText}${effort.current ? `, reasoning ${effortLabel(effort.current)}` : ""}`}
      >
        <span className="composer-model-name">{triggerText}</span>
        {effort.current ? <span className="composer-model-effort">{effortLabel(effort.current)}</span> : null}
        <ChevronDown size={12} aria-hidden />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          className={`menu-list composer-model-menu ${style}`}
          side="top"
          align="start"
          sideOffset={4}
          collisionPadding={8}
        >
          <DropdownMenu.Label className="composer-menu-label">Model</DropdownMenu.Label>
          {models.length === 0 ? (
            <p className="composer-menu-empty">No models are available.</p>
          ) : (
            <DropdownMenu.RadioGroup
              value={selected ? `${selected.category}:${selected.id}` : ""}
              onValueChange={(value) => {
                const entry = models.find((candidate) => `${candidate.category}:${candidate.id}` === value);
                if (entry) pickModel(entry);
              }}
            >
              {models.map((entry) => (
                <DropdownMenu.RadioItem
                  key={`${entry.category}:${entry.id}`}
                  value={`${entry.category}:${entry.id}`}
                  className={`menu-item composer-menu-item ${style}`}
                >
                  <span className="composer-menu-check">
                    <DropdownMenu.ItemIndicator>
                      <Check size={12} aria-hidden />
                    </DropdownMenu.ItemIndicator>
                  </span>
                  <EntryText entry={entry} style={style} />
                </DropdownMenu.RadioItem>
              ))}
            </DropdownMenu.RadioGroup>
          )}
          {effort.offered.length > 0 ? (
            <>
              <DropdownMenu.Separator className="menu-line" />
              <DropdownMenu.Label className="composer-menu-label">Reasoning effort</DropdownMenu.Label>
              <DropdownMenu.RadioGroup value={effort.current ?? ""} onValueChange={pickEffort}>
                {effort.offered.map((value) => (
                  <DropdownMenu.RadioItem key={value} value={value} className="menu-item composer-menu-item">
                    <span className="composer-menu-check">
                      <DropdownMenu.ItemIndicator>
                        <Check size={12} aria-hidden />
                      </DropdownMenu.ItemIndicator>
                    </span>
                    <span className="composer-menu-text">{effortLabel(value)}</span>
                    <span className="composer-menu-hint">{effortHint(value)}</span>
                  </DropdownMenu.RadioItem>
                ))}
              </DropdownMenu.RadioGroup>
              <p className="composer-menu-footer">
                {EFFORT_FOOTER}
                {context ? ` · ${context}` : ""}
              </p>
            </>
          ) : null}
          <DropdownMenu.Separator className="menu-line" />
          {sample ? <p className="composer-menu-footer">{SAMPLE_MODEL_NOTICE.hint}</p> : null}
          <DropdownMenu.Item className="menu-item composer-menu-item" onSelect={openModelSetup}>
            <span className="composer-menu-check" />
            <span className="composer-menu-text">AI Settings</span>
          </DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
});
