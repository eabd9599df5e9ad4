// The memory panel's state and actions for one project: the journal's
// entries with the filter, edit and remove, the memory mode, export and
// import of memory files with their passkeys, and the AI scan with its draft.
// The journal, the scans and the pickers are passed in, so it runs in tests.

import { samePath } from "../../../base/paths";
import { createEmitter } from "../../../base/store";
import { onWindowEvent } from "../../../base/windowEvents";
import { EXPORT_EXTENSION, isValidPasskey, memoryExportFileName } from "../exportFile";
import type { MemoryEntry, MemoryMode } from "../journal";
import { JOURNAL_UPDATED_EVENT, type ProjectMemory } from "../projectMemory";
import { AI_SCAN_STATE_EVENT, type AiScanState } from "../scans";
import { EXPORT_PASSKEY_INVALID, IMPORT_PASSKEY_INVALID, newestFirst, reasonText } from "./panelModel";

/** What the panel reaches; tests give their own. */
export interface MemoryPanelDoors {
  memory: ProjectMemory;
  runScan(projectPath: string): Promise<unknown>;
  startAiScan(projectPath: string, brief: string): Promise<unknown>;
  saveDraft(projectPath: string, draft: MemoryEntry): Promise<unknown>;
  clearScan(projectPath: string): void;
  scanState(projectPath: string): AiScanState;
  pickFolder(title: string): Promise<string | null>;
  pickFile(title: string, filters: { name: string; extensions: string[] }[]): Promise<string | null>;
  now(): Date;
}

/** The fields of an entry the editors change. */
export interface EntryDraft {
  title: string;
  summary: string;
  content: string;
  type: string;
  importance: string;
}

export type MemoryForm = { kind: "none" } | { kind: "export" } | { kind: "import-passkey"; file: string };

export interface MemoryPanelState {
  /** Null until the journal is first read. */
  entries: MemoryEntry[] | null;
  mode: MemoryMode;
  /** The type filter ("all" for every type) and the filter text. */
  type: string;
  text: string;
  /** The id of the entry being edited. */
  editing: string | null;
  /** The entry whose removal waits for an answer. */
  removing: MemoryEntry | null;
  notice: string;
  form: MemoryForm;
  label: string;
  passkey: string;
  brief: string;
  scan: AiScanState;
}

