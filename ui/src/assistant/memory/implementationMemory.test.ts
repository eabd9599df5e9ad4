import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { DiskShell } from "../../testing/diskShell.mjs";
import { createImplementationMemory, INVALID_SUMMARY, type ImplementationRun } from "./implementationMemory";
import type { MemoryGitClient } from "./gitSnapshot";
import { createProjectMemory, type ProjectMemory } from "./projectMemory";

const PROJECT = "/work/impl app";
const noRepository: MemoryGitClient = {
  checkIfRepository: async () => ({ isRepo: false, workingDirectory: "/project", currentBranch: "", remoteUrl: "" }),
  getStatus: async () => [],
  getCommitHistory: async () => [],
  getUpstreamBranch: async () => null,
};

let disk: DiskShell;
let memory: ProjectMemory;
let scans: string[];
const scan = async (projectPath: string) => void scans.push(projectPath);

beforeEach(() => {
  disk = new DiskShell();
  memory = createProjectMemory({ gitClientFor: () => noRepository });
  scans = [];
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => disk.dispose());

const run = (n: number, files = [`src/f${n}.ts`]): ImplementationRun => ({
  id: `run-memory-${n}-abcdef`,
  userRequest: `Request ${n}`,
  finalAnswer: `Changed src/f${n}.ts`,
  relatedFiles: files,
  deletedFiles: [],
  relatedCommands: ["npm test"],
  sessionId: "s1",
  completedAt: "2026-01-01T00:00:00.000Z",
});

const SUMMARY = JSON.stringify({
  type: "feature",
  title: "Three files",
  summary: "Added three files.",
  content: "Details",
  importance: "high",
  tags: ["files"],
  related_files: ["src/f1.ts"],
  original_requests: ["Request 1"],
});

describe("implementation memory", () => {
  it("skips runs without changes, queues the first two and summarises every third", async () => {
    const prompts: string[] = [];
    const implementation = createImplementationMemory({
      memory,
      scan,
      summarize: async (prompt) => {
        prompts.push(prompt);
        return { content: `Here it is: ${SUMMARY}` };
      },
    });
    expect((await implementation.recordRun(PROJECT, run(0, []))).phase).toBe("skipped");
    expect(await implementation.recordRun(PROJECT, run(1))).toEqual({
      phase: "queued",
      message: "Implementation context queued (1/3).",
    });
    expect((await implementation.recordRun(PROJECT, run(2))).message).toBe("Implementation context queued (2/3).");
    const saved = await implementation.recordRun(PROJECT, run(3));
    expect(saved).toMatchObject({
      phase: "saved",
      message: "Project memory updated.",
      runIds: [run(1).id, run(2).id, run(3).id],
    });
    expect(prompts).toHaveLength(1);
    expect(scans).toEqual([PROJECT]);
    expect(prompts[0]).toContain("IMPLEMENTATION TURN 3");
    expect(prompts[0]).toContain("Verification/commands: npm test");
    expect(await implementation.readQueue(PROJECT)).toEqual([]);
    const journal = await memory.loadJournal(PROJECT);
    expect(journal.entries[0]).toMatchObject({
      title: "Three files",
      source: "agent_run_summary",
      created_by: "agent",
    });
    expect(journal.entries[0]!.tags).toContain("implementation");
    expect(journal.entries[0]!.related_files).toEqual(["src/f1.ts", "src/f2.ts", "src/f3.ts"]);
    expect(journal.entries[0]!.metadata.original_requests).toEqual(["Request 1", "Request 2", "Request 3"]);
  });

  it("asks for consent in ask mode, keeps the runs on a bad summary, and saves a forced run alone", async () => {
    await memory.setMemoryMode(PROJECT, "ask");
    let reply = "no json here";
    const implementation = createImplementationMemory({ memory, scan, summarize: async () => ({ content: reply }) });
    await implementation.recordRun(PROJECT, run(7));
    await implementation.recordRun(PROJECT, run(8));
    const third = await implementation.recordRun(PROJECT, run(9));
    expect(third).toEqual({
      phase: "awaiting-consent",
      message: "Save a project memory for this completed work? No memory tokens have been used yet.",
      runIds: [run(7).id, run(8).id, run(9).id],
    });
    expect((await memory.loadJournal(PROJECT)).entries).toEqual([]);
    await implementation.dismiss(PROJECT, third.runIds!);
    const asked = await implementation.recordRun(PROJECT, run(1), true);
    expect(asked).toMatchObject({ phase: "awaiting-consent", runIds: [run(1).id] });
    await expect(implementation.approve(PROJECT, [run(1).id])).rejects.toThrow(INVALID_SUMMARY);
    expect((await implementation.readQueue(PROJECT)).map((entry) => entry.id)).toEqual([run(1).id]);
    reply = SUMMARY;
    expect((await implementation.approve(PROJECT, [run(1).id])).phase).toBe("saved");
    expect((await memory.loadJournal(PROJECT)).entries[0]!.metadata).toMatchObject({ userApproved: true });
    await expect(implementation.approve(PROJECT, [run(1).id])).rejects.toThrow("no longer available");
    expect(scans).toEqual([PROJECT]);
  });

  it("retries a failed summary once, and only dequeues runs an entry already covers", async () => {
    let failure: string | null = "Local model API error: 500 sk-abcdefghijklmnop";
    const implementation = createImplementationMemory({
      memory,
      scan,
      summarize: async () => {
        if (failure) throw new Error(failure);
        return { content: SUMMARY };
      },
    });
    await implementation.recordRun(PROJECT, run(1));
    await implementation.recordRun(PROJECT, run(2));
    await expect(implementation.recordRun(PROJECT, run(3))).rejects.toThrow(
      "The selected model request failed: 500 [redacted credential]",
    );
    failure = "Network Error";
    await expect(implementation.retry(PROJECT)).rejects.toThrow("The selected model could not be reached.");
    failure = null;
    const ids = [run(1).id, run(2).id, run(3).id];
    expect(await implementation.retry(PROJECT, ids)).toMatchObject({ phase: "saved", runIds: ids });
    expect((await memory.loadJournal(PROJECT)).entries).toHaveLength(1);
    expect(scans).toEqual([PROJECT]);
    // Runs an entry already lists (queued again by an interrupted retry) only leave the queue.
    await implementation.recordRun(PROJECT, run(1));
    await implementation.recordRun(PROJECT, run(2));
    expect(await implementation.retry(PROJECT, [run(1).id, run(2).id])).toMatchObject({ phase: "saved" });
    expect(await implementation.readQueue(PROJECT)).toEqual([]);
    expect((await memory.loadJournal(PROJECT)).entries).toHaveLength(1);
    expect(scans).toEqual([PROJECT]);
  });
});
