// The project memory, plan and draft tools: thin handlers over the stores,
// answering the texts the stores' modules write for the model.

import { createProjectMemory, formatMemoryEntry, type ProjectMemory } from "../../memory";
import { originalRequestsOf } from "../../memory/journal";
import { clampEntryCount, DEFAULT_BLOCK_ENTRIES, DEFAULT_SEARCH_ENTRIES } from "../../memory/retrieval";
import {
  createDraftStore,
  createPlanStore,
  DRAFT_NOT_FOUND_TEXT,
  draftListText,
  draftText,
  PLAN_NOT_FOUND_TEXT,
  planListResult,
  planToolResult,
  type DraftStore,
  type PlanStore,
} from "../../plans";
import type { DeclaredHandlers } from "../tools/registry";
import type { ToolArguments } from "../../tools/arguments";
import { hasArg, numberArg, textArg, trimmedArg } from "./arguments";
import { requireProjectPath, whileCurrent, type WebToolHost } from "./host";

/** Characters of one original request handed out per read. */
export const ORIGINAL_REQUEST_PAGE = 12000;

const EMPTY_MEMORY_TEXT = [
  "[STOWELD MEMORY]",
  "No durable project memory entries have been recorded yet.",
  "[END STOWELD MEMORY]",
].join("\n");

function integerArg<A extends object>(args: A, key: keyof A & string): number | undefined {
  const value = numberArg(args, key);
  return value !== undefined && Number.isInteger(value) ? value : undefined;
}

/** Text fields of a plan or draft input: strings only, absent otherwise. */
function textFields<A extends object, K extends keyof A & string>(
  args: A,
  keys: readonly K[],
): Partial<Record<K, string>> {
  const fields: Partial<Record<K, string>> = {};
  for (const key of keys) {
    const value = textArg(args, key);
    if (value !== undefined) fields[key] = value;
  }
  return fields;
}

function fenced(label: string, content: string): string {
  return `\n\n${label}:\n\`\`\`markdown\n${content}\n\`\`\``;
}

