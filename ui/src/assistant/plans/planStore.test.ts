import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { readDir, readTextFile, writeTextFile } from "../../invoke/services";
import { DiskShell } from "../../testing/diskShell.mjs";
import { projectDataFolder } from "../storage/projectData";
import { OUTSIDE_FOLDER } from "./documentFiles";
import {
  blankPlanTemplate,
  DRAFT_CONTENT_EMPTY,
  PLAN_CONTENT_NOT_TEXT,
  PLAN_CONTENT_REQUIRED,
  PLAN_STILL_TEMPLATE,
} from "./documents";
import { createDraftStore } from "./draftStore";
import { draftListText, draftText, PLAN_NOT_FOUND_TEXT, planListText, planToolResult } from "./observations";
import { createPlanStore, PLAN_COMMENTS_NEED_PATH, PLAN_UPDATED_EVENT, type PlanStore } from "./planStore";

const PROJECT = "/work/shop";
const DAY = "2026-03-04";
let tick = 0;
// Each call one second later, on one UTC day.
const now = () => new Date(Date.parse(`${DAY}T10:00:00.000Z`) + 1000 * (tick += 1));

let disk: DiskShell;
let plans: PlanStore;

beforeEach(() => {
  disk = new DiskShell();
  plans = createPlanStore({ now });
});
afterEach(() => disk.dispose());

