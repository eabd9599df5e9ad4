import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createFolder, readDir, readTextFile, writeTextFile } from "../../../invoke/services";
import { DiskShell } from "../../../testing/diskShell.mjs";
import type { ChatMessage, ModelResponse, ToolSchema } from "../../models/types";
import type { MemoryGitClient } from "../gitSnapshot";
import { createProjectMemory, JOURNAL_UPDATED_EVENT, type ProjectMemory } from "../projectMemory";
import {
  AI_SCAN_STATE_EVENT,
  type AiScanState,
  clearAiScanState,
  getAiScanState,
  INVALID_SCAN_JSON,
  saveAiScanDraft,
  type ScanModelClient,
  startAiProjectScan,
  textToolCall,
} from "./aiScan";
import { type ListedItem } from "./walk";
import { runProjectScan, scanProject, type ScanDoors } from "./projectScan";
import { runScanTool, type ScanToolDoors } from "./scanTools";

const noRepository: MemoryGitClient = {
  checkIfRepository: async () => ({ isRepo: false, workingDirectory: "/project", currentBranch: "", remoteUrl: "" }),
  getStatus: async () => [],
  getCommitHistory: async () => [],
  getUpstreamBranch: async () => null,
};

let disk: DiskShell;
let memory: ProjectMemory;
let project: string;
let journalWrites: number;
const countWrite = () => void (journalWrites += 1);

// Stands in for the back end's mention listing: depth first, folders first, by name.
async function listFixture(folder: string): Promise<ListedItem[]> {
  const entries = (await readDir(folder)).sort((left, right) =>
    left.isDirectory !== right.isDirectory ? (left.isDirectory ? -1 : 1) : left.name < right.name ? -1 : 1,
  );
  const items: ListedItem[] = [];
  for (const entry of entries) {
    const path = `${folder}/${entry.name}`;
    items.push({ name: entry.name, path, isDirectory: entry.isDirectory });
    if (entry.isDirectory) items.push(...(await listFixture(path)));
  }
  return items;
}
const doors: ScanDoors = { listProject: listFixture, readText: readTextFile };

async function write(relative: string, text: string): Promise<void> {
  const path = `${project}/${relative}`;
  await createFolder(path.slice(0, path.lastIndexOf("/")));
  await writeTextFile(path, text);
}

const FIXTURE: Record<string, string> = {
  "package.json": JSON.stringify({
    name: "demo",
    scripts: { dev: "vite", build: "vite build" },
    dependencies: { react: "18" },
    devDependencies: { vite: "5", typescript: "5" },
  }),
  "pnpm-lock.yaml": "lockfileVersion: 9\n",
  "README.md": "# Demo\nA small demo app that renders a counter.\n",
  ".env": "API_KEY=do-not-read\n",
  "src/main.tsx": "import { App } from './App';\n",
  "src/App.tsx": "export function App() {\n  const [n] = useState(0);\n  return n;\n}\n",
  "server/package.json": JSON.stringify({ scripts: { start: "node ." }, dependencies: { express: "4" } }),
  "server/src/index.ts": "import express from 'express';\n",
  "supabase/migrations/001.sql": "create table notes (id int);\n",
  "node_modules/left-pad/index.js": "module.exports = 1;\n",
  "a/b/c/d/e/f/deep.txt": "too deep\n",
};

beforeEach(async () => {
  disk = new DiskShell();
  project = `${disk.root}/demo`;
  memory = createProjectMemory({ gitClientFor: () => noRepository });
  for (const [relative, text] of Object.entries(FIXTURE)) await write(relative, text);
  journalWrites = 0;
  window.addEventListener(JOURNAL_UPDATED_EVENT, countWrite);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  window.removeEventListener(JOURNAL_UPDATED_EVENT, countWrite);
  clearAiScanState(project);
  disk.dispose();
});

