// The AI pages of the Preferences panel.

import { ChatPage } from "./ChatPage";
import { LocalEngineSection } from "./LocalEnginePage";
import { ModelsPage } from "./ModelsPage";
import { PermissionsPage } from "./PermissionsPage";
import { SearchKeysPage } from "./SearchKeysPage";
import "./aiSettings.css";

const PAGES = {
  local: LocalEngineSection,
  models: ModelsPage,
  chat: ChatPage,
  permissions: PermissionsPage,
  byok: SearchKeysPage,
} as const;

export type AiSettingsPageId = keyof typeof PAGES;

export const isAiSettingsPage = (id: string): id is AiSettingsPageId => id in PAGES;

export function AiSettingsPage({ id }: { id: AiSettingsPageId }) {
  const Page = PAGES[id];
  return <Page />;
}
