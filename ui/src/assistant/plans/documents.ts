// Records and rules of saved plans and drafts that need no disk: file names,
// statuses, the bodies written, the check that a plan is more than the blank
// template, and matching the loose references a model writes.

import { nameOf } from "../../base/paths";

export const PLAN_STATUSES = [
  "draft",
  "needs_review",
  "approved",
  "in_progress",
  "implemented",
  "superseded",
  "stale",
  "discarded",
] as const;
export type PlanStatus = (typeof PLAN_STATUSES)[number];

const OLDER_STATUSES: Record<string, PlanStatus> = {
  pending_review: "needs_review",
  obsolete: "stale",
  not_needed: "stale",
  no_longer_needed: "stale",
};

export interface ProjectPlan {
  id: string;
  title: string;
  status: PlanStatus;
  createdAt: string;
  updatedAt: string;
  projectPath: string;
  planPath: string;
  revision: number;
  summary?: string;
}

export type PlanCommentStatus = "open" | "sent" | "resolved";
export const PLAN_COMMENT_STATUSES: readonly PlanCommentStatus[] = ["open", "sent", "resolved"];

export interface PlanComment {
  id: string;
  planPath: string;
  anchor: { heading?: string; selectedText?: string; blockIndex: number };
  body: string;
  status: PlanCommentStatus;
  createdAt: string;
  updatedAt: string;
}

export type DraftFormat = "md" | "txt";

export interface ProjectDraft {
  id: string;
  title: string;
  projectPath: string;
  draftPath: string;
  createdAt: string;
  updatedAt: string;
  revision: number;
  summary?: string;
  linkedPlanId?: string;
  linkedPlanTitle?: string;
}

export const PLAN_CONTENT_EMPTY = "Project plan content is empty.";
export const PLAN_STILL_TEMPLATE =
  "Project plan content still looks like the blank template. Fill in the plan sections before saving it.";
export const PLAN_CONTENT_REQUIRED =
  "Project plan content must be a non-empty Markdown string. Supply the full plan, not an empty template.";
export const PLAN_CONTENT_NOT_TEXT =
  "content must be a Markdown string. Omit content and use revisionNote to add decisions without replacing the existing plan.";
export const DRAFT_CONTENT_EMPTY = "Project draft content is empty.";

const GOAL_PLACEHOLDER = "Describe the outcome this plan should achieve.";

/** The plan status for a stored or given value; older names are mapped, anything else falls back. */
export function normalisePlanStatus(value: unknown, fallback: PlanStatus): PlanStatus {
  if (typeof value !== "string") return fallback;
  const key = value.trim().toLowerCase();
  if ((PLAN_STATUSES as readonly string[]).includes(key)) return key as PlanStatus;
  return OLDER_STATUSES[key] ?? fallback;
}

/** Lower case, runs outside a-z and 0-9 as "-", no "-" at the ends, at most 64 characters. */
export function documentSlug(title: string, fallback: string): string {
  const slug = title
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 64);
  return slug.length > 0 ? slug : fallback;
}

/** "YYYY-MM-DD" of the UTC date. */
export function utcDate(when: Date): string {
  return when.toISOString().slice(0, 10);
}

/** The first name of "{stem}.{extension}", "{stem}-2.{extension}", ... that `taken` does not hold. */
export function freeFileName(stem: string, extension: string, taken: (name: string) => boolean): string {
  let name = `${stem}.${extension}`;
  for (let suffix = 2; taken(name); suffix += 1) name = `${stem}-${suffix}.${extension}`;
  return name;
}

/** The Markdown the blank plan template holds for a title and an optional goal. */
export function blankPlanTemplate(title: string, goal?: string): string {
  const sections = [
    `# ${title}`,
    `## Goal\n\n${goal && goal.trim().length > 0 ? goal.trim() : GOAL_PLACEHOLDER}`,
    "## Current Understanding\n\n- ",
    "## Assumptions\n\n- ",
    "## Proposed Approach\n\n1. ",
    "## Files And Areas Likely Affected\n\n- ",
    "## Risks\n\n- ",
    "## Verification Checklist\n\n- [ ] ",
    "## Open Questions\n\n- ",
    "## User Review Notes\n\n- ",
  ];
  return `${sections.join("\n\n")}\n`;
}

/** The plan file's text: the content as it is when it has a heading, else under "# {title}". */
export function planBody(title: string, content: string): string {
  const trimmed = content.trim();
  if (/^#\s/m.test(trimmed)) return `${trimmed}\n`;
  return `# ${title.trim() || "Project Plan"}\n\n${trimmed}\n`;
}

/** Refuses an empty plan and one that says nothing beyond the blank template. */
export function checkPlanContent(body: string): void {
  if (body.trim().length === 0) throw new Error(PLAN_CONTENT_EMPTY);
  const placeholder = GOAL_PLACEHOLDER.toLowerCase().replace(/\.$/, "");
  const meaningful = body.split(/\r?\n/).some((line) => {
    const trimmed = line.trim();
    if (trimmed.startsWith("#")) return false;
    const text = trimmed
      .replace(/^(?:[-*+]|\d+[.)])\s*/, "")
      .replace(/^\[[ xX]?\]\s*/, "")
      .trim();
    return text.length > 2 && text.toLowerCase().replace(/\.$/, "") !== placeholder;
  });
  if (!meaningful) throw new Error(PLAN_STILL_TEMPLATE);
}

