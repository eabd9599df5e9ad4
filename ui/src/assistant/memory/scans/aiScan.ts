// The AI project scan: the selected model verifies the deterministic facts
// with four read-only tools and drafts a richer project profile, which the
// user edits and saves (or skips) in the memory panel. One scan per project;
// its state lives in memory and is announced with a window event.

import { getResolvedAIConfig } from "../../models/catalog";
import { createAIService } from "../../models/factory";
import { failureText } from "../../models/failureText";
import { projectDataFolderName } from "../../storage/projectData";
import { randomBase36 } from "../../storage/storeSupport";
import type { ChatMessage, ModelCallOptions, ModelResponse, ModelUsage, ToolSchema } from "../../models/types";
import { normalisePath } from "../../../base/paths";
import { type MemoryEntry, newMemoryEntryId, normaliseMemoryEntry } from "../journal";
import { createProjectMemory, type ProjectMemory } from "../projectMemory";
import {
  isProfileEntry,
  type ProjectFacts,
  type ScanDoors,
  scanProject,
  shellScanDoors,
  stackSlug,
} from "./projectScan";
import { rewordModelFailure } from "./failures";
import { runScanTool, SCAN_TOOL_SCHEMAS, type ScanToolDoors, shellScanToolDoors } from "./scanTools";
import { cleanModelPath } from "./walk";
import { isCredentialPath } from "../../../base/credentialPaths";
import { recordOrNull } from "../../../base/records";
import { dispatchWindowEvent } from "../../../base/windowEvents";

declare module "../../../base/windowEvents" {
  interface WindowEvents {
    "tovrane-ai-project-memory-scan-state": { projectPath: string; state: AiScanState };
  }
}

export const AI_SCAN_STATE_EVENT = "tovrane-ai-project-memory-scan-state";
export const AI_SCAN_SOURCE = "ai_repo_scan";
export const MAX_TOOL_STEPS = 20;
export const INVALID_SCAN_JSON = "AI project memory scan did not return valid JSON.";
const BRIEF_CHARACTERS = 4000;
const EXCERPT_CHARACTERS = 1800;
const OBSERVATION_CHARACTERS = 24_000;

export type AiScanState =
  | { status: "idle" }
  | { status: "running"; startedAt: string }
  | { status: "ready"; startedAt: string; completedAt: string; draft: MemoryEntry }
  | { status: "error"; startedAt: string; completedAt: string; error: string };

/** The model client as the scan uses it (the shipped clients, or a scripted one in tests). */
export interface ScanModelClient {
  sendMessageWithTools(
    message: string,
    tools: ToolSchema[],
    context?: null,
    history?: ChatMessage[],
    options?: ModelCallOptions,
  ): Promise<ModelResponse>;
}

export interface AiScanOptions {
  brief?: string;
  /** Scan again even when an AI profile exists (the panel always does). */
  force?: boolean;
  memory?: ProjectMemory;
  client?: ScanModelClient;
  doors?: ScanDoors;
  toolDoors?: ScanToolDoors;
  now?: () => Date;
}

// ------------------------------------------------------------------ state

const states = new Map<string, AiScanState>();
const running = new Map<string, Promise<MemoryEntry | null>>();
const IDLE: AiScanState = { status: "idle" };
const keyOf = (projectPath: string) => normalisePath(projectPath);

export function getAiScanState(projectPath: string): AiScanState {
  return states.get(keyOf(projectPath)) ?? IDLE;
}

function setState(projectPath: string, state: AiScanState): void {
  if (state.status === "idle") states.delete(keyOf(projectPath));
  else states.set(keyOf(projectPath), state);
  dispatchWindowEvent(AI_SCAN_STATE_EVENT, { projectPath, state });
}

export function clearAiScanState(projectPath: string): void {
  setState(projectPath, IDLE);
}

// ------------------------------------------------------------------ prompts

function factsText(facts: ProjectFacts, profile: MemoryEntry | null, brief: string): string {
  const { walk } = facts;
  const list = (items: string[], limit: number) => (items.length > 0 ? items.slice(0, limit).join(", ") : "none");
  return [
    `Project path: ${facts.projectPath}`,
    `Project brief: ${brief.length > 0 ? brief.slice(0, BRIEF_CHARACTERS) : "not provided"}`,
    "Deterministic scan:",
    profile ? profile.content : "No meaningful project files were found by the deterministic scan.",
    `Stack: ${list(facts.stack, 30)}`,
    `Package manager: ${facts.packageManager}`,
    `Top folders: ${list(walk.topFolders, 30)}`,
    `Top-level files: ${list(walk.topFiles, 30)}`,
    `Package scripts: ${list(facts.scripts, 16)}`,
    `Likely entry points: ${list(facts.likelyEntryPoints, 16)}`,
  ].join("\n");
}