describe("deterministic project scan", () => {
  it("profiles stack, managers, scripts and entry points, skipping credentials, skipped folders and deep files", async () => {
    const { entry, facts } = await scanProject(project, { memory, doors });
    // Walk order: folders first, so server/package.json comes before the root's.
    expect(facts!.stack).toEqual(["React", "Vite", "TypeScript", "Express", "Supabase"]);
    expect(facts!.packageManager).toBe("pnpm, npm");
    expect(facts!.scripts).toEqual(["server: start", ".: dev", ".: build"]);
    expect(facts!.likelyEntryPoints).toEqual(["src/App.tsx", "src/main.tsx", "server/src/index.ts"]);
    expect(facts!.walk.files).not.toContain(".env");
    expect(facts!.walk.files.some((file) => file.startsWith("node_modules/") || file.endsWith("deep.txt"))).toBe(false);
    expect(facts!.walk.topFolders).toEqual(["a", "server", "src", "supabase"]);
    expect(entry).toMatchObject({
      type: "architecture",
      source: "repo_scan",
      created_by: "system",
      confidence: "inferred",
      importance: "high",
      title: "Project memory initialized",
      tags: ["repo-scan", "project-profile", "react", "vite", "typescript", "express", "supabase"],
      related_files: [
        "README.md",
        "server/package.json",
        "package.json",
        "src/App.tsx",
        "src/main.tsx",
        "server/src/index.ts",
      ],
    });
    expect(entry!.summary).toBe(
      "Detected stack: React, Vite, TypeScript, Express, Supabase. Indexed 8 current project files. " +
        "Top folders: a, server, src, supabase. Package manager: pnpm, npm. Docs found: README.md.",
    );
    expect(entry!.content.split("\n").slice(0, 5)).toEqual([
      "Project Memory Initialized",
      `Project path: ${project}`,
      "Detected stack: React, Vite, TypeScript, Express, Supabase",
      "Package manager: pnpm, npm",
      "Main folders: a, server, src, supabase",
    ]);
    expect(entry!.content).toContain("README excerpt:\n# Demo\nA small demo app");
    expect(entry!.content).not.toContain("do-not-read");
    const journal = await memory.loadJournal(project);
    expect(journal.onboarded_at).toBe(entry!.created_at);
  });

  it("writes an unchanged project once, refreshes the same entry on a change, and does nothing when memory is off", async () => {
    const first = await runProjectScan(project, { memory, doors });
    expect(await runProjectScan(project, { memory, doors })).toEqual(first);
    expect(journalWrites).toBe(1);
    await write("src/extra.ts", "export {};\n");
    const refreshed = await runProjectScan(project, { memory, doors });
    expect(refreshed).toMatchObject({
      id: first!.id,
      title: "Project profile refreshed",
      created_at: first!.created_at,
    });
    expect((await memory.loadJournal(project)).entries).toHaveLength(1);
    await memory.setMemoryMode(project, "off");
    await write("src/more.ts", "export {};\n");
    journalWrites = 0;
    expect(await runProjectScan(project, { memory, doors })).toBeNull();
    expect(journalWrites).toBe(0);
  });
});

// The tools' doors: the disk, with a guard that refuses credential files as the back end's does.
const guarded: string[] = [];
const toolDoors: ScanToolDoors = {
  guard: async (path) => {
    guarded.push(path);
    if (/\/\.env$/.test(path)) throw "Credential files are blocked.";
    return path;
  },
  listFolder: async (path) => (await readDir(path)).map((entry) => ({ ...entry })),
  readText: readTextFile,
};

function toolContext(walkFiles: string[] = ["src/App.tsx", "src/main.tsx", "README.md", "package.json"]) {
  return {
    root: project,
    walk: { root: project, topFolders: [], topFiles: [], folders: [], files: walkFiles, capped: false },
    facts: "FACTS",
    doors: toolDoors,
  };
}

