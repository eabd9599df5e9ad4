// What the chat makes of an agent's events: the reasoning merge and join,
// activity entries, tool results folded into their call entries, and the
// status line under the chat. Pure functions; the controller applies them.

import { HOUSEKEEPING_TOOLS } from "../../tools/catalogue";
import type { AgentEvent } from "../../agent/toolTypes";
import { randomBase36 } from "../../sessions/ids";
import { pathKey, resolveUnder } from "../../../base/paths";
import type { SessionMessage } from "../../sessions/types";

export const LEGACY_REASONING_ID = "legacy-provider-reasoning";

export { HOUSEKEEPING_TOOLS };

const INTERNAL_STATUS_TYPES = new Set(["agent-audit", "internal-project-context"]);
const ANALYZING = "Analyzing project structure...";

export const typeOf = (event: Pick<AgentEvent, "metadata">): string | undefined =>
  typeof event.metadata?.type === "string" ? event.metadata.type : undefined;

export const isReasoning = (event: Pick<AgentEvent, "type" | "metadata">): boolean =>
  (event.type as string) === "provider-reasoning" ||
  (event.type === "thought" && typeOf(event) === "provider-reasoning");

export const reasoningIdOf = (metadata: Record<string, unknown> | undefined): string =>
  typeof metadata?.reasoningActivityId === "string" && metadata.reasoningActivityId
    ? metadata.reasoningActivityId
    : LEGACY_REASONING_ID;

export const isProjectMemoryStatus = (event: AgentEvent): boolean =>
  event.type === "status" && typeOf(event) === "project-memory-status";

export const toolOf = (event: Pick<AgentEvent, "metadata">): string =>
  typeof event.metadata?.tool === "string" ? event.metadata.tool : "";

const GLUE_BEFORE = /^[\s,.;:!?)}\]]/;

/** Joins reasoning chunk `b` to `a` (a chunk that starts a segment begins after a blank line). */
export function joinReasoning(a: string, b: string, exact: boolean, segmentStart = false): string {
  const next = segmentStart && a ? `\n\n${b}` : b;
  if (!a) return next;
  if (!next) return a;
  if (segmentStart || exact || /\s$/.test(a) || GLUE_BEFORE.test(next)) return a + next;
  return `${a} ${next}`;
}

const joinChunk = (a: string, chunk: AgentEvent) =>
  joinReasoning(
    a,
    chunk.content,
    chunk.metadata?.reasoningChunkFormat === "exact",
    chunk.metadata?.reasoningSegmentStart === true,
  );

/** Consecutive reasoning thoughts of one id become one event: texts as they are, the later metadata winning. */
export function mergeHeldReasoning<T extends { sessionId: string; event: AgentEvent }>(held: T[]): T[] {
  const merged: T[] = [];
  for (const item of held) {
    const last = merged[merged.length - 1];
    if (
      last &&
      isReasoning(last.event) &&
      isReasoning(item.event) &&
      last.sessionId === item.sessionId &&
      reasoningIdOf(last.event.metadata) === reasoningIdOf(item.event.metadata)
    ) {
      merged[merged.length - 1] = {
        ...item,
        event: {
          ...item.event,
          content: last.event.content + item.event.content,
          metadata: {
            ...last.event.metadata,
            ...item.event.metadata,
            reasoningSegmentStart: last.event.metadata?.reasoningSegmentStart,
          },
        },
      };
    } else merged.push(item);
  }
  return merged;
}

/** An activity id: the time and a random part. */
export const activityId = (now = Date.now()) => `${now}-${randomBase36(8)}`;

/** Whether an event becomes an activity entry. */
export function makesActivity(event: AgentEvent): boolean {
  if (event.type === "response" || event.type === "status" || event.type === "tool-result") return false;
  if (event.type === "thought" && typeOf(event) === "assistant-progress") return false;
  if (event.type === "tool-call" && HOUSEKEEPING_TOOLS.has(toolOf(event))) return false;
  return true;
}