export const SCAN_SYSTEM_INSTRUCTION = [
  "You are Stoweld's project-memory onboarding inspector.",
  "Verify the deterministic repository facts with the read-only tools, one tool call at a time, starting with get_deterministic_project_facts.",
  "You cannot write files, run commands or save memory: you only produce a preview draft that the user reviews.",
  "Capture implemented modules, gaps, conventions, architecture, entry points, risks and the next scan targets.",
  "Answer with exactly one JSON object and no Markdown. Mark uncertain claims as unknown or inferred.",
].join("\n");

export function scanUserPrompt(facts: string): string {
  return [
    "Build a durable project memory profile for this repository.",
    "",
    "Inspection sequence:",
    "1. Call get_deterministic_project_facts first.",
    "2. Use analyze_folder on the root (.) and on the key source folders.",
    "3. Read high-signal files with read_file (README, manifests, entry points, core modules).",
    "4. Use search_files_regex to verify how far features are implemented.",
    "5. Answer with one JSON object.",
    "",
    "Do not invent facts: say what the files show, and mark what you could not verify.",
    "",
    "Required JSON shape:",
    '{"title": "...", "summary": "3 to 6 sentences", "content": "...", "tags": ["..."], "related_files": ["..."], "importance": "medium|high|critical", "confidence": "inferred|confirmed"}',
    "",
    "Memory rules:",
    "- Mark inferred claims as inferred.",
    "- For an empty project, start from the brief or record what is unknown.",
    "- Keep the content concise and high-signal.",
    "",
    "Pre-collected repository facts (verify these with the tools):",
    facts,
  ].join("\n");
}

export const FINAL_REQUEST =
  "The tool budget is used up. Answer now with the best preview JSON object you can build from the verified context, with no further tool calls.";

// ------------------------------------------------------------------ tool calls in replies

interface FoundCall {
  name: string;
  args: unknown;
}

function parseJsonObject(text: string): Record<string, unknown> | null {
  try {
    const value = JSON.parse(text) as unknown;
    return recordOrNull(value);
  } catch {
    return null;
  }
}

function callOf(value: Record<string, unknown>): FoundCall | null {
  const inner =
    value.toolCall && typeof value.toolCall === "object" ? (value.toolCall as Record<string, unknown>) : value;
  if (typeof inner.name !== "string" || inner.name.length === 0) return null;
  if (inner === value && !("arguments" in value)) return null;
  const args = inner.arguments ?? inner.args ?? {};
  return { name: inner.name, args: typeof args === "string" ? (parseJsonObject(args) ?? {}) : args };
}

/** A tool call written in the reply's text: a JSON call object, else "Action:" with "Action Input:". */
export function textToolCall(text: string): FoundCall | null {
  const unfenced = stripFences(text).trim();
  const start = unfenced.indexOf("{");
  const end = unfenced.lastIndexOf("}");
  if (start >= 0 && end > start) {
    const parsed = parseJsonObject(unfenced.slice(start, end + 1));
    const call = parsed ? callOf(parsed) : null;
    if (call) return call;
  }
  // At the start of a line only: inside a JSON answer a line break is escaped.
  const action = /^\s*Action:\s*([A-Za-z_][\w-]*)/m.exec(text);
  if (!action) return null;
  const input = /Action Input:\s*(\{[\s\S]*\})/.exec(text.slice(action.index));
  return { name: action[1]!, args: input ? (parseJsonObject(input[1]!) ?? {}) : {} };
}

function stripFences(text: string): string {
  return text.replace(/```[A-Za-z0-9_-]*\s*\n?/g, "").replace(/```/g, "");
}

/** The answer's JSON object: fences removed, from the first "{" to the last "}". */
export function answerObject(text: string): Record<string, unknown> | null {
  const unfenced = stripFences(text);
  const start = unfenced.indexOf("{");
  const end = unfenced.lastIndexOf("}");
  return start >= 0 && end > start ? parseJsonObject(unfenced.slice(start, end + 1)) : null;
}

// ------------------------------------------------------------------ usage

