// The status bar's "Quillet <state>" with its menu: the suggestion switch,
// the next-edit switch, the switch for the current language and a way back
// on for every language switched off.

import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { useEffect, useState, useSyncExternalStore } from "react";
import { onWindowEvent } from "../../base/windowEvents";
import { openPreferences } from "../../frame/preferencesStore";
import { quilletStatus, statusLabel } from "./status";
import { readInlineSettings, SETTINGS_CHANGED_EVENT, toggleInlineSuggestions, updateInlineSettings } from "./settings";

export function QuilletStatusItem() {
  const status = useSyncExternalStore(quilletStatus.subscribe, quilletStatus.getSnapshot);
  const [settings, setSettings] = useState(readInlineSettings);
  useEffect(() => onWindowEvent(SETTINGS_CHANGED_EVENT, (next) => setSettings(next)), []);
  const on = settings.mode !== "off";
  const language = status.languageId;
  const languageOff = settings.disabledLanguages.includes(language);
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <button
          type="button"
          className={`status-quillet state-${status.state}`}
          title={status.detail ?? undefined}
          data-testid="quillet-status"
        >
          {statusLabel(status, on)}
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="menu-list" side="top" align="end" sideOffset={4}>
          <DropdownMenu.Item className="menu-item" onSelect={() => openPreferences("copilot")}>
            Choose the suggestion model…
          </DropdownMenu.Item>
          <DropdownMenu.Item className="menu-item" onSelect={() => void toggleInlineSuggestions()}>
            {on ? "Turn suggestions off" : "Turn suggestions on"}
          </DropdownMenu.Item>
          <DropdownMenu.Item
            className="menu-item"
            onSelect={() => void updateInlineSettings({ nextEdit: !settings.nextEdit })}
          >
            {settings.nextEdit ? "Turn next-edit suggestions off" : "Turn next-edit suggestions on"}
          </DropdownMenu.Item>
          {!languageOff && (
            <DropdownMenu.Item
              className="menu-item"
              onSelect={() =>
                void updateInlineSettings({ disabledLanguages: [...settings.disabledLanguages, language] })
              }
            >
              {`Turn suggestions off for ${language}`}
            </DropdownMenu.Item>
          )}
          {settings.disabledLanguages.map((disabled) => (
            <DropdownMenu.Item
              key={disabled}
              className="menu-item"
              onSelect={() =>
                void updateInlineSettings({
                  disabledLanguages: settings.disabledLanguages.filter((entry) => entry !== disabled),
                })
              }
            >
              {`Turn suggestions back on for ${disabled}`}
            </DropdownMenu.Item>
          ))}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
