// Test helpers: settings written through the real store and wiped after each test.

import { removePersistentSetting, setPersistentSetting } from "../frame/settings";

const written = new Set<string>();

export async function setSettings(values: Record<string, unknown>): Promise<void> {
  for (const [key, value] of Object.entries(values)) {
    written.add(key);
    await setPersistentSetting(key, typeof value === "string" ? value : JSON.stringify(value));
  }
}

export async function clearSettings(): Promise<void> {
  for (const key of written) await removePersistentSetting(key);
  written.clear();
  window.localStorage.clear();
}