export interface ScanUsage {
  promptTokens: number;
  completionTokens: number;
  totalTokens: number;
  estimated: boolean;
}

const characterCount = (messages: ChatMessage[]) =>
  messages.reduce(
    (sum, message) =>
      sum + (typeof message.content === "string" ? message.content.length : JSON.stringify(message.content).length),
    0,
  );

function addUsage(total: ScanUsage, usage: ModelUsage | undefined, history: ChatMessage[], reply: string): void {
  if (usage) {
    total.promptTokens += usage.promptTokens;
    total.completionTokens += usage.completionTokens;
    total.totalTokens += usage.totalTokens;
    return;
  }
  const prompt = Math.ceil(characterCount(history) / 4);
  const completion = Math.ceil(reply.length / 4);
  total.promptTokens += prompt;
  total.completionTokens += completion;
  total.totalTokens += prompt + completion;
  total.estimated = true;
}

// ------------------------------------------------------------------ the scan

const strings = (value: unknown) =>
  Array.isArray(value)
    ? value.filter((item): item is string => typeof item === "string" && item.trim().length > 0)
    : [];
const textOr = (value: unknown, limit: number, fallback: string) =>
  typeof value === "string" && value.trim().length > 0 ? value.trim().slice(0, limit) : fallback;
const oneOf = (value: unknown, allowed: string[], fallback: string) =>
  typeof value === "string" && allowed.includes(value) ? value : fallback;

interface ToolTrailItem {
  tool: string;
  args: unknown;
  excerpt: string;
}

async function inspect(
  client: ScanModelClient,
  instruction: string,
  prompt: string,
  runTool: (name: string, args: unknown) => Promise<string>,
): Promise<{ answer: string; trail: ToolTrailItem[]; usage: ScanUsage }> {
  const history: ChatMessage[] = [
    { role: "system", content: instruction },
    { role: "user", content: prompt },
  ];
  const trail: ToolTrailItem[] = [];
  const usage: ScanUsage = { promptTokens: 0, completionTokens: 0, totalTokens: 0, estimated: false };
  for (let call = 0; call < MAX_TOOL_STEPS; call += 1) {
    const reply = await client.sendMessageWithTools("", SCAN_TOOL_SCHEMAS, null, [...history], { toolChoice: "auto" });
    addUsage(usage, reply.usage, history, reply.content ?? "");
    const native = reply.toolCalls?.[0];
    const found: FoundCall | null = native
      ? { name: native.name, args: native.args }
      : textToolCall(reply.content ?? "");
    if (!found) return { answer: reply.content ?? "", trail, usage };
    const result = await runTool(found.name, found.args);
    trail.push({ tool: found.name, args: found.args, excerpt: result.slice(0, EXCERPT_CHARACTERS) });
    const said = (reply.content ?? "").trim();
    history.push({ role: "assistant", content: said.length > 0 ? said : `Action: ${found.name}` });
    history.push({ role: "user", content: `Observation:\n${result.slice(0, OBSERVATION_CHARACTERS)}` });
  }
  history.push({ role: "user", content: FINAL_REQUEST });
  const last = await client.sendMessageWithTools("", [], null, [...history], { toolChoice: "none" });
  addUsage(usage, last.usage, history, last.content ?? "");
  return { answer: last.content ?? "", trail, usage };
}

function cleanFiles(paths: string[]): string[] {
  return paths.map(cleanModelPath).filter((path) => path.length > 0 && !isCredentialPath(path));
}