describe("AI scan tools", () => {
  it.each([
    [
      "a vertical bar is a regular expression",
      { pattern: "useState|nothing" },
      "mode=regex",
      "src/App.tsx:2: const [n] = useState(0);",
    ],
    ["a plain word is a literal", { pattern: "APP" }, "mode=literal", "src/main.tsx:1: import { App } from './App';"],
    ["signs in literal mode stay literal", { pattern: "[n]", mode: "literal" }, "mode=literal", "src/App.tsx:2:"],
    ["a scope limits the files", { pattern: "demo", path: "src" }, 'scope="src"', "No matches found."],
    ["a bad expression is reported", { pattern: "(", mode: "regex" }, "Invalid regular expression", ""],
  ])("search: %s", async (_name, args, header, hit) => {
    const answer = await runScanTool(toolContext(), "search_code", args);
    expect(answer).toContain(header);
    expect(answer).toContain(hit);
  });

  it("cleans paths, asks the guard, and answers the Part's texts", async () => {
    guarded.length = 0;
    // maxCharacters is clamped to at least 1000.
    expect(await runScanTool(toolContext(), "read_file", { path: "/../../README.md", maxCharacters: 5 })).toBe(
      "[FILE] README.md\n# Demo\nA small demo app that renders a counter.\n",
    );
    expect(guarded).toEqual([`${project}/README.md`]);
    expect(await runScanTool(toolContext(), "analyze_file", { path: ".env" })).toBe(
      "Tool execution failed: Credential files are blocked.",
    );
    expect(await runScanTool(toolContext(), "read_file", { path: "" })).toBe(
      "read_file requires a project-relative path.",
    );
    expect(await runScanTool(toolContext(), "read_file", { path: "logo.png" })).toBe(
      "Skipped logo.png: this does not look like a text/code file.",
    );
    const listing = await runScanTool(toolContext(), "list_files", { path: "." });
    expect(listing.split("\n").slice(0, 3)).toEqual(["[FOLDER LISTING] .", "dir a", "dir node_modules"]);
    expect(listing).not.toContain(".env");
    expect(await runScanTool(toolContext(), "write_file", {})).toContain('Unsupported onboarding tool "write_file"');
  });
});

/** A scripted client: `reply(call, history, tools)` answers each call. */
function scriptedClient(reply: (call: number, history: ChatMessage[], tools: ToolSchema[]) => ModelResponse) {
  const calls: { history: ChatMessage[]; tools: ToolSchema[] }[] = [];
  const client: ScanModelClient = {
    sendMessageWithTools: async (_message, tools, _context, history = []) => {
      calls.push({ history, tools });
      return reply(calls.length, history, tools);
    },
  };
  return { client, calls };
}

const ANSWER = JSON.stringify({
  title: "Counter app",
  summary: "A React counter with an Express server.",
  content: "Client in src, server in server.",
  tags: ["counter"],
  related_files: ["../../src/App.tsx", ".env"],
  importance: "critical",
  confidence: "confirmed",
});

