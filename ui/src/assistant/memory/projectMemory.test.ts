import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { pathExists, readDir, readTextFile, writeTextFile } from "../../invoke/services";
import { DiskShell } from "../../testing/diskShell.mjs";
import { projectDataFolder } from "../storage/projectData";
import { LOCKED_NEEDS_PASSKEY, NOT_AN_EXPORT, PASSKEY_RULE, UNLOCK_FAILED } from "./exportFile";
import type { MemoryGitClient } from "./gitSnapshot";
import type { MemoryJournal } from "./journal";
import { createProjectMemory, JOURNAL_UPDATED_EVENT, type ProjectMemory } from "./projectMemory";

const PROJECT = "/work/demo app";

const cleanRepository: MemoryGitClient = {
  checkIfRepository: async () => ({
    isRepo: true,
    workingDirectory: "/project",
    currentBranch: "main",
    remoteUrl: "https://x:secret@git.example/demo.git",
  }),
  getStatus: async () => [],
  getCommitHistory: async () => [
    { hash: "a".repeat(40), abbreviated_hash: "aaaaaaa", message: "Start", author: "Dee", date: "2026-01-01" },
  ],
  getUpstreamBranch: async () => "origin/main",
};

let disk: DiskShell;
let memory: ProjectMemory;

beforeEach(() => {
  disk = new DiskShell();
  memory = createProjectMemory({ gitClientFor: () => cleanRepository });
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => disk.dispose());

async function journalFile(): Promise<string> {
  return `${await projectDataFolder(PROJECT, "stoweld")}/journal.json`;
}

async function storedJournal(): Promise<MemoryJournal> {
  return JSON.parse(await readTextFile(await journalFile())) as MemoryJournal;
}

describe("the journal file", () => {
  it("answers a default journal without writing, and writes both spellings on the first change", async () => {
    const fresh = await memory.loadJournal(PROJECT);
    expect(fresh).toMatchObject({
      version: 2,
      memory_mode: "on",
      onboarded_at: null,
      content_repair_version: 1,
      entries: [],
    });
    expect(fresh.project_id).toMatch(/^demo-app-[0-9a-z]+$/);
    expect(await pathExists(await journalFile())).toBe(false);

    const updates: unknown[] = [];
    const listener = (event: Event) => updates.push((event as CustomEvent).detail);
    window.addEventListener(JOURNAL_UPDATED_EVENT, listener);
    const added = await memory.addEntry(PROJECT, { title: "Chose SQLite", type: "decision", created_by: "user" });
    window.removeEventListener(JOURNAL_UPDATED_EVENT, listener);

    const text = await readTextFile(await journalFile());
    expect(text.startsWith('{\n  "version": 2,')).toBe(true);
    const stored = JSON.parse(text) as MemoryJournal;
    expect(stored).toMatchObject({ project_path: PROJECT, projectPath: PROJECT });
    expect(stored.updated_at).toBe(stored.updatedAt);
    expect(stored.entries[0]).toMatchObject({ id: added.id, type: "decision", files: [], createdAt: added.created_at });
    expect(added.id).toMatch(/^mem_\d+_[0-9a-z]{7}$/);
    expect(added.metadata.git_snapshot).toMatchObject({
      isRepo: true,
      branch: "main",
      upstream: "origin/main",
      remoteUrl: "https://git.example/demo.git",
      lastCommitShortHash: "aaaaaaa",
      statusSummary: "Working tree clean.",
    });
    expect(updates).toEqual([{ projectPath: PROJECT, count: 1 }]);
  });

  it("updates, removes and keeps the newest 2000 entries", async () => {
    const first = await memory.addEntry(PROJECT, { title: "First", summary: "one", created_by: "user" });
    const changed = await memory.updateEntry(PROJECT, first.id, {
      title: "First, renamed",
      files: ["a.ts"],
      importance: "high",
    });
    expect(changed).toMatchObject({
      id: first.id,
      created_at: first.created_at,
      title: "First, renamed",
      related_files: ["a.ts"],
      importance: "high",
    });
    expect(await memory.updateEntry(PROJECT, "mem_missing", { title: "x" })).toBeNull();
    expect(await memory.deleteEntry(PROJECT, first.id)).toBe(true);
    expect(await memory.deleteEntry(PROJECT, first.id)).toBe(false);

    await memory.modifyJournal(PROJECT, (journal) => {
      journal.entries = Array.from(
        { length: 2005 },
        (_, index) => ({ id: `e${index}`, title: `Entry ${index}` }) as never,
      );
    });
    const kept = (await storedJournal()).entries;
    expect(kept).toHaveLength(2000);
    expect(kept[0]!.id).toBe("e5");
    expect(kept[1999]!.id).toBe("e2004");
  });

  it("saves nothing in mode off, and in mode ask only approved agent entries and others' entries", async () => {
    await memory.setMemoryMode(PROJECT, "off");
    const off = await memory.addEntry(PROJECT, { title: "Agent note", created_by: "agent" });
    expect(off.metadata).toMatchObject({ skipped: true, reason: "project_memory_disabled" });
    expect(off.metadata.git_snapshot).toBeUndefined();

    await memory.setMemoryMode(PROJECT, "ask");
    const unapproved = await memory.addEntry(PROJECT, { title: "Agent note", source: "agent" });
    expect(unapproved.metadata).toMatchObject({ skipped: true, reason: "project_memory_requires_confirmation" });
    await memory.addEntry(PROJECT, { title: "Approved", created_by: "agent", metadata: { userApproved: true } });
    await memory.addEntry(PROJECT, { title: "Scan", created_by: "system", source: "repo_scan" });
    expect((await storedJournal()).entries.map((entry) => entry.title)).toEqual(["Approved", "Scan"]);
    expect((await memory.setMemoryMode(PROJECT, "loud" as never)).memory_mode).toBe("on");
  });

  it("loses no entry when 50 adds run at once", async () => {
    const titles = Array.from({ length: 50 }, (_, index) => `Concurrent ${index}`);
    await Promise.all(titles.map((title) => memory.addEntry(PROJECT, { title, created_by: "user" })));
    const stored = (await storedJournal()).entries.map((entry) => entry.title);
    expect(stored.sort()).toEqual([...titles].sort());
  });

  it("records retrievals of found entries only, and builds the block from the newest entries", async () => {
    await memory.addEntry(PROJECT, { title: "Login flow", created_by: "user" });
    await memory.addEntry(PROJECT, { title: "Build steps", created_by: "user" });
    const hits = await memory.search(PROJECT, "login");
    expect(hits.map((hit) => hit.entry.title)).toEqual(["Login flow"]);
    await memory.search(PROJECT, "login");
    const stored = (await storedJournal()).entries;
    expect(stored.map((entry) => entry.retrieval_count)).toEqual([2, 0]);
    expect(stored[0]!.last_accessed_at).not.toBeNull();

    const block = await memory.buildMemoryBlock(PROJECT);
    expect(block.indexOf("title: Build steps")).toBeLessThan(block.indexOf("title: Login flow"));
    expect(block).not.toContain("retrieval_score");
    expect(await memory.buildMemoryBlock(PROJECT, { query: "nothing-like-this" })).toBe("");
  });

  it("backs up a journal that does not parse, reads the last good copy and never replaces it silently", async () => {
    await memory.addEntry(PROJECT, { title: "Kept", created_by: "user" });
    await memory.addEntry(PROJECT, { title: "Second", created_by: "user" });
    const file = await journalFile();
    expect(
      (JSON.parse(await readTextFile(`${file}.bak`)) as MemoryJournal).entries.map((entry) => entry.title),
    ).toEqual(["Kept"]);

    await writeTextFile(file, '{"version": 2, "entries": [ {"title": "half');
    expect((await memory.loadJournal(PROJECT)).entries.map((entry) => entry.title)).toEqual(["Kept"]);
    expect(console.warn).toHaveBeenCalledWith(expect.stringMatching(/^\[Stoweld\] .*could not be read/));

    await memory.addEntry(PROJECT, { title: "After", created_by: "user" });
    const folder = await projectDataFolder(PROJECT, "stoweld");
    const names = (await readDir(folder)).map((entry) => entry.name);
    const corrupt = names.find((name) => name.startsWith("journal.json.corrupt-"));
    expect(corrupt).toBeDefined();
    expect(await readTextFile(`${folder}/${corrupt}`)).toBe('{"version": 2, "entries": [ {"title": "half');
    expect((await storedJournal()).entries.map((entry) => entry.title)).toEqual(["Kept", "After"]);
    expect(names.filter((name) => name.endsWith(".tmp"))).toEqual([]);
  });

  it("refuses to write over an unreadable journal it cannot back up", async () => {
    await memory.addEntry(PROJECT, { title: "Kept", created_by: "user" });
    const file = await journalFile();
    await writeTextFile(file, "not json");
    const copiedTo: string[] = [];
    const lift = disk.refuse((message) => {
      if (message.cmd !== "copy_file") return false;
      copiedTo.push(String(message.toPath));
      return true;
    }, "Failed to copy: disk full");
    await expect(memory.addEntry(PROJECT, { title: "Lost?", created_by: "user" })).rejects.toThrow(
      /could not be backed up, so it was left unchanged: Failed to copy: disk full/,
    );
    lift();
    // The backup goes through a temporary named with its start time, which a later start's sweep of
    // a crash's leftovers recognises.
    expect(copiedTo).toEqual([
      expect.stringMatching(/journal\.json\.corrupt-[^/]*\.tovrane-write-[0-9a-z]{8}[0-9a-z]{1,6}\.tmp$/),
    ]);
    expect(await readTextFile(file)).toBe("not json");
  });

  it("leaves the old journal readable when the write of the new one fails", async () => {
    await memory.addEntry(PROJECT, { title: "Kept", created_by: "user" });
    const before = await readTextFile(await journalFile());
    const lift = disk.refuse(
      (message) => message.cmd === "rename" && String(message.newPath).endsWith("journal.json"),
      "Failed to rename: gone",
    );
    await expect(memory.addEntry(PROJECT, { title: "New", created_by: "user" })).rejects.toBe("Failed to rename: gone");
    lift();
    expect(await readTextFile(await journalFile())).toBe(before);
  });

  it("runs the content repair once", async () => {
    const file = await journalFile();
    const repeated = "A long line that repeats itself in the stored content.";
    await writeTextFile(
      file,
      JSON.stringify({
        version: 2,
        entries: [{ id: "m1", title: "T", summary: "S", content: `S\n${repeated}\n${repeated}` }],
      }),
    );
    expect(await memory.repairContent(PROJECT)).toBe(true);
    expect(await storedJournal()).toMatchObject({ content_repair_version: 1, entries: [{ content: repeated }] });
    expect(await memory.repairContent(PROJECT)).toBe(false);
  });
});

describe("export and import", () => {
  const OTHER = "/work/other";

  async function seed(): Promise<void> {
    await memory.addEntry(PROJECT, {
      id: "m1",
      title: "Secret title one",
      created_by: "user",
      created_at: "2026-01-01T00:00:00.000Z",
    });
    await memory.addEntry(PROJECT, {
      id: "m2",
      title: "Secret title two",
      created_by: "user",
      created_at: "2026-01-02T00:00:00.000Z",
    });
  }

  it("round-trips unlocked, merging by id and skipping a second import", async () => {
    await seed();
    const file = `${disk.root}/demo.tovranemem`;
    expect(await memory.exportMemory(PROJECT, file, { label: " nightly " })).toEqual({ filePath: file, entryCount: 2 });
    const written = JSON.parse(await readTextFile(file));
    expect(written).toMatchObject({
      kind: "tovrane.project-memory.export",
      version: 1,
      source_project_path: PROJECT,
      source_meta: {
        label: "nightly",
        app: "Tovrane",
        exportedFromProjectName: "demo app",
        exportedFromProjectPath: PROJECT,
      },
    });
    expect(written.source_meta.gitSnapshot.remoteUrl).toBe("https://git.example/demo.git");
    expect(await memory.inspectExport(file)).toMatchObject({
      locked: false,
      kind: "tovrane.project-memory.export",
      version: 1,
      sourceProjectPath: PROJECT,
    });

    await memory.addEntry(OTHER, {
      id: "m0",
      title: "Older local",
      created_by: "user",
      created_at: "2025-12-31T00:00:00.000Z",
    });
    expect(await memory.importMemory(OTHER, file)).toEqual({ imported: 2, replaced: 0, skipped: 0, totalEntries: 3 });
    const imported = await memory.loadJournal(OTHER);
    expect(imported.entries.map((entry) => entry.id)).toEqual(["m0", "m1", "m2"]);
    expect(imported.entries[1]).toMatchObject({ tags: ["imported"], project_path: OTHER });
    expect(imported.entries[1]!.metadata).toMatchObject({
      imported: true,
      imported_from: file,
      imported_source_project_path: PROJECT,
    });
    expect(await memory.importMemory(OTHER, file)).toEqual({ imported: 0, replaced: 0, skipped: 2, totalEntries: 3 });

    await memory.updateEntry(PROJECT, "m1", { summary: "changed later" });
    await memory.exportMemory(PROJECT, file);
    expect(await memory.importMemory(OTHER, file)).toEqual({ imported: 0, replaced: 1, skipped: 1, totalEntries: 3 });
  });

  it("locks with a numeric passkey and hides the entries, their count and titles", async () => {
    await seed();
    const file = `${disk.root}/locked.tovranemem`;
    for (const refused of ["123", "12345678901234567", "12a4", "１２３４"]) {
      await expect(memory.exportMemory(PROJECT, file, { passkey: refused })).rejects.toThrow(PASSKEY_RULE);
    }
    expect(await pathExists(file)).toBe(false);
    await memory.exportMemory(PROJECT, `${disk.root}/long.tovranemem`, { passkey: "1234567890123456" });
    await memory.exportMemory(PROJECT, file, { passkey: "1234" });

    const text = await readTextFile(file);
    const locked = JSON.parse(text);
    expect(Object.keys(locked)).toEqual([
      "kind",
      "version",
      "exported_at",
      "source_project_id",
      "source_project_path",
      "source_meta",
      "lock",
    ]);
    expect(locked.kind).toBe("tovrane.project-memory.locked-export");
    expect(locked.lock).toMatchObject({ algorithm: "AES-GCM", kdf: "PBKDF2-SHA-256", iterations: 210000 });
    expect(atob(locked.lock.salt)).toHaveLength(16);
    expect(atob(locked.lock.iv)).toHaveLength(12);
    expect(text).not.toMatch(/Secret title|"entries"|"m1"|"m2"/);
    expect(await memory.inspectExport(file)).toMatchObject({
      locked: true,
      kind: "tovrane.project-memory.locked-export",
      sourceProjectPath: PROJECT,
    });

    await expect(memory.importMemory(OTHER, file)).rejects.toThrow(LOCKED_NEEDS_PASSKEY);
    await expect(memory.importMemory(OTHER, file, { passkey: "4321" })).rejects.toThrow(UNLOCK_FAILED);
    expect(await pathExists(`${await projectDataFolder(OTHER, "stoweld")}/journal.json`)).toBe(false);
    expect(await memory.importMemory(OTHER, file, { passkey: "1234" })).toEqual({
      imported: 2,
      replaced: 0,
      skipped: 0,
      totalEntries: 2,
    });
    expect((await memory.loadJournal(OTHER)).entries.map((entry) => entry.title)).toEqual([
      "Secret title one",
      "Secret title two",
    ]);
  });

  it("reads legacy journals and lists, and refuses anything else", async () => {
    const legacyJournal = `${disk.root}/journal.json`;
    await writeTextFile(
      legacyJournal,
      JSON.stringify({ version: 1, project_path: "/old", entries: [{ id: "j1", title: "From journal" }] }),
    );
    const legacyList = `${disk.root}/list.json`;
    await writeTextFile(legacyList, JSON.stringify([{ id: "l1", title: "From list" }]));
    expect(await memory.inspectExport(legacyJournal)).toMatchObject({
      locked: false,
      kind: "legacy-project-journal",
      sourceProjectPath: "/old",
    });
    expect(await memory.inspectExport(legacyList)).toMatchObject({ kind: "legacy-memory-array" });
    expect(await memory.importMemory(PROJECT, legacyJournal)).toMatchObject({ imported: 1 });
    expect(await memory.importMemory(PROJECT, legacyList)).toMatchObject({ imported: 1, totalEntries: 2 });
    for (const [name, contents] of [
      ["bad.json", "{"],
      ["object.json", '{"kind":"other"}'],
      ["text.json", '"x"'],
    ]) {
      await writeTextFile(`${disk.root}/${name}`, contents!);
      await expect(memory.inspectExport(`${disk.root}/${name}`)).rejects.toThrow(NOT_AN_EXPORT);
      await expect(memory.importMemory(PROJECT, `${disk.root}/${name}`)).rejects.toThrow(NOT_AN_EXPORT);
    }
  });
});