describe("plans", () => {
  it("names files by date and title, with a number when the name is taken, and writes a sidecar", async () => {
    const seen: unknown[] = [];
    const listener = (event: Event) => seen.push((event as CustomEvent).detail);
    window.addEventListener(PLAN_UPDATED_EVENT, listener);
    const first = await plans.createPlan(PROJECT, {
      title: "Auth Rework",
      content: "Move tokens to the keyring.",
      summary: " keyring ",
    });
    const second = await plans.createPlan(PROJECT, {
      title: "Auth Rework",
      content: "## Steps\n- Second take on it",
      status: "approved",
    });
    window.removeEventListener(PLAN_UPDATED_EVENT, listener);

    const folder = await projectDataFolder(PROJECT, "plans");
    expect(first.planPath).toBe(`${folder}/${DAY}-auth-rework.md`);
    expect(second.planPath).toBe(`${folder}/${DAY}-auth-rework-2.md`);
    expect(first.id).toMatch(/^plan_[0-9a-z]+_[0-9a-z]{6}$/);
    expect(await readTextFile(first.planPath)).toBe("# Auth Rework\n\nMove tokens to the keyring.\n");
    const sidecar = await readTextFile(`${first.planPath}.meta.json`);
    expect(sidecar.startsWith("{\n  ")).toBe(true);
    expect(JSON.parse(sidecar)).toEqual({
      id: first.id,
      title: "Auth Rework",
      status: "draft",
      createdAt: first.createdAt,
      updatedAt: first.updatedAt,
      projectPath: PROJECT,
      planPath: first.planPath,
      revision: 1,
      summary: "keyring",
    });
    expect(second).toMatchObject({ status: "approved", content: "# Auth Rework\n\n## Steps\n- Second take on it\n" });
    expect(seen).toEqual([first, second]);
    expect((await plans.listPlans(PROJECT)).map((plan) => plan.id)).toEqual([second.id, first.id]);
  });

  it("refuses a plan without content or with only the template", async () => {
    for (const content of [undefined, "", "   ", 42]) {
      await expect(plans.createPlan(PROJECT, { title: "Empty", content })).rejects.toThrow(PLAN_CONTENT_REQUIRED);
    }
    await expect(plans.createPlan(PROJECT, { title: "T", content: blankPlanTemplate("T") })).rejects.toThrow(
      PLAN_STILL_TEMPLATE,
    );
    expect(await readDir(await projectDataFolder(PROJECT, "plans"))).toEqual([]);
  });

  it("updates with a revision note, statuses old and unknown, and content only as text", async () => {
    const plan = await plans.createPlan(PROJECT, {
      title: "Cache",
      content: "Add an LRU cache.",
      status: "needs_review",
    });
    const noted = await plans.updatePlan(PROJECT, "`cache`", { revisionNote: "Keep 500 items." });
    expect(noted).toMatchObject({
      revision: 2,
      status: "needs_review",
      content: "# Cache\n\nAdd an LRU cache.\n\n## Revision 2 Notes\n\n- Keep 500 items.\n",
    });
    expect(await readTextFile(plan.planPath)).toBe(noted!.content);

    expect(await plans.updatePlan(PROJECT, plan.id, { status: "obsolete" })).toMatchObject({
      status: "stale",
      revision: 2,
    });
    expect(await plans.updatePlan(PROJECT, plan.id, { status: "whatever" })).toMatchObject({ status: "stale" });
    const retitled = await plans.updatePlan(PROJECT, plan.id, { title: "Cache v2", content: "Use a two-level cache." });
    expect(retitled).toMatchObject({
      title: "Cache v2",
      revision: 3,
      content: "# Cache v2\n\nUse a two-level cache.\n",
      planPath: plan.planPath,
    });
    await expect(plans.updatePlan(PROJECT, plan.id, { content: ["x"] })).rejects.toThrow(PLAN_CONTENT_NOT_TEXT);
    expect(await plans.updatePlan(PROJECT, "plan_none_000000", { revisionNote: "x" })).toBeNull();
    expect(await plans.readPlan(PROJECT, "cache v2")).toMatchObject({ id: plan.id, content: retitled!.content });
  });

  it("derives plans whose sidecar is missing or unreadable", async () => {
    const folder = await projectDataFolder(PROJECT, "plans");
    await writeTextFile(`${folder}/2026-01-01-handmade.md`, "intro\n# Handmade Plan\nbody");
    await writeTextFile(`${folder}/2026-01-02-broken.md`, "no heading");
    await writeTextFile(`${folder}/2026-01-02-broken.md.meta.json`, "{ nope");
    await writeTextFile(`${folder}/notes.txt`, "not a plan");
    const listed = await plans.listPlans(PROJECT);
    expect(listed.map((plan) => [plan.id, plan.title, plan.status, plan.revision, plan.updatedAt])).toEqual([
      ["handmade-plan", "Handmade Plan", "draft", 1, "1970-01-01T00:00:00.000Z"],
      ["2026-01-02-broken-md", "2026-01-02-broken.md", "draft", 1, "1970-01-01T00:00:00.000Z"],
    ]);
  });

  it("serialises concurrent creates so that none takes another's file", async () => {
    const created = await Promise.all(
      Array.from({ length: 12 }, (_, index) =>
        plans.createPlan(PROJECT, { title: "Same", content: `Plan number ${index}` }),
      ),
    );
    expect(new Set(created.map((plan) => plan.planPath)).size).toBe(12);
    const bodies = await Promise.all(created.map((plan) => readTextFile(plan.planPath)));
    expect(bodies).toEqual(created.map((_, index) => `# Same\n\nPlan number ${index}\n`));
  });

  it("keeps review comments open, sent or resolved, only beside a saved plan", async () => {
    const plan = await plans.createPlan(PROJECT, { title: "Review me", content: "Do the thing." });
    expect(await plans.listComments(PROJECT, plan.planPath)).toEqual([]);
    const first = await plans.addComment(PROJECT, plan.planPath, {
      heading: "Goal",
      selectedText: "thing",
      blockIndex: 2,
      body: "  Which thing?  ",
    });
    const second = await plans.addComment(PROJECT, plan.planPath, { body: "Add tests" });
    expect(first).toMatchObject({
      anchor: { heading: "Goal", selectedText: "thing", blockIndex: 2 },
      body: "Which thing?",
      status: "open",
    });
    expect(first.id).toMatch(/^comment_[0-9a-z]+_[0-9a-z]{6}$/);
    await plans.markCommentsSent(PROJECT, plan.planPath, [first.id]);
    expect(
      await plans.updateComment(PROJECT, plan.planPath, second.id, { body: " ", status: "resolved" }),
    ).toMatchObject({ body: "Add tests", status: "resolved" });
    expect(await plans.updateComment(PROJECT, plan.planPath, second.id, { status: "bogus" })).toMatchObject({
      status: "resolved",
    });
    expect((await plans.listComments(PROJECT, plan.planPath)).map((comment) => comment.status)).toEqual([
      "sent",
      "resolved",
    ]);
    expect(await plans.deleteComment(PROJECT, plan.planPath, first.id)).toBe(true);
    expect(await plans.deleteComment(PROJECT, plan.planPath, first.id)).toBe(false);
    expect(JSON.parse(await readTextFile(`${plan.planPath}.comments.json`))).toHaveLength(1);

    await writeTextFile(`${plan.planPath}.comments.json`, "garbage");
    expect(await plans.listComments(PROJECT, plan.planPath)).toEqual([]);
    await expect(plans.addComment(PROJECT, "plan.md", { body: "x" })).rejects.toThrow(PLAN_COMMENTS_NEED_PATH);
    for (const outside of [`${disk.root}/elsewhere.md`, `${await projectDataFolder(PROJECT, "plans")}/../../x.md`]) {
      await expect(plans.addComment(PROJECT, outside, { body: "x" })).rejects.toThrow(OUTSIDE_FOLDER);
    }
  });

  it("writes the texts the agent reads", async () => {
    expect(planListText([])).toBe("[PROJECT PLANS]\nNo project plans saved yet.");
    const plan = await plans.createPlan(PROJECT, { title: "Auth", content: "Do it.", summary: "Short" });
    const file = `${DAY}-auth.md`;
    expect(planListText([plan])).toBe(
      `[PROJECT PLANS]\n- id: ${plan.id}\n  title: Auth\n  status: draft\n  revision: 1\n  file: ${file}\n  summary: Short`,
    );
    const result = planToolResult("read", plan, plan.content);
    expect(result.observation).toBe(
      [
        "[PROJECT PLAN READ]",
        `id: ${plan.id}`,
        "title: Auth",
        "status: draft",
        "revision: 1",
        `path: ${plan.planPath}`,
        `file: ${file}`,
        "summary: Short",
        "",
        "Open this plan using its id in read_project_plan. Do not implement the source-code changes until the user approves the plan.",
        "",
        "Plan content:",
        "```markdown",
        "# Auth\n\nDo it.\n",
        "```",
      ].join("\n"),
    );
    expect(result).toMatchObject({
      __tovraneProjectPlan: true,
      projectPlan: { kind: "read", revision: "1", summary: "Short", path: plan.planPath },
    });
    expect(PLAN_NOT_FOUND_TEXT.split("\n")[0]).toBe("[PROJECT PLAN NOT FOUND]");
  });
});