export function createMemoryPanelStore(projectPath: string, doors: MemoryPanelDoors) {
  const { memory } = doors;
  let state: MemoryPanelState = {
    entries: null,
    mode: "on",
    type: "all",
    text: "",
    editing: null,
    removing: null,
    notice: "",
    form: { kind: "none" },
    label: "",
    passkey: "",
    brief: "",
    scan: doors.scanState(projectPath),
  };
  const changes = createEmitter();
  let alive = true;

  const set = (patch: Partial<MemoryPanelState>) => {
    state = { ...state, ...patch };
    changes.emit();
  };
  const notify = (notice: string) => set({ notice });

  async function reload() {
    try {
      const journal = await memory.loadJournal(projectPath);
      if (!alive) return;
      set({ entries: newestFirst(journal.entries), mode: journal.memory_mode });
    } catch (failure) {
      if (alive) notify(`Could not read project memory: ${reasonText(failure)}`);
    }
  }

  /** Repairs and scans the project, reads the journal, and follows its updates and the AI scan; answers the stop. */
  function start(): () => void {
    alive = true;
    void (async () => {
      await memory
        .repairContent(projectPath)
        .catch((failure) => console.warn("[Stoweld] Memory content repair failed:", failure));
      await doors.runScan(projectPath).catch((failure) => console.warn("[Stoweld] Project scan failed:", failure));
      await reload();
    })();
    const stops = [
      onWindowEvent(JOURNAL_UPDATED_EVENT, (detail) => {
        if (detail?.projectPath && samePath(detail.projectPath, projectPath)) void reload();
      }),
      onWindowEvent(AI_SCAN_STATE_EVENT, (detail) => {
        if (detail?.projectPath && detail.state && samePath(detail.projectPath, projectPath))
          set({ scan: detail.state });
      }),
    ];
    return () => {
      alive = false;
      for (const stop of stops) stop();
    };
  }

  async function chooseMode(next: MemoryMode) {
    set({ mode: next });
    try {
      await memory.setMemoryMode(projectPath, next);
    } catch (failure) {
      notify(`Could not change the memory mode: ${reasonText(failure)}`);
      void reload();
    }
  }

  async function saveEdit(entry: MemoryEntry, draft: EntryDraft) {
    try {
      await memory.updateEntry(projectPath, entry.id, { ...draft } as never);
      set({ editing: null });
    } catch (failure) {
      notify(`Could not save the memory: ${reasonText(failure)}`);
    }
  }

  async function remove(entry: MemoryEntry) {
    set({ removing: null });
    try {
      await memory.deleteEntry(projectPath, entry.id);
    } catch (failure) {
      notify(`Could not remove the memory: ${reasonText(failure)}`);
    }
  }

  async function runExport() {
    const { passkey, label } = state;
    if (passkey.length > 0 && !isValidPasskey(passkey)) {
      notify(EXPORT_PASSKEY_INVALID);
      return;
    }
    try {
      const folder = await doors.pickFolder("Choose a folder for the memory export");
      if (!folder) return;
      const name = memoryExportFileName(projectPath, doors.now());
      const target = `${folder.replace(/[\\/]+$/, "")}/${name}`;
      const result = await memory.exportMemory(projectPath, target, { label, passkey: passkey || undefined });
      set({ notice: `Exported ${result.entryCount} memories to ${name}.`, form: { kind: "none" }, passkey: "" });
    } catch (failure) {
      notify(`Export failed: ${reasonText(failure)}`);
    }
  }

  async function importFile(file: string, key?: string) {
    try {
      const result = await memory.importMemory(projectPath, file, { passkey: key });
      set({
        notice: `Imported ${result.imported}, updated ${result.replaced}, skipped ${result.skipped}.`,
        form: { kind: "none" },
        passkey: "",
      });
    } catch (failure) {
      notify(`Import failed: ${reasonText(failure)}`);
    }
  }

  async function startImport() {
    try {
      const file = await doors.pickFile("Import project memory", [
        { name: "Tovrane memory", extensions: [EXPORT_EXTENSION, "json"] },
      ]);
      if (!file) return;
      const inspection = await memory.inspectExport(file);
      if (inspection.locked) {
        set({ passkey: "", form: { kind: "import-passkey", file } });
        return;
      }
      await importFile(file);
    } catch (failure) {
      notify(`Import failed: ${reasonText(failure)}`);
    }
  }

  function submitImportPasskey(file: string) {
    if (!isValidPasskey(state.passkey)) {
      notify(IMPORT_PASSKEY_INVALID);
      return;
    }
    void importFile(file, state.passkey);
  }

  function runAiScan() {
    notify("");
    void doors.startAiScan(projectPath, state.brief);
  }

  async function saveDraft(draft: MemoryEntry, edited: EntryDraft) {
    try {
      await doors.saveDraft(projectPath, { ...draft, ...edited } as MemoryEntry);
      notify("AI scan memory saved.");
    } catch (failure) {
      notify(`Could not save the memory: ${reasonText(failure)}`);
    }
  }

  return {
    getState: () => state,
    subscribe: changes.subscribe,
    start,
    reload,
    chooseMode,
    setType: (type: string) => set({ type }),
    setText: (text: string) => set({ text }),
    setLabel: (label: string) => set({ label }),
    setPasskey: (passkey: string) => set({ passkey }),
    setBrief: (brief: string) => set({ brief }),
    edit: (id: string | null) => set({ editing: id }),
    saveEdit,
    askRemove: (entry: MemoryEntry) => set({ removing: entry }),
    /** The removal question's answer. */
    answerRemove(confirmed: boolean) {
      if (confirmed && state.removing) void remove(state.removing);
      else set({ removing: null });
    },
    /** Opens the export form, or closes it when it is open; the passkey starts empty either way. */
    toggleExport: () =>
      set({ passkey: "", form: state.form.kind === "export" ? { kind: "none" } : { kind: "export" } }),
    closeForm: () => set({ form: { kind: "none" } }),
    runExport,
    startImport,
    submitImportPasskey,
    runAiScan,
    saveDraft,
    clearScan: () => doors.clearScan(projectPath),
  };
}

export type MemoryPanelStore = ReturnType<typeof createMemoryPanelStore>;
