// What the plan review view shows and sends, apart from the screen: titles,
// status labels, times, and the two chat messages.

import type { PlanComment, ProjectPlan } from "../plans";
import { relativeTime as relativeTimeIn, type RelativeTimeStyle } from "../../base/relativeTime";

export const STATUS_LABELS: Readonly<Record<string, string>> = {
  draft: "Draft",
  needs_review: "Waiting for your review",
  approved: "Approved",
  in_progress: "Being built",
  implemented: "Built",
  superseded: "Replaced by a newer plan",
  stale: "No longer needed",
  discarded: "Discarded",
};

export function statusLabel(status: string | null | undefined): string {
  if (!status) return "Draft";
  return STATUS_LABELS[status] ?? status.replace(/_/g, " ");
}

/** Statuses from which the plan can still be approved and built. */
export const canApprove = (status: string | null | undefined) =>
  !status || status === "draft" || status === "needs_review" || status === "approved";

export const QUICK_COMMENTS = [
  "Make this simpler",
  "Explain this in more detail",
  "Remove this",
  "Add a step to test this",
  "Why is this needed?",
] as const;

export const SELECTION_LIMIT = 700;
export const HINT_DISMISSED_KEY = "tovrane-plan-review-hint-dismissed";

/** "2026-03-04-auth_token-rework.md" → "Auth Token Rework". */
export function titleFromPath(planPath: string): string {
  const name = (planPath.split(/[\\/]/).pop() ?? "").replace(/\.md$/i, "").replace(/^\d{4}-\d{2}-\d{2}-/, "");
  const words = name
    .split(/[-_]/)
    .filter((word) => word !== "")
    .map((word) => word[0]!.toUpperCase() + word.slice(1));
  return words.length > 0 ? words.join(" ") : "Implementation Plan";
}

export const planTitle = (plan: Pick<ProjectPlan, "title" | "planPath"> | null, planPath: string) =>
  plan?.title?.trim() || titleFromPath(planPath);

const REVIEW_TIME: RelativeTimeStyle = {
  justNow: "just now",
  counting: "floor",
  minutes: (minutes) => `${minutes} min ago`,
  hours: (hours) => `${hours} h ago`,
  days: (days) => (days < 30 ? `${days} d ago` : null),
  older: (time) => new Date(time).toLocaleDateString(),
};

export function relativeTime(iso: string, now = Date.now()): string {
  const time = Date.parse(iso);
  return Number.isFinite(time) ? relativeTimeIn(time, now, REVIEW_TIME) : "";
}

export const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? "" : "s"}`;

/** A message for the chat: what the user sees, and what the agent is told. */
export interface PlanChatMessage {
  text: string;
  hiddenText: string;
  planReview?: {
    planPath: string;
    title: string;
    count: number;
    comments: { body: string; heading?: string; selectedText?: string }[];
  };
}

const cut = (text: string, limit: number) => (text.length > limit ? text.slice(0, limit) : text);

export function reviewMessage(planPath: string, title: string, open: readonly PlanComment[]): PlanChatMessage {
  const items = open.map((comment, index) => {
    const lines = [`${index + 1}. ${comment.body}`];
    if (comment.anchor.heading) lines.push(`   About the section: ${comment.anchor.heading}`);
    if (comment.anchor.selectedText) lines.push(`   About this text: "${comment.anchor.selectedText}"`);
    return lines.join("\n");
  });
  const hiddenText = [
    "Please revise the currently opened saved implementation plan before implementation.",
    "",
    `Use this internal plan reference with read_project_plan first, then update_project_plan to address these review comments: ${planPath}`,
    "Address every comment. When done, reply with one short line per comment saying what changed in the plan, in the same order.",
    "Do not display or repeat the internal plan reference in user-facing responses.",
    "Do not implement source-code changes yet.",
    "",
    "Review comments:",
    items.join("\n\n"),
  ].join("\n");
  return {
    text: `Requested changes to ${title} · ${plural(open.length, "comment")}`,
    hiddenText,
    planReview: {
      planPath,
      title,
      count: open.length,
      comments: open.map((comment) => ({
        body: cut(comment.body, 240),
        ...(comment.anchor.heading ? { heading: cut(comment.anchor.heading, 120) } : {}),
        ...(comment.anchor.selectedText ? { selectedText: cut(comment.anchor.selectedText, 120) } : {}),
      })),
    },
  };
}

export function proceedMessage(plan: Pick<ProjectPlan, "id"> | null, planPath: string, title: string): PlanChatMessage {
  return {
    text: `Proceed with this implementation plan: ${title}`,
    hiddenText: [
      `Proceed with this implementation plan: ${plan?.id || planPath || title}`,
      `Plan title: ${title}`,
      "The user clicked the proceed/approve button. The plan has been marked in_progress when possible.",
      "Read the plan with read_project_plan using the reference above, then implement it. Do not create a duplicate plan.",
    ].join("\n"),
  };
}