export function activityEntry(event: AgentEvent, now = Date.now()): SessionMessage {
  const type = event.type === "tool-call" ? "tool-call" : (typeOf(event) ?? event.type);
  const metadata: Record<string, unknown> = { ...event.metadata, type };
  if (isReasoning(event)) metadata.reasoningActivityId = reasoningIdOf(event.metadata);
  return {
    id: activityId(now),
    role: "activity",
    content: event.content,
    timestamp: new Date(now).toISOString(),
    metadata,
  };
}

/** The activity entry a compaction status leaves. */
export function compactionEntry(event: AgentEvent, now = Date.now()): SessionMessage {
  return {
    id: activityId(now),
    role: "activity",
    content: event.content,
    timestamp: new Date(now).toISOString(),
    metadata: { ...event.metadata, type: "status" },
  };
}

export const isCompactionEntry = (message: SessionMessage | undefined): boolean =>
  message?.role === "activity" && message.metadata?.compaction !== undefined && message.metadata.compaction !== null;

/** A reasoning chunk folded into the entry of its id. */
export function withReasoningChunk(entry: SessionMessage, event: AgentEvent): SessionMessage {
  return {
    ...entry,
    content: joinChunk(entry.content, event),
    metadata: {
      ...entry.metadata,
      ...event.metadata,
      type: entry.metadata?.type ?? "provider-reasoning",
      reasoningActivityId: reasoningIdOf(event.metadata),
    },
  };
}

const isInternalStatus = (event: AgentEvent) =>
  event.content === ANALYZING || INTERNAL_STATUS_TYPES.has(typeOf(event) ?? "");

const AUDIT_STATUS: Record<string, string> = {
  started: "Working...",
  completed: "Finishing up...",
  "awaiting-approval": "Awaiting approval",
  cancelled: "Stopped",
};

const TERMINAL_PREFIX = /^(\[Term\]:|\[Err\]:|> Executing:)\s?/;

/** The status line an event shows, or null when it leaves the line alone. */
export function statusLineFor(event: AgentEvent): string | null {
  if (event.type === "thought") {
    if (typeOf(event) === "assistant-progress") return "Working...";
    return `Thinking: ${event.content.slice(0, 40)}...`;
  }
  if (event.type === "tool-call") return `Using ${toolOf(event) || "Tool"}...`;
  if (event.type !== "status") return null;
  if (typeOf(event) === "agent-audit") {
    const phase = (event.metadata?.audit as { phase?: unknown } | undefined)?.phase;
    return typeof phase === "string" && AUDIT_STATUS[phase] ? AUDIT_STATUS[phase]! : null;
  }
  if (isInternalStatus(event)) return "Loading project context...";
  if (event.metadata?.compaction !== undefined) return "Context compacted";
  const prefixed = TERMINAL_PREFIX.exec(event.content);
  if (prefixed) return event.content.slice(prefixed[0].length).slice(0, 120);
  return event.content;
}

/** The change counts a tool result carries, from its metadata or else its text's first "(+a -d)". */
export function changeCounts(content: string, metadata: Record<string, unknown> = {}): Record<string, unknown> {
  const keys = ["actionKind", "linesAdded", "linesDeleted", "isNew", "originalHash", "modifiedHash", "diffStats"];
  const counts: Record<string, unknown> = {};
  for (const key of keys) if (metadata[key] !== undefined) counts[key] = metadata[key];
  if (Object.keys(counts).length > 0) return counts;
  const pair = /\(\+(\d+)\s+-(\d+)\)/.exec(content);
  return pair ? { linesAdded: Number(pair[1]), linesDeleted: Number(pair[2]) } : {};
}

