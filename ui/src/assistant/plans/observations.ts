// The texts the agent's plan and draft tools hand to the model, and the plan
// tool's result object that the agent reads back to track its active plan.

import { nameOf } from "../../base/paths";
import { type ProjectDraft, type ProjectPlan } from "./documents";

/** The plan a plan tool created, updated or read ("kind"); the agent tracks it. */
export interface PlanMarker {
  kind: string;
  id: string;
  title: string;
  status: string;
  /** The revision number as text. */
  revision: string;
  path: string;
  /** "" when the plan has none. */
  summary: string;
}

/** What list_project_plans answers: no single plan, so nothing to track. */
export interface PlanListMarker {
  kind: "listed";
  title: string;
  count: number;
}

export interface PlanToolResult {
  __tovraneProjectPlan: true;
  observation: string;
  projectPlan: PlanMarker | PlanListMarker;
}

export function isPlanListMarker(marker: PlanMarker | PlanListMarker): marker is PlanListMarker {
  return marker.kind === "listed";
}

export function isPlanToolResult(value: unknown): value is PlanToolResult {
  return typeof value === "object" && value !== null && (value as PlanToolResult).__tovraneProjectPlan === true;
}

export function planListText(plans: ProjectPlan[]): string {
  if (plans.length === 0) return "[PROJECT PLANS]\nNo project plans saved yet.";
  const lines = ["[PROJECT PLANS]"];
  for (const plan of plans) {
    lines.push(
      `- id: ${plan.id}`,
      `  title: ${plan.title}`,
      `  status: ${plan.status}`,
      `  revision: ${plan.revision}`,
      `  file: ${nameOf(plan.planPath)}`,
    );
    if (plan.summary) lines.push(`  summary: ${plan.summary}`);
  }
  return lines.join("\n");
}

/** "[PROJECT PLAN {KIND}]" and the plan's fields, kind such as "created", "updated" or "read". */
export function planText(kind: string, plan: ProjectPlan): string {
  const lines = [
    `[PROJECT PLAN ${kind.toUpperCase()}]`,
    `id: ${plan.id}`,
    `title: ${plan.title}`,
    `status: ${plan.status}`,
    `revision: ${plan.revision}`,
    `path: ${plan.planPath}`,
    `file: ${nameOf(plan.planPath)}`,
  ];
  if (plan.summary) lines.push(`summary: ${plan.summary}`);
  lines.push(
    "",
    "Open this plan using its id in read_project_plan. Do not implement the source-code changes until the user approves the plan.",
  );
  return lines.join("\n");
}

export const PLAN_NOT_FOUND_TEXT = [
  "[PROJECT PLAN NOT FOUND]",
  "The requested saved project plan could not be found.",
  "Call list_project_plans and then use one listed id with read_project_plan or update_project_plan.",
  "Do not create a replacement plan unless the user explicitly asks for a new plan.",
].join("\n");

/** A plan tool's answer; for reads (`content` given) the observation carries the plan's text. */
export function planToolResult(kind: string, plan: ProjectPlan, content?: string): PlanToolResult {
  let observation = planText(kind, plan);
  if (content !== undefined) observation += `\n\nPlan content:\n\`\`\`markdown\n${content}\n\`\`\``;
  return {
    __tovraneProjectPlan: true,
    observation,
    projectPlan: {
      kind,
      id: plan.id,
      title: plan.title,
      status: plan.status,
      revision: String(plan.revision),
      path: plan.planPath,
      summary: plan.summary ?? "",
    },
  };
}

/** list_project_plans' answer: the list text, and a marker that names no plan to track. */
export function planListResult(plans: ProjectPlan[]): PlanToolResult {
  return {
    __tovraneProjectPlan: true,
    observation: planListText(plans),
    projectPlan: { kind: "listed", title: "Project plans", count: plans.length },
  };
}

export function draftListText(drafts: ProjectDraft[]): string {
  if (drafts.length === 0) return "[PROJECT DRAFTS]\nNo project drafts saved yet.";
  const lines = ["[PROJECT DRAFTS]"];
  for (const draft of drafts) {
    lines.push(
      `- id: ${draft.id}`,
      `  title: ${draft.title}`,
      `  revision: ${draft.revision}`,
      `  file: ${nameOf(draft.draftPath)}`,
    );
  }
  return lines.join("\n");
}

export function draftText(kind: string, draft: ProjectDraft): string {
  const lines = [
    `[PROJECT DRAFT ${kind.toUpperCase()}]`,
    `id: ${draft.id}`,
    `title: ${draft.title}`,
    `revision: ${draft.revision}`,
    `path: ${draft.draftPath}`,
    `file: ${nameOf(draft.draftPath)}`,
  ];
  if (draft.summary) lines.push(`summary: ${draft.summary}`);
  if (draft.linkedPlanId) lines.push(`linked_plan_id: ${draft.linkedPlanId}`);
  if (draft.linkedPlanTitle) lines.push(`linked_plan_title: ${draft.linkedPlanTitle}`);
  lines.push("", "This is a reference document. It does not require approval before implementation.");
  return lines.join("\n");
}

export const DRAFT_NOT_FOUND_TEXT = "[PROJECT DRAFT NOT FOUND]\nCall list_project_drafts and retry with a listed id.";