describe("AI project scan", () => {
  it.each([
    ['{"toolCall": {"name": "read_file", "args": {"path": "a.ts"}}}', { name: "read_file", args: { path: "a.ts" } }],
    [
      '```json\n{"name": "analyze_folder", "arguments": "{\\"path\\": \\"src\\"}"}\n```',
      { name: "analyze_folder", args: { path: "src" } },
    ],
    ['Checking.\nAction: search_code\nAction Input: {"pattern": "x"}', { name: "search_code", args: { pattern: "x" } }],
    ["Action: get_deterministic_project_facts", { name: "get_deterministic_project_facts", args: {} }],
    ['{"title": "T", "content": "Next Action: run the tests"}', null],
    ["The project is a shop.", null],
  ])("reads the tool call written in %j", (text, call) => {
    expect(textToolCall(text)).toEqual(call);
  });

  it("stops a model that never stops calling tools after 20 steps and one final call, and drafts the answer", async () => {
    const states: AiScanState["status"][] = [];
    const onState = (event: Event) => states.push((event as CustomEvent).detail.state.status);
    window.addEventListener(AI_SCAN_STATE_EVENT, onState);
    const { client, calls } = scriptedClient((call, _history, tools) =>
      tools.length === 0
        ? { content: "```json\n" + ANSWER + "\n```" }
        : {
            content: "",
            toolCalls: [
              {
                id: `c${call}`,
                name: call === 1 ? "get_deterministic_project_facts" : "search_code",
                args: { pattern: "App" },
              },
            ],
            usage: call === 2 ? undefined : { promptTokens: 10, completionTokens: 2, totalTokens: 12, source: "api" },
          },
    );
    const draft = await startAiProjectScan(project, { memory, doors, toolDoors, client, force: true });
    window.removeEventListener(AI_SCAN_STATE_EVENT, onState);
    expect(calls).toHaveLength(21);
    expect(calls.slice(0, 20).every((call) => call.tools.length === 4)).toBe(true);
    expect(calls[20]!.tools).toEqual([]);
    const system = calls[0]!.history[0]!;
    expect(system.role).toBe("system");
    expect(calls[0]!.history[1]!.content).toContain("Pre-collected repository facts (verify these with the tools):");
    expect(calls[1]!.history[3]!.content).toMatch(/^Observation:\nProject path: /);
    expect(states).toEqual(["running", "ready"]);
    expect(getAiScanState(project)).toMatchObject({ status: "ready", draft: { title: "Counter app" } });
    const profile = (await memory.loadJournal(project)).entries.find((entry) => entry.source === "repo_scan")!;
    expect(draft).toMatchObject({
      source: "ai_repo_scan",
      type: "architecture",
      importance: "critical",
      confidence: "confirmed",
      related_memories: [profile.id],
      related_files: [...profile.related_files],
      tags: ["ai-scan", "project-brain", "react", "vite", "typescript", "express", "supabase", "counter"],
    });
    const metadata = draft!.metadata as Record<string, unknown>;
    expect(metadata).toMatchObject({ preview: true, projectBriefProvided: false, deterministicScanId: profile.id });
    expect(metadata.onboardingToolCalls).toHaveLength(20);
    expect(metadata.token_usage).toMatchObject({ estimated: true });
    expect((metadata.token_usage as { totalTokens: number }).totalTokens).toBeGreaterThan(19 * 12);
    // A preview is not stored until saved.
    expect((await memory.loadJournal(project)).entries.some((entry) => entry.source === "ai_repo_scan")).toBe(false);
  });

  it("reads text tool calls, fails on an answer without JSON, and saves an edited draft in place", async () => {
    const first = scriptedClient((call) =>
      call === 1
        ? { content: 'Action: read_file\nAction Input: {"path": "README.md"}' }
        : { content: "All done, no JSON." },
    );
    expect(
      await startAiProjectScan(project, { memory, doors, toolDoors, client: first.client, force: true }),
    ).toBeNull();
    expect(first.calls[1]!.history.at(-1)!.content).toContain("[FILE] README.md");
    expect(getAiScanState(project)).toMatchObject({ status: "error", error: INVALID_SCAN_JSON });

    const second = scriptedClient(() => ({ content: `{"toolCall": {"name": "nope"}}` }));
    const third = scriptedClient(() => ({ content: ANSWER }));
    await startAiProjectScan(project, { memory, doors, toolDoors, client: second.client, force: true });
    expect(second.calls).toHaveLength(21);
    const draft = await startAiProjectScan(project, {
      memory,
      doors,
      toolDoors,
      client: third.client,
      force: true,
      brief: "A counter.",
    });
    expect(draft!.confidence).toBe("confirmed");
    const saved = await saveAiScanDraft(project, { ...draft!, title: "Edited title" }, { memory });
    expect(saved.metadata).toMatchObject({ preview: false, userApproved: true });
    expect(getAiScanState(project)).toEqual({ status: "idle" });
    const again = await saveAiScanDraft(project, { ...draft!, id: "other", title: "Second" }, { memory });
    expect(again.id).toBe(saved.id);
    const stored = (await memory.loadJournal(project)).entries.filter((entry) => entry.source === "ai_repo_scan");
    expect(stored.map((entry) => entry.title)).toEqual(["Second"]);
    // Without force, the stored profile is answered and no model is called.
    const fourth = scriptedClient(() => ({ content: ANSWER }));
    expect(await startAiProjectScan(project, { memory, doors, toolDoors, client: fourth.client })).toMatchObject({
      id: saved.id,
    });
    expect(fourth.calls).toHaveLength(0);
  });
});