/** The draft file's text: as it is for text drafts or with a heading, else under "# {title}". */
export function draftBody(title: string, content: string, format: DraftFormat): string {
  const trimmed = content.trim();
  if (format === "txt" || /^# /m.test(trimmed)) return `${trimmed}\n`;
  return `# ${title}\n\n${trimmed}\n`;
}

/** The first "# " heading of a document, if any. */
export function firstHeading(text: string): string | undefined {
  const line = text.split(/\r?\n/).find((candidate) => candidate.startsWith("# "));
  const heading = line?.slice(2).trim();
  return heading && heading.length > 0 ? heading : undefined;
}

/** The plan revision note appended to a body. */
export function withRevisionNote(body: string, revision: number, note: string): string {
  return `${body.replace(/\n+$/, "")}\n\n## Revision ${revision} Notes\n\n- ${note}\n`;
}

/** The reference as a model may write it, cleaned: no quotes or backticks around it, "/" separators. */
export function cleanPlanReference(reference: string): string {
  return reference
    .trim()
    .replace(/^[`'"]+|[`'"]+$/g, "")
    .replace(/[\r\n\t]/g, " ")
    .replace(/\\/g, "/")
    .replace(/\/+$/, "")
    .trim();
}

/** The cleaned reference, then the plan ids, plan paths and dated plan file names inside it. */
export function planReferenceCandidates(cleaned: string): string[] {
  const found = [
    cleaned,
    ...(cleaned.match(/plan_[A-Za-z0-9]+_[A-Za-z0-9]+/g) ?? []),
    ...(cleaned.match(/\S*\/project-data\/\S*\/plans\/\S*?\.md\b/g) ?? []),
    ...(cleaned.match(/\d{4}-\d{2}-\d{2}-[^\s/]+?\.md\b/g) ?? []),
  ];
  return [...new Set(found.filter((candidate) => candidate.length > 0))];
}

/** Lower case, no ".md", no leading date, "-", "_" and white space runs as one space. */
export function planComparisonKey(text: string): string {
  return text
    .toLowerCase()
    .replace(/\.md$/, "")
    .replace(/^\d{4}-\d{2}-\d{2}-?/, "")
    .replace(/[-_\s]+/g, " ")
    .trim();
}

/**
 * The plan a reference names. Exact names (id, path, file name or stem) of
 * any candidate win over names that only compare alike, so a dated file name
 * finds its own plan and not an older one of the same title.
 */
export function matchPlanReference(plans: ProjectPlan[], reference: string): ProjectPlan | null {
  const cleaned = cleanPlanReference(reference);
  if (cleaned.length === 0) return plans.length === 1 ? plans[0]! : null;
  const candidates = planReferenceCandidates(cleaned);
  for (const candidate of candidates) {
    const found = plans.find((plan) => {
      const fileName = nameOf(plan.planPath);
      return (
        [plan.id, plan.planPath, fileName, fileName.replace(/\.md$/, "")].includes(candidate) ||
        plan.planPath.endsWith(`/${candidate}`)
      );
    });
    if (found) return found;
  }
  for (const candidate of candidates) {
    const key = planComparisonKey(candidate);
    if (key.length === 0) continue;
    const found = plans.find((plan) => {
      const fileName = nameOf(plan.planPath);
      return [plan.title, fileName, fileName.replace(/\.md$/, "")].some((name) => planComparisonKey(name) === key);
    });
    if (found) return found;
  }
  return null;
}

/** The draft a reference names: by id, path or file name first, then by title slug or dated file stem slug. */
export function matchDraftReference(drafts: ProjectDraft[], reference: string): ProjectDraft | null {
  const cleaned = reference.replace(/`/g, "").replace(/\\/g, "/").trim();
  if (cleaned.length === 0) return null;
  const exact = drafts.find((draft) => [draft.id, draft.draftPath, nameOf(draft.draftPath)].includes(cleaned));
  if (exact) return exact;
  const withoutDate = (name: string) => name.replace(/\.(md|txt)$/i, "").replace(/^\d{4}-\d{2}-\d{2}-/, "");
  const slug = documentSlug(withoutDate(cleaned), "");
  if (slug.length === 0) return null;
  return (
    drafts.find(
      (draft) =>
        documentSlug(draft.title, "") === slug || documentSlug(withoutDate(nameOf(draft.draftPath)), "") === slug,
    ) ?? null
  );
}