describe("drafts", () => {
  it("saves text drafts as written, Markdown under a heading, and counts every update", async () => {
    const drafts = createDraftStore({ now });
    const folder = await projectDataFolder(PROJECT, "drafts");
    const text = await drafts.createDraft(PROJECT, {
      title: "Release Notes",
      content: "  Plain words  ",
      format: "txt",
      linkedPlanId: " plan_x_1 ",
    });
    expect(text.draftPath).toBe(`${folder}/${DAY}-release-notes.txt`);
    expect(await readTextFile(text.draftPath)).toBe("Plain words\n");
    const markdown = await drafts.createDraft(PROJECT, { title: "Release Notes", content: "Body" });
    expect(markdown.draftPath).toBe(`${folder}/${DAY}-release-notes.md`);
    expect(markdown.content).toBe("# Release Notes\n\nBody\n");
    const third = await drafts.createDraft(PROJECT, { content: "x" });
    expect(third).toMatchObject({ title: "Project Draft Summary", draftPath: `${folder}/${DAY}-project-draft.md` });
    await expect(drafts.createDraft(PROJECT, { title: "Empty", content: " " })).rejects.toThrow(DRAFT_CONTENT_EMPTY);

    const renamed = await drafts.updateDraft(PROJECT, `\`${DAY}-release-notes.txt\``, {
      title: "Notes",
      content: "New words",
    });
    expect(renamed).toMatchObject({
      id: text.id,
      title: "Notes",
      revision: 2,
      content: "New words\n",
      linkedPlanId: "plan_x_1",
    });
    expect(await drafts.updateDraft(PROJECT, text.id, { summary: "Sum" })).toMatchObject({
      revision: 3,
      summary: "Sum",
      content: "New words\n",
    });
    await expect(drafts.updateDraft(PROJECT, text.id, { content: "" })).rejects.toThrow(DRAFT_CONTENT_EMPTY);
    expect(await drafts.updateDraft(PROJECT, "missing", { content: "x" })).toBeNull();

    const listed = await drafts.listDrafts(PROJECT);
    expect(listed.map((draft) => draft.id)).toEqual([text.id, third.id, markdown.id]);
    expect(draftListText(listed.slice(0, 1))).toBe(
      `[PROJECT DRAFTS]\n- id: ${text.id}\n  title: Notes\n  revision: 3\n  file: ${DAY}-release-notes.txt`,
    );
    expect(draftText("updated", listed[0]!)).toBe(
      [
        "[PROJECT DRAFT UPDATED]",
        `id: ${text.id}`,
        "title: Notes",
        "revision: 3",
        `path: ${text.draftPath}`,
        `file: ${DAY}-release-notes.txt`,
        "summary: Sum",
        "linked_plan_id: plan_x_1",
        "",
        "This is a reference document. It does not require approval before implementation.",
      ].join("\n"),
    );
    expect(await drafts.readDraft(PROJECT, "notes")).toMatchObject({ id: text.id, content: "New words\n" });
  });
});
