import { describe, expect, it } from "vitest";

import {
  blankPlanTemplate,
  checkPlanContent,
  documentSlug,
  draftBody,
  matchDraftReference,
  matchPlanReference,
  normalisePlanStatus,
  PLAN_CONTENT_EMPTY,
  PLAN_STILL_TEMPLATE,
  planBody,
  type ProjectDraft,
  type ProjectPlan,
} from "./documents";

describe("plan and draft rules", () => {
  it.each([
    ["Auth Rework", "auth-rework"],
    ["  --Ünïcode & Spaces!! ", "n-code-spaces"],
    ["!!!", "project-plan"],
    ["x".repeat(70), "x".repeat(64)],
  ])("slug of %j", (title, slug) => {
    expect(documentSlug(title, "project-plan")).toBe(slug);
  });

  it.each([
    ["approved", "draft", "approved"],
    [" In_Progress ", "draft", "in_progress"],
    ["pending_review", "draft", "needs_review"],
    ["obsolete", "approved", "stale"],
    ["no_longer_needed", "draft", "stale"],
    ["finished", "approved", "approved"],
    [undefined, "draft", "draft"],
  ])("status %j with fallback %s", (value, fallback, status) => {
    expect(normalisePlanStatus(value, fallback as never)).toBe(status);
  });

  it("puts a heading above content that has none", () => {
    expect(planBody("Auth", "  Do things  ")).toBe("# Auth\n\nDo things\n");
    expect(planBody(" ", "Do things")).toBe("# Project Plan\n\nDo things\n");
    expect(planBody("Auth", "intro\n# Own\n- one")).toBe("intro\n# Own\n- one\n");
    expect(planBody("Auth", "## Steps\n- one")).toBe("# Auth\n\n## Steps\n- one\n");
    expect(draftBody("Notes", "plain text", "txt")).toBe("plain text\n");
    expect(draftBody("Notes", "body", "md")).toBe("# Notes\n\nbody\n");
    expect(draftBody("Notes", "# Own\nbody", "md")).toBe("# Own\nbody\n");
  });

  it("refuses empty plans and plans that are only the blank template", () => {
    expect(() => checkPlanContent("  \n")).toThrow(PLAN_CONTENT_EMPTY);
    expect(() => checkPlanContent(blankPlanTemplate("Auth Rework"))).toThrow(PLAN_STILL_TEMPLATE);
    expect(() => checkPlanContent("# T\n\n- [ ] ok\n1. no\ndescribe the outcome this plan should achieve")).toThrow(
      PLAN_STILL_TEMPLATE,
    );
    expect(() => checkPlanContent(blankPlanTemplate("Auth Rework", "Sessions survive restarts"))).not.toThrow();
    expect(() => checkPlanContent("# T\n\n- [x] Move tokens to the keyring")).not.toThrow();
  });

  const plan = (id: string, title: string, file: string): ProjectPlan => ({
    id,
    title,
    status: "draft",
    createdAt: "",
    updatedAt: "",
    projectPath: "/p",
    planPath: `/data/project-data/p-1/plans/${file}`,
    revision: 1,
  });
  // Newest first, as listed: the second plan of one title comes before the first.
  const plans = [
    plan("plan_lq2_def456", "Auth Rework", "2026-03-01-auth-rework-2.md"),
    plan("plan_lq1_abc123", "Auth Rework", "2026-03-01-auth-rework.md"),
    plan("plan_lq3_ghi789", "Billing_v2 cleanup", "2026-03-02-billing-v2-cleanup.md"),
  ];

  it.each([
    ["`2026-03-01-auth-rework-2.md`", "plan_lq2_def456"],
    ["`2026-03-01-auth-rework.md`", "plan_lq1_abc123"],
    ["auth rework", "plan_lq2_def456"],
    ["'plan_lq3_ghi789'", "plan_lq3_ghi789"],
    ["Please read plan_lq2_def456 now", "plan_lq2_def456"],
    ["see /data/project-data/p-1/plans/2026-03-02-billing-v2-cleanup.md please", "plan_lq3_ghi789"],
    ["open 2026-03-01-auth-rework-2.md\n", "plan_lq2_def456"],
    ["C:\\data\\project-data\\p-1\\plans\\2026-03-01-auth-rework-2.md", "plan_lq2_def456"],
    ["billing v2-cleanup", "plan_lq3_ghi789"],
    ["nothing like it", null],
    ["", null],
  ])("plan reference %j", (reference, id) => {
    expect(matchPlanReference(plans, reference)?.id ?? null).toBe(id);
  });

  it("picks the only plan for a blank reference", () => {
    expect(matchPlanReference(plans.slice(0, 1), " `` ")?.id).toBe("plan_lq2_def456");
  });

  it("finds drafts by id, file name, title slug or dated stem", () => {
    const draft = (id: string, title: string, file: string): ProjectDraft => ({
      id,
      title,
      projectPath: "/p",
      draftPath: `/d/drafts/${file}`,
      createdAt: "",
      updatedAt: "",
      revision: 1,
    });
    const drafts = [
      draft("draft_a_1", "Release Notes", "2026-03-01-release-notes.md"),
      draft("draft_b_2", "Summary", "2026-03-02-other-name.txt"),
      draft("draft_c_3", "Release Notes", "2026-03-01-release-notes.txt"),
    ];
    expect(matchDraftReference(drafts, "2026-03-01-release-notes.txt")?.id).toBe("draft_c_3");
    expect(matchDraftReference(drafts, "`draft_b_2`")?.id).toBe("draft_b_2");
    expect(matchDraftReference(drafts, "release notes")?.id).toBe("draft_a_1");
    expect(matchDraftReference(drafts, "2026-03-02-other-name.txt")?.id).toBe("draft_b_2");
    expect(matchDraftReference(drafts, "2026-01-01-other-name.TXT")?.id).toBe("draft_b_2");
    expect(matchDraftReference(drafts, "unknown")).toBeNull();
  });
});