export function createDocumentTools(
  host: WebToolHost,
): DeclaredHandlers<{ handledBy: "web"; kind: "memory" | "plan" | "draft" }> {
  const memory: ProjectMemory = host.memory ?? createProjectMemory();
  const plans: PlanStore = host.plans ?? createPlanStore();
  const drafts: DraftStore = host.drafts ?? createDraftStore();

  async function searchProjectMemory(args: ToolArguments<"search_project_memory">): Promise<string> {
    const projectPath = requireProjectPath(host);
    const current = host.runCheck();
    const query = textArg(args, "query") ?? "";
    const scope = trimmedArg(args, "scope");
    const maxEntries = clampEntryCount(numberArg(args, "maxEntries"), DEFAULT_SEARCH_ENTRIES);
    const hits = await whileCurrent(current, memory.search(projectPath, query, { scope, maxEntries }));
    const queryLine = query.trim() || "(empty)";
    if (hits.length === 0) {
      return [
        "[STOWELD MEMORY]",
        `No matching project memory entries found for query: ${queryLine}`,
        ...(scope ? [`Scope: ${scope}`] : []),
        "[END STOWELD MEMORY]",
      ].join("\n");
    }
    const lines = ["[STOWELD MEMORY SEARCH RESULTS]", `Query: ${queryLine}`];
    if (scope) lines.push(`Scope: ${scope}`);
    lines.push("");
    for (const hit of hits) {
      lines.push(formatMemoryEntry(hit.entry), `  score: ${hit.score}`);
      if (hit.matchedTerms.length > 0) lines.push(`  matched_terms: ${hit.matchedTerms.join(", ")}`);
    }
    lines.push("[END STOWELD MEMORY SEARCH RESULTS]");
    return lines.join("\n");
  }

  async function readProjectMemory(args: ToolArguments<"read_project_memory">): Promise<string> {
    const projectPath = requireProjectPath(host);
    const current = host.runCheck();
    const entryId = trimmedArg(args, "entryId");
    if (entryId === undefined) {
      const block = await whileCurrent(
        current,
        memory.buildMemoryBlock(projectPath, {
          limit: clampEntryCount(numberArg(args, "maxEntries"), DEFAULT_BLOCK_ENTRIES),
          query: textArg(args, "query"),
          scope: textArg(args, "scope"),
        }),
      );
      return block || EMPTY_MEMORY_TEXT;
    }
    const entry = await whileCurrent(current, memory.getEntry(projectPath, entryId));
    if (!entry) return `No project memory entry found for id: ${entryId}`;
    if (!hasArg(args, "originalRequestIndex")) return formatMemoryEntry(entry, true);

    const requests = originalRequestsOf(entry);
    const index = integerArg(args, "originalRequestIndex");
    if (index === undefined || index < 0 || index >= requests.length)
      throw new Error(`originalRequestIndex must be an integer between 0 and ${requests.length - 1}.`);
    const start = hasArg(args, "startCharacter") ? integerArg(args, "startCharacter") : 0;
    if (start === undefined || start < 0) throw new Error("startCharacter must be a non-negative integer.");
    const request = requests[index]!;
    const next = start + ORIGINAL_REQUEST_PAGE;
    return JSON.stringify(
      {
        entryId: entry.id,
        originalRequestIndex: index,
        startCharacter: start,
        totalCharacters: request.length,
        nextStartCharacter: next < request.length ? next : null,
        originalRequest: request.slice(start, next),
      },
      null,
      2,
    );
  }

  return {
    search_project_memory: searchProjectMemory,
    read_project_memory: readProjectMemory,

    async create_project_plan(args) {
      const projectPath = requireProjectPath(host);
      const current = host.runCheck();
      const input = { ...textFields(args, ["title", "summary", "status"] as const), content: args.content };
      const plan = await whileCurrent(current, plans.createPlan(projectPath, input));
      return planToolResult("created", plan);
    },

    async update_project_plan(args) {
      const projectPath = requireProjectPath(host);
      const current = host.runCheck();
      const changes = {
        ...textFields(args, ["title", "summary", "status", "revisionNote"] as const),
        ...(hasArg(args, "content") ? { content: args.content } : {}),
      };
      const plan = await whileCurrent(current, plans.updatePlan(projectPath, textArg(args, "idOrPath") ?? "", changes));
      return plan ? planToolResult("updated", plan) : PLAN_NOT_FOUND_TEXT;
    },

    async read_project_plan(args) {
      const projectPath = requireProjectPath(host);
      const current = host.runCheck();
      const plan = await whileCurrent(current, plans.readPlan(projectPath, textArg(args, "idOrPath") ?? ""));
      return plan ? planToolResult("read", plan, plan.content) : PLAN_NOT_FOUND_TEXT;
    },

    async list_project_plans() {
      const projectPath = requireProjectPath(host);
      const current = host.runCheck();
      return planListResult(await whileCurrent(current, plans.listPlans(projectPath)));
    },

    async create_project_draft(args) {
      const projectPath = requireProjectPath(host);
      const current = host.runCheck();
      const input = {
        ...textFields(args, ["title", "summary", "linkedPlanId", "linkedPlanTitle"] as const),
        content: args.content,
      };
      return draftText("created", await whileCurrent(current, drafts.createDraft(projectPath, input)));
    },

    async update_project_draft(args) {
      const projectPath = requireProjectPath(host);
      const current = host.runCheck();
      const changes = {
        ...textFields(args, ["title", "summary", "linkedPlanId", "linkedPlanTitle"] as const),
        ...(hasArg(args, "content") ? { content: args.content } : {}),
      };
      const draft = await whileCurrent(
        current,
        drafts.updateDraft(projectPath, textArg(args, "idOrPath") ?? "", changes),
      );
      return draft ? draftText("updated", draft) : DRAFT_NOT_FOUND_TEXT;
    },

    async read_project_draft(args) {
      const projectPath = requireProjectPath(host);
      const current = host.runCheck();
      const draft = await whileCurrent(current, drafts.readDraft(projectPath, textArg(args, "idOrPath") ?? ""));
      return draft ? draftText("read", draft) + fenced("Draft content", draft.content) : DRAFT_NOT_FOUND_TEXT;
    },

    async list_project_drafts() {
      const projectPath = requireProjectPath(host);
      const current = host.runCheck();
      return draftListText(await whileCurrent(current, drafts.listDrafts(projectPath)));
    },
  };
}