/** The tool-call entry a result belongs to: newest with its call id, or (without one) its tool name. */
export function findCallEntry(entries: readonly SessionMessage[], result: AgentEvent): number {
  const callId = typeof result.metadata?.toolCallId === "string" ? result.metadata.toolCallId : null;
  const tool = toolOf(result);
  for (let index = entries.length - 1; index >= 0; index -= 1) {
    const entry = entries[index]!;
    if (entry.role !== "activity" || entry.metadata?.type !== "tool-call") continue;
    const entryTool = typeof entry.metadata.tool === "string" ? entry.metadata.tool : "";
    if (HOUSEKEEPING_TOOLS.has(entryTool)) continue;
    if (callId ? entry.metadata.toolCallId === callId : entryTool === tool) return index;
  }
  return -1;
}

export function withToolResult(entry: SessionMessage, result: AgentEvent): SessionMessage {
  const metadata = result.metadata ?? {};
  const detail = metadata.detail ?? metadata.result ?? result.content;
  return {
    ...entry,
    metadata: {
      ...entry.metadata,
      ...metadata,
      type: "tool-call",
      result: result.content,
      detail,
      ...changeCounts(result.content, metadata),
    },
  };
}

/** Applies a tool result to the entry it belongs to; the same list when none matches. */
export function applyToolResult(entries: SessionMessage[], result: AgentEvent): SessionMessage[] {
  const at = findCallEntry(entries, result);
  if (at < 0) return entries;
  const next = [...entries];
  next[at] = withToolResult(entries[at]!, result);
  return next;
}

/** A background task id a tool result names. */
export function backgroundTaskIdOf(result: AgentEvent): string | null {
  const fromMetadata = result.metadata?.backgroundTaskId;
  if (typeof fromMetadata === "string" && fromMetadata) return fromMetadata;
  return /^Background Task ID: (\S+)/m.exec(result.content)?.[1] ?? null;
}

/** The plan a final answer carries: the newest created or updated plan since the last user message. */
export function projectPlanOf(messages: readonly SessionMessage[]): Record<string, unknown> | null {
  for (let index = messages.length - 1; index >= 0; index -= 1) {
    const message = messages[index]!;
    if (message.role === "user") return null;
    if (message.role !== "activity" || message.metadata?.error) continue;
    const plan = message.metadata?.projectPlan as Record<string, unknown> | undefined;
    if (!plan || (plan.kind !== "created" && plan.kind !== "updated")) continue;
    return {
      kind: plan.kind,
      id: plan.id,
      title: plan.title,
      status: typeof plan.status === "string" && plan.status ? plan.status : "draft",
      revision: String(plan.revision ?? ""),
      path: plan.path,
      summary: plan.summary,
      count: 0,
    };
  }
  return null;
}

/** The tools whose calls propose a file change that waits for review. */
const FILE_CHANGE_TOOLS = new Set(["write_file", "write_to_file", "apply_diff", "replace_in_file", "replace_lines"]);
const DECIDED = new Set(["completed", "rejected"]);

function changedPathOf(entry: SessionMessage): string | null {
  const metadata = entry.metadata;
  if (entry.role !== "activity" || metadata?.type !== "tool-call") return null;
  if (typeof metadata.tool !== "string" || !FILE_CHANGE_TOOLS.has(metadata.tool)) return null;
  if (typeof metadata.status === "string" && DECIDED.has(metadata.status)) return null;
  const args = (metadata.args ?? {}) as Record<string, unknown>;
  const path = [args.path, args.file_path, args.filePath].find((value) => typeof value === "string" && value);
  return typeof path === "string" ? path : null;
}

/**
 * The entries with the undecided file-change actions on `path` (absolute) marked
 * with the review's decision; the same list when none was.
 */
export function withFileActionStatus(
  entries: SessionMessage[],
  projectPath: string,
  path: string,
  status: "completed" | "rejected",
): SessionMessage[] {
  const target = pathKey(resolveUnder(path, projectPath));
  let changed = false;
  const next = entries.map((entry) => {
    const changedPath = changedPathOf(entry);
    if (changedPath === null || pathKey(resolveUnder(changedPath, projectPath)) !== target) return entry;
    changed = true;
    return { ...entry, metadata: { ...entry.metadata, status } };
  });
  return changed ? next : entries;
}