async function runAiScan(projectPath: string, options: AiScanOptions): Promise<MemoryEntry | null> {
  const memory = options.memory ?? createProjectMemory();
  const now = options.now ?? (() => new Date());
  const journal = await memory.loadJournal(projectPath);
  if (journal.memory_mode === "off") return null;
  const stored = journal.entries.find((entry) => entry.source === AI_SCAN_SOURCE);
  if (stored && !options.force) return stored;

  const startedAt = now().toISOString();
  setState(projectPath, { status: "running", startedAt });
  try {
    const scan = await scanProject(projectPath, { memory, doors: options.doors ?? shellScanDoors, now });
    if (!scan.facts) throw new Error("Project memory is off for this project.");
    const facts = scan.facts;
    const profile = scan.entry ?? (await memory.loadJournal(projectPath)).entries.find(isProfileEntry) ?? null;
    const brief = (options.brief ?? "").trim();
    const factText = factsText(facts, profile, brief);
    const toolDoors = options.toolDoors ?? shellScanToolDoors;
    const client = options.client ?? createAIService(getResolvedAIConfig());
    const context = { root: facts.walk.root, walk: facts.walk, facts: factText, doors: toolDoors };
    const { answer, trail, usage } = await inspect(
      client,
      SCAN_SYSTEM_INSTRUCTION,
      scanUserPrompt(factText),
      (name, args) => runScanTool(context, name, args),
    );
    const parsed = answerObject(answer);
    if (!parsed) throw new Error(INVALID_SCAN_JSON);
    const gitSnapshot = await memory.takeSnapshot(projectPath);
    const completedAt = now().toISOString();
    const draft = normaliseMemoryEntry(
      {
        type: "architecture",
        title: textOr(parsed.title, 120, "AI project brain initialized"),
        summary: textOr(parsed.summary, 1200, ""),
        content: textOr(parsed.content, 8000, ""),
        importance: oneOf(parsed.importance, ["low", "medium", "high", "critical"], "high"),
        status: "active",
        confidence:
          brief.length > 0
            ? "confirmed"
            : oneOf(parsed.confidence, ["unverified", "inferred", "confirmed"], "inferred"),
        created_by: "system",
        source: AI_SCAN_SOURCE,
        created_at: completedAt,
        updated_at: completedAt,
        tags: [
          ...new Set(["ai-scan", "project-brain", ...facts.stack.map(stackSlug), ...strings(parsed.tags).slice(0, 16)]),
        ],
        related_files: [
          ...new Set([...(profile?.related_files ?? []), ...cleanFiles(strings(parsed.related_files)).slice(0, 16)]),
        ],
        related_memories: profile ? [profile.id] : [],
        metadata: {
          deterministicScanId: profile?.id ?? null,
          packageManager: facts.packageManager,
          stack: facts.stack,
          projectBriefProvided: brief.length > 0,
          onboardingToolCalls: trail,
          token_usage: usage,
          git_snapshot: gitSnapshot,
          preview: true,
        },
      },
      { id: projectDataFolderName(projectPath), path: projectPath },
      completedAt,
      () => newMemoryEntryId(now().getTime(), randomBase36),
    );
    setState(projectPath, { status: "ready", startedAt, completedAt, draft });
    return draft;
  } catch (failure) {
    const error = rewordModelFailure(failureText(failure));
    console.warn("[Stoweld] AI project memory scan failed:", error);
    setState(projectPath, { status: "error", startedAt, completedAt: now().toISOString(), error });
    return null;
  }
}

/** Starts the AI scan of a project, or answers the one already running. */
export function startAiProjectScan(projectPath: string, options: AiScanOptions = {}): Promise<MemoryEntry | null> {
  const key = keyOf(projectPath);
  const current = running.get(key);
  if (current) return current;
  const scan = runAiScan(projectPath, options).finally(() => running.delete(key));
  running.set(key, scan);
  return scan;
}

export function isAiScanRunning(projectPath: string): boolean {
  return running.has(keyOf(projectPath));
}

/** Saves the (possibly edited) draft: replaces an earlier AI profile or adds it, then clears the state. */
export async function saveAiScanDraft(
  projectPath: string,
  draft: MemoryEntry,
  options: { memory?: ProjectMemory; now?: () => Date } = {},
): Promise<MemoryEntry> {
  const memory = options.memory ?? createProjectMemory();
  const now = options.now ?? (() => new Date());
  const gitSnapshot = await memory.takeSnapshot(projectPath);
  const saved = await memory.changeJournal(projectPath, async (journal) => {
    const time = now().toISOString();
    const index = journal.entries.findIndex((entry) => entry.source === AI_SCAN_SOURCE);
    const entry = normaliseMemoryEntry(
      {
        ...draft,
        id: index >= 0 ? journal.entries[index]!.id : draft.id,
        source: AI_SCAN_SOURCE,
        updated_at: time,
        metadata: {
          ...draft.metadata,
          preview: false,
          approved_at: time,
          userApproved: true,
          git_snapshot: gitSnapshot,
        },
      },
      { id: projectDataFolderName(projectPath), path: projectPath },
      time,
      () => newMemoryEntryId(now().getTime(), randomBase36),
    );
    if (index >= 0) journal.entries[index] = entry;
    else journal.entries.push(entry);
    if (!journal.onboarded_at) journal.onboarded_at = entry.created_at;
    return { result: entry, write: true };
  });
  clearAiScanState(projectPath);
  return saved;
}
