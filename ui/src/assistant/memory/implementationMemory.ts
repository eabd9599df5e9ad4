// Implementation memory: finished agent runs that changed files wait in
// "stoweld/implementation-queue.json" (the 12 newest) and, every third run or
// when the run asked for it, the model condenses them into one durable journal
// entry. In the journal's "ask" mode nothing is summarised without consent.

import { pathExists, readTextFile, writeTextFileAtomically } from "../../invoke/services";
import { projectDataFolder } from "../storage/projectData";
import { projectQueueKey, runSerially } from "../storage/storeSupport";
import { joinSegments } from "../../base/paths";
import type { ProjectMemory } from "./projectMemory";
import type { ModelUsage } from "../models/types";
import { failureText } from "../models/failureText";
import type { MemoryEntry } from "./journal";
import { rewordModelFailure } from "./scans/failures";
import { runProjectScan } from "./scans/projectScan";
import { recordOrNull } from "../../base/records";

export interface ImplementationRun {
  id: string;
  userRequest: string;
  finalAnswer: string;
  relatedFiles: string[];
  deletedFiles: string[];
  relatedCommands: string[];
  sessionId: string;
  completedAt: string;
}

export type ImplementationPhase = "skipped" | "queued" | "awaiting-consent" | "saved";

export interface ImplementationResult {
  phase: ImplementationPhase;
  message: string;
  runIds?: string[];
}

export interface SummaryReply {
  content: string;
  usage?: ModelUsage;
}

export interface ImplementationMemoryOptions {
  memory: ProjectMemory;
  /** One model call without tools. */
  summarize: (prompt: string) => Promise<SummaryReply>;
  /** The deterministic scan run after every saved summary (the project scan by default). */
  scan?: (projectPath: string) => Promise<unknown>;
}

export const QUEUE_LIMIT = 12;
const BATCH = 3;
export const INVALID_SUMMARY = "The selected model did not return a valid project memory summary.";
export const CONTEXT_GONE = "The implementation context is no longer available.";

const collapse = (text: string) => text.replace(/\s+/g, " ").trim().toLowerCase();

async function queueFile(projectPath: string): Promise<string> {
  return joinSegments(await projectDataFolder(projectPath, "stoweld"), "implementation-queue.json");
}

async function readQueue(projectPath: string): Promise<ImplementationRun[]> {
  const file = await queueFile(projectPath);
  if (!(await pathExists(file))) return [];
  try {
    const parsed = JSON.parse(await readTextFile(file)) as unknown;
    return Array.isArray(parsed)
      ? (parsed as ImplementationRun[]).filter((run) => run && typeof run.id === "string").slice(-QUEUE_LIMIT)
      : [];
  } catch {
    return [];
  }
}

async function writeQueue(projectPath: string, runs: ImplementationRun[]): Promise<void> {
  await writeTextFileAtomically(await queueFile(projectPath), JSON.stringify(runs.slice(-QUEUE_LIMIT), null, 2));
}

const queued = <T>(projectPath: string, work: () => Promise<T>) =>
  runSerially(projectQueueKey("stoweld-implementation", projectPath), work);

/**
 * Takes a chat's runs out of the queue: those completed at or after `since`
 * (Unix ms; all of them without it), whose changes a rollback undid or whose
 * chat was cleared. Answers how many left.
 */
export function forgetSessionRuns(projectPath: string, sessionId: string, since?: number): Promise<number> {
  return queued(projectPath, async () => {
    const queue = await readQueue(projectPath);
    const kept = queue.filter((run) => {
      if (run.sessionId !== sessionId) return true;
      if (since === undefined) return false;
      const completed = Date.parse(run.completedAt);
      return Number.isFinite(completed) && completed < since;
    });
    if (kept.length !== queue.length) await writeQueue(projectPath, kept);
    return queue.length - kept.length;
  });
}

