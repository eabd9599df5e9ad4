import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { DiskShell } from "../../../testing/diskShell.mjs";
import { createProjectMemory, type MemoryGitClient, type ProjectMemory } from "../../memory";
import { PLAN_NOT_FOUND_TEXT, DRAFT_NOT_FOUND_TEXT } from "../../plans";
import { isPlanToolResult, type PlanToolResult, type ToolArgs, type ToolHandlers } from "../toolTypes";
import { createWebTools, isRunEndedError, NO_PROJECT_PATH, type WebToolHost } from ".";

const PROJECT = "/work/tool project";

const notARepository: MemoryGitClient = {
  checkIfRepository: async () => ({ isRepo: false, workingDirectory: "/project" }),
  getStatus: async () => [],
  getCommitHistory: async () => [],
  getUpstreamBranch: async () => null,
};

let disk: DiskShell;
let memory: ProjectMemory;
let projectPath: string | null;
let run: number;
let tools: ToolHandlers;

function host(): WebToolHost {
  return {
    getProjectPath: () => projectPath,
    runCheck: () => {
      const started = run;
      return () => run === started;
    },
    onEvent: () => undefined,
    memory,
  };
}

const call = (name: string, args: ToolArgs = {}) => tools[name]!(args);

beforeEach(() => {
  disk = new DiskShell();
  memory = createProjectMemory({ gitClientFor: () => notARepository });
  projectPath = PROJECT;
  run = 1;
  tools = createWebTools(host());
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => disk.dispose());

describe("plan tools", () => {
  it("create, update, read and list answer plan results the agent can track", async () => {
    const created = (await call("create_project_plan", {
      title: "Cache layer",
      content: "## Steps\n- Add the cache to the reader",
      summary: "Faster reads",
      status: "approved",
    })) as PlanToolResult;
    expect(isPlanToolResult(created)).toBe(true);
    expect(created.projectPlan).toMatchObject({
      kind: "created",
      status: "approved",
      revision: "1",
      summary: "Faster reads",
    });
    const id = (created.projectPlan as { id: string }).id;
    expect(created.observation.split("\n").slice(0, 4)).toEqual([
      "[PROJECT PLAN CREATED]",
      `id: ${id}`,
      "title: Cache layer",
      "status: approved",
    ]);

    const updated = (await call("update_project_plan", {
      idOrPath: `\`${id}\``,
      revisionNote: "Keep the old path",
      status: "bogus",
    })) as PlanToolResult;
    expect(updated.projectPlan).toMatchObject({ kind: "updated", id, status: "approved", revision: "2" });

    // By title, as a model often refers to it.
    const read = (await call("read_project_plan", { idOrPath: "cache layer" })) as PlanToolResult;
    expect(read.projectPlan).toMatchObject({ kind: "read", id });
    expect(read.observation).toMatch(
      /\n\nPlan content:\n```markdown\n# Cache layer\n\n## Steps\n[\s\S]*- Keep the old path\n+```$/,
    );

    const listed = (await call("list_project_plans")) as PlanToolResult;
    expect(listed.projectPlan).toEqual({ kind: "listed", title: "Project plans", count: 1 });
    expect(listed.observation).toContain(`- id: ${id}`);

    expect(await call("read_project_plan", { idOrPath: "plan_nothing_here" })).toBe(PLAN_NOT_FOUND_TEXT);
    expect(await call("update_project_plan", { idOrPath: "nope", content: "x" })).toBe(PLAN_NOT_FOUND_TEXT);
  });

  it("raises the store's errors and refuses without a project", async () => {
    await expect(call("create_project_plan", { title: "Empty" })).rejects.toThrow(/non-empty Markdown string/);
    projectPath = null;
    for (const name of ["list_project_plans", "list_project_drafts", "search_project_memory", "read_project_memory"])
      await expect(call(name)).rejects.toThrow(NO_PROJECT_PATH);
  });
});

describe("draft tools", () => {
  it("create, update, read and list answer the draft texts, the read with its content", async () => {
    const created = (await call("create_project_draft", {
      title: "Release notes",
      content: "Version 2 adds caching.",
      linkedPlanId: "plan_x_y",
    })) as string;
    expect(created).toMatch(/^\[PROJECT DRAFT CREATED\]\nid: draft_/);
    expect(created).toContain("linked_plan_id: plan_x_y");
    const id = /id: (\S+)/.exec(created)![1]!;

    expect(
      await call("update_project_draft", { idOrPath: id, content: "Version 2 adds caching and a cache." }),
    ).toMatch(/^\[PROJECT DRAFT UPDATED\][\s\S]*revision: 2/);
    const read = (await call("read_project_draft", { idOrPath: id })) as string;
    expect(read).toMatch(/^\[PROJECT DRAFT READ\]/);
    expect(read).toMatch(
      /\n\nDraft content:\n```markdown\n# Release notes\n\nVersion 2 adds caching and a cache\.\n+```$/,
    );
    expect(await call("list_project_drafts")).toContain(`- id: ${id}`);
    expect(await call("read_project_draft", { idOrPath: "missing" })).toBe(DRAFT_NOT_FOUND_TEXT);
  });
});

describe("memory tools", () => {
  async function seed() {
    const requests = ["first request", "x".repeat(15000)];
    const kept = await memory.addEntry(PROJECT, {
      type: "decision",
      title: "Use the keyring for tokens",
      summary: "Tokens never go to disk",
      content: "The keyring holds every provider token.",
      tags: ["security"],
      metadata: { original_requests: requests },
    });
    await memory.addEntry(PROJECT, {
      type: "note",
      title: "Build uses ninja",
      summary: "cmake -G Ninja",
      content: "Ninja builds.",
    });
    return kept;
  }

  it("searches with scores, matched terms and scope, and says plainly when nothing matches", async () => {
    const kept = await seed();
    const found = (await call("search_project_memory", { query: "keyring tokens", maxEntries: "3" })) as string;
    const lines = found.split("\n");
    expect(lines.slice(0, 3)).toEqual(["[STOWELD MEMORY SEARCH RESULTS]", "Query: keyring tokens", ""]);
    expect(lines).toContain(`- id: ${kept.id}`);
    expect(lines).toContain("  matched_terms: keyring, tokens");
    expect(lines.some((line) => /^ {2}score: \d+$/.test(line))).toBe(true);
    expect(lines.at(-1)).toBe("[END STOWELD MEMORY SEARCH RESULTS]");
    expect(found).not.toContain("Build uses ninja");

    expect(await call("search_project_memory", { query: "ninja", scope: "security" })).toBe(
      "[STOWELD MEMORY]\nNo matching project memory entries found for query: ninja\nScope: security\n[END STOWELD MEMORY]",
    );
  });

  it("reads an entry, pages through an original request and checks the page arguments", async () => {
    const kept = await seed();
    const whole = (await call("read_project_memory", { entryId: kept.id })) as string;
    expect(whole).toContain("  content: The keyring holds every provider token.");

    const page = JSON.parse(
      (await call("read_project_memory", {
        entryId: kept.id,
        originalRequestIndex: 1,
        startCharacter: 12000,
      })) as string,
    );
    expect(page).toEqual({
      entryId: kept.id,
      originalRequestIndex: 1,
      startCharacter: 12000,
      totalCharacters: 15000,
      nextStartCharacter: null,
      originalRequest: "x".repeat(3000),
    });
    const first = JSON.parse(
      (await call("read_project_memory", { entryId: kept.id, originalRequestIndex: "1" })) as string,
    );
    expect(first).toMatchObject({ startCharacter: 0, nextStartCharacter: 12000 });
    expect(first.originalRequest).toHaveLength(12000);

    await expect(call("read_project_memory", { entryId: kept.id, originalRequestIndex: 3 })).rejects.toThrow(
      "originalRequestIndex must be an integer between 0 and 1.",
    );
    await expect(call("read_project_memory", { entryId: kept.id, originalRequestIndex: 0.5 })).rejects.toThrow(
      /between 0 and 1/,
    );
    await expect(
      call("read_project_memory", { entryId: kept.id, originalRequestIndex: 0, startCharacter: -1 }),
    ).rejects.toThrow("startCharacter must be a non-negative integer.");
    expect(await call("read_project_memory", { entryId: "mem_missing" })).toBe(
      "No project memory entry found for id: mem_missing",
    );
  });

  it("answers the memory block without an id, or says nothing is recorded yet", async () => {
    expect(await call("read_project_memory")).toBe(
      "[STOWELD MEMORY]\nNo durable project memory entries have been recorded yet.\n[END STOWELD MEMORY]",
    );
    await seed();
    const block = (await call("read_project_memory", { maxEntries: 1 })) as string;
    expect(block.startsWith("[STOWELD MEMORY]\n")).toBe(true);
    expect(block.match(/^- id: /gm)).toHaveLength(1);
  });
});

describe("run currency", () => {
  it("a handler whose run ended while it waited records nothing and raises RunEndedError", async () => {
    const pending = call("create_project_draft", { title: "Late", content: "Too late." });
    run += 1;
    const failure = await pending.catch((error: unknown) => error);
    expect(isRunEndedError(failure)).toBe(true);
  });
});
