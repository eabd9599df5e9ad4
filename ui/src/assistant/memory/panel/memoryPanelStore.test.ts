// The memory panel's store without a page: the journal it follows (its own
// project's only, and nothing once stopped), the passkey rules of export and
// import, and a failed mode change read back from the journal.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFolder } from "../../../invoke/services";
import { DiskShell } from "../../../testing/diskShell.mjs";
import type { MemoryGitClient } from "../gitSnapshot";
import { createProjectMemory, JOURNAL_UPDATED_EVENT, type ProjectMemory } from "../projectMemory";
import { createMemoryPanelStore, type MemoryPanelDoors } from "./memoryPanelStore";
import { EXPORT_PASSKEY_INVALID, IMPORT_PASSKEY_INVALID } from "./panelModel";

const repository: MemoryGitClient = {
  checkIfRepository: async () => ({ isRepo: false, workingDirectory: "/project", currentBranch: "", remoteUrl: "" }),
  getStatus: async () => [],
  getCommitHistory: async () => [],
  getUpstreamBranch: async () => null,
};

let disk: DiskShell;
let memory: ProjectMemory;
let project: string;
let doors: MemoryPanelDoors;
let picked: string | null;

beforeEach(async () => {
  disk = new DiskShell();
  project = `${disk.root}/shop`;
  await createFolder(project);
  memory = createProjectMemory({ gitClientFor: () => repository });
  picked = null;
  doors = {
    memory,
    runScan: async () => undefined,
    startAiScan: async () => undefined,
    saveDraft: async () => undefined,
    clearScan: () => undefined,
    scanState: () => ({ status: "idle" }),
    pickFolder: vi.fn(async () => disk.root),
    pickFile: vi.fn(async () => picked),
    now: () => new Date("2026-03-04T05:06:07.890Z"),
  };
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => disk.dispose());

const until = async (check: () => boolean) => {
  for (let tries = 0; tries < 400 && !check(); tries += 1) await new Promise((resolve) => setTimeout(resolve, 5));
  expect(check()).toBe(true);
};

const addEntry = (title: string) =>
  memory.addEntry(project, { type: "decision", title, summary: `${title}.`, created_by: "user" });

describe("memory panel store", () => {
  it("follows its own project's journal until stopped", async () => {
    const store = createMemoryPanelStore(project, doors);
    expect(store.getState().entries).toBeNull();
    const stop = store.start();
    await until(() => store.getState().entries !== null);
    expect(store.getState().entries).toEqual([]);

    await addEntry("Use integer cents");
    await until(() => store.getState().entries?.length === 1);

    const load = vi.spyOn(memory, "loadJournal");
    window.dispatchEvent(new CustomEvent(JOURNAL_UPDATED_EVENT, { detail: { projectPath: `${disk.root}/other` } }));
    stop();
    await addEntry("Round once");
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(load).not.toHaveBeenCalled();
    expect(store.getState().entries?.map((entry) => entry.title)).toEqual(["Use integer cents"]);
  });

  it("refuses a malformed passkey before picking, and imports a locked file only with its passkey", async () => {
    await addEntry("Use integer cents");
    const store = createMemoryPanelStore(project, doors);
    store.toggleExport();
    store.setPasskey("12");
    await store.runExport();
    expect(store.getState().notice).toBe(EXPORT_PASSKEY_INVALID);
    expect(doors.pickFolder).not.toHaveBeenCalled();

    store.setPasskey("123456");
    await store.runExport();
    expect(store.getState()).toMatchObject({ form: { kind: "none" }, passkey: "" });
    const exported = /^Exported 1 memories to (.+)\.$/.exec(store.getState().notice)![1]!;

    const other = `${disk.root}/other`;
    await createFolder(other);
    const importer = createMemoryPanelStore(other, doors);
    picked = `${disk.root}/${exported}`;
    await importer.startImport();
    expect(importer.getState().form).toEqual({ kind: "import-passkey", file: picked });
    importer.setPasskey("12");
    importer.submitImportPasskey(picked);
    expect(importer.getState().notice).toBe(IMPORT_PASSKEY_INVALID);
    importer.setPasskey("123456");
    importer.submitImportPasskey(picked);
    await until(() => importer.getState().notice.startsWith("Imported"));
    expect(importer.getState().notice).toBe("Imported 1, updated 0, skipped 0.");
    expect((await memory.loadJournal(other)).entries.map((entry) => entry.title)).toEqual(["Use integer cents"]);
  });

  it("reads the mode back from the journal when a change fails", async () => {
    const store = createMemoryPanelStore(project, doors);
    await store.reload();
    vi.spyOn(memory, "setMemoryMode").mockRejectedValueOnce(new Error("disk full"));
    await store.chooseMode("off");
    expect(store.getState().notice).toBe("Could not change the memory mode: disk full");
    await until(() => store.getState().mode === "on");
  });
});