export function summaryPrompt(projectPath: string, runs: ImplementationRun[]): string {
  const seen = new Set<string>();
  const distinct = runs.filter((run) => {
    const key = `${collapse(run.userRequest)}\u0000${collapse(run.finalAnswer)}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
  const evidence = distinct.map((run, index) =>
    [
      `IMPLEMENTATION TURN ${index + 1}`,
      `Completed: ${run.completedAt}`,
      "Original user request:",
      run.userRequest.slice(0, 6000),
      "Agent completion summary:",
      run.finalAnswer.slice(0, 5000),
      `Changed files: ${run.relatedFiles.length > 0 ? run.relatedFiles.join(", ") : "none"}`,
      ...(run.deletedFiles.length > 0 ? [`Deleted files: ${run.deletedFiles.join(", ")}`] : []),
      ...(run.relatedCommands.length > 0 ? [`Verification/commands: ${run.relatedCommands.join(" | ")}`] : []),
    ].join("\n"),
  );
  return [
    "You are Stoweld, the project memory keeper. Turn the evidence below into one durable, high-signal project memory.",
    "Answer with exactly one JSON object and no Markdown.",
    "Describe what was implemented and why it matters, not a tool log. Record strategic decisions only when a code change followed them.",
    "Keep the original user requests verbatim in original_requests. Tie every claim to related_files. Summarise several turns of one feature together. Mention verification and remaining limits.",
    'Shape: {"type": "feature|bug|architecture|decision|convention", "title": "...", "summary": "2 to 5 sentences", "content": "...", "importance": "medium|high|critical", "tags": ["..."], "related_files": ["..."], "original_requests": ["..."]}',
    `Project path: ${projectPath}`,
    "",
    evidence.join("\n\n"),
  ].join("\n");
}

function firstJsonObject(text: string): Record<string, unknown> | null {
  const start = text.indexOf("{");
  const end = text.lastIndexOf("}");
  if (start < 0 || end <= start) return null;
  try {
    const parsed = JSON.parse(text.slice(start, end + 1)) as unknown;
    return recordOrNull(parsed);
  } catch {
    return null;
  }
}

const stringList = (value: unknown) =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];

/** A failure as the user sees it: credentials redacted, the model's prefixes reworded. */
function shownFailure(failure: unknown): Error {
  return new Error(rewordModelFailure(failureText(failure)));
}

export function createImplementationMemory(options: ImplementationMemoryOptions) {
  const { memory, summarize } = options;
  const scan = options.scan ?? ((projectPath: string) => runProjectScan(projectPath, { memory }));

  async function scanAfterSave(projectPath: string): Promise<void> {
    try {
      await scan(projectPath);
    } catch (failure) {
      console.warn("[Stoweld] Project scan after a memory update failed:", failureText(failure));
    }
  }

  async function summariseInto(
    projectPath: string,
    runs: ImplementationRun[],
    extra: Record<string, unknown> = {},
  ): Promise<MemoryEntry> {
    const prompt = summaryPrompt(projectPath, runs);
    let reply: SummaryReply;
    try {
      reply = await summarize(prompt);
    } catch (failure) {
      throw shownFailure(failure);
    }
    const parsed = firstJsonObject(reply.content);
    if (!parsed) throw new Error(INVALID_SUMMARY);
    const requests = [...new Set(runs.map((run) => run.userRequest))];
    const answerFiles = stringList(parsed.related_files).slice(0, 40);
    const text = (value: unknown, limit: number, fallback: string) =>
      typeof value === "string" && value.trim() ? value.slice(0, limit) : fallback;
    const usage = reply.usage ?? {
      promptTokens: Math.ceil(prompt.length / 4),
      completionTokens: Math.ceil(reply.content.length / 4),
      totalTokens: Math.ceil(prompt.length / 4) + Math.ceil(reply.content.length / 4),
      source: "estimated",
    };
    return memory.addEntry(projectPath, {
      type: text(parsed.type, 40, "feature"),
      title: text(parsed.title, 140, "Implemented project update"),
      summary: text(parsed.summary, 1500, "Implemented a meaningful project update."),
      content: text(parsed.content, 10000, ""),
      importance: text(parsed.importance, 20, "high"),
      status: "active",
      confidence: "confirmed",
      created_by: "agent",
      source: "agent_run_summary",
      tags: ["implementation", ...stringList(parsed.tags).slice(0, 16)],
      related_files: [...new Set([...runs.flatMap((run) => run.relatedFiles), ...answerFiles])],
      related_commands: [...new Set(runs.flatMap((run) => run.relatedCommands))],
      session_id: runs[runs.length - 1]?.sessionId,
      metadata: {
        original_requests: requests,
        implementation_runs: runs.map((run) => ({ id: run.id, completedAt: run.completedAt })),
        model_original_requests: stringList(parsed.original_requests).slice(0, 8),
        token_usage: usage,
        ...extra,
      },
    } as never);
  }

  async function removeRuns(projectPath: string, runIds: string[]): Promise<void> {
    await writeQueue(
      projectPath,
      (await readQueue(projectPath)).filter((entry) => !runIds.includes(entry.id)),
    );
  }

  return {
    /** A finished run: skip, queue, ask for consent, or summarise. `force` summarises this run alone. */
    recordRun(projectPath: string, run: ImplementationRun, force = false): Promise<ImplementationResult> {
      return queued(projectPath, async () => {
        const journal = await memory.loadJournal(projectPath);
        if (journal.memory_mode === "off" || run.relatedFiles.length + run.deletedFiles.length === 0)
          return { phase: "skipped", message: "Project memory was not needed for this turn." };
        const runs = [...(await readQueue(projectPath)), run].slice(-QUEUE_LIMIT);
        await writeQueue(projectPath, runs);
        if (!force && runs.length < BATCH)
          return { phase: "queued", message: `Implementation context queued (${runs.length}/${BATCH}).` };
        const chosen = force ? [run] : runs.slice(-BATCH);
        const runIds = chosen.map((entry) => entry.id);
        if (journal.memory_mode === "ask")
          return {
            phase: "awaiting-consent",
            message: "Save a project memory for this completed work? No memory tokens have been used yet.",
            runIds,
          };
        await summariseInto(projectPath, chosen);
        await removeRuns(projectPath, runIds);
        await scanAfterSave(projectPath);
        return { phase: "saved", message: "Project memory updated.", runIds };
      });
    },

    /** The user agreed to save the runs that waited for consent. */
    approve(projectPath: string, runIds: string[], now: () => Date = () => new Date()): Promise<ImplementationResult> {
      return queued(projectPath, async () => {
        const runs = (await readQueue(projectPath)).filter((entry) => runIds.includes(entry.id));
        if (runs.length !== runIds.length || runs.length === 0) throw new Error(CONTEXT_GONE);
        await summariseInto(projectPath, runs, { userApproved: true, approved_at: now().toISOString() });
        await removeRuns(projectPath, runIds);
        await scanAfterSave(projectPath);
        return { phase: "saved", message: "Project memory updated.", runIds };
      });
    },

    /**
     * After a failed summary: the given runs (or the newest 3). When an entry
     * already covers all of them, they only leave the queue.
     */
    retry(projectPath: string, runIds?: string[]): Promise<ImplementationResult> {
      return queued(projectPath, async () => {
        const queue = await readQueue(projectPath);
        const runs =
          runIds && runIds.length > 0 ? queue.filter((entry) => runIds.includes(entry.id)) : queue.slice(-BATCH);
        if (runs.length === 0 || (runIds && runIds.length > 0 && runs.length !== runIds.length))
          throw new Error(CONTEXT_GONE);
        const ids = runs.map((entry) => entry.id);
        const journal = await memory.loadJournal(projectPath);
        const covered = journal.entries.some((entry) => {
          const listed = entry.metadata.implementation_runs;
          if (!Array.isArray(listed)) return false;
          const known = new Set(
            listed.map((item) => (item && typeof item === "object" ? (item as { id?: unknown }).id : undefined)),
          );
          return ids.every((id) => known.has(id));
        });
        if (!covered) await summariseInto(projectPath, runs);
        await removeRuns(projectPath, ids);
        if (!covered) await scanAfterSave(projectPath);
        return { phase: "saved", message: "Project memory updated.", runIds: ids };
      });
    },

    dismiss(projectPath: string, runIds: string[]): Promise<void> {
      return queued(projectPath, () => removeRuns(projectPath, runIds));
    },

    readQueue,
  };
}

export type ImplementationMemory = ReturnType<typeof createImplementationMemory>;
