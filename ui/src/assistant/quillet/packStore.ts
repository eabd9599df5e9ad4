// The user's completion packs: "completion-packs/packs.json" in the
// application data folder, loaded once per page (moved there from the
// interface settings where older versions kept them) and rewritten whole on
// every save.

import { appDataDir, createFolder, pathExists, readTextFile, writeTextFileAtomically } from "../../invoke";
import { dispatchWindowEvent } from "../../base/windowEvents";
import { getPersistentSetting, removePersistentSetting } from "../../frame/settings";
import type { UserPack } from "./packRules";

declare module "../../base/windowEvents" {
  interface WindowEvents {
    "tovrane-completion-packs-changed": UserPack[];
  }
}

export const LEGACY_PACKS_KEY = "tovrane-local-completion-packs";
export const PACKS_CHANGED_EVENT = "tovrane-completion-packs-changed";

function parseList(text: string): UserPack[] {
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? (parsed as UserPack[]) : [];
  } catch {
    return [];
  }
}

export interface PackFiles {
  folder(): Promise<string>;
}

/** The application data's folder of the user's completion packs. */
export const COMPLETION_PACKS_FOLDER = "completion-packs";

const defaultFiles: PackFiles = {
  folder: async () => `${(await appDataDir()).replace(/[\\/]+$/, "")}/${COMPLETION_PACKS_FOLDER}`,
};

export function createPackStore(files: PackFiles = defaultFiles) {
  let packs: UserPack[] = [];
  let loading: Promise<UserPack[]> | null = null;

  const fileOf = async () => `${await files.folder()}/packs.json`;

  async function load(): Promise<UserPack[]> {
    const folder = await files.folder();
    await createFolder(folder).catch(() => undefined);
    const file = `${folder}/packs.json`;
    if (await pathExists(file).catch(() => false)) {
      packs = parseList(await readTextFile(file).catch(() => "[]"));
      return packs;
    }
    packs = parseList(getPersistentSetting(LEGACY_PACKS_KEY) ?? "[]");
    await writeTextFileAtomically(file, JSON.stringify(packs, null, 2));
    if (packs.length > 0) removePersistentSetting(LEGACY_PACKS_KEY);
    return packs;
  }

  async function save(next: UserPack[]): Promise<UserPack[]> {
    await writeTextFileAtomically(await fileOf(), JSON.stringify(next, null, 2));
    packs = next;
    dispatchWindowEvent(PACKS_CHANGED_EVENT, packs);
    return packs;
  }

  return {
    /** Loads the file once per page; later calls answer the same list. */
    load(): Promise<UserPack[]> {
      loading ??= load();
      return loading;
    },
    list: (): readonly UserPack[] => packs,
    upsert(pack: UserPack): Promise<UserPack[]> {
      const entry = { ...pack, enabled: pack.enabled !== false };
      const index = packs.findIndex((candidate) => candidate.id === pack.id);
      const next = index >= 0 ? packs.map((candidate, at) => (at === index ? entry : candidate)) : [...packs, entry];
      return save(next);
    },
    remove: (id: string): Promise<UserPack[]> => save(packs.filter((candidate) => candidate.id !== id)),
  };
}

export const packStore = createPackStore();
