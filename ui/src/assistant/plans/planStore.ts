// Saved plans: "plans/{date}-{slug}.md" of the project-data folder, each with
// a sidecar "{file}.meta.json" and review comments in "{file}.comments.json".
// Every operation of one project's plans and comments runs in one queue, and
// every file is written through a temporary file inside the plans folder.

import { readTextFile } from "../../invoke/services";
import { newDocumentId, projectQueueKey, runSerially } from "../storage/storeSupport";
import {
  checkInside,
  documentFolder,
  EPOCH,
  folderFiles,
  givenText,
  newestFirst,
  readJsonObject,
  text,
  writeInside,
} from "./documentFiles";
import {
  checkPlanContent,
  documentSlug,
  firstHeading,
  freeFileName,
  matchPlanReference,
  normalisePlanStatus,
  PLAN_COMMENT_STATUSES,
  PLAN_CONTENT_EMPTY,
  PLAN_CONTENT_NOT_TEXT,
  PLAN_CONTENT_REQUIRED,
  planBody,
  type PlanComment,
  type PlanCommentStatus,
  type ProjectPlan,
  utcDate,
  withRevisionNote,
} from "./documents";
import { dispatchWindowEvent } from "../../base/windowEvents";

declare module "../../base/windowEvents" {
  interface WindowEvents {
    "tovrane-project-plan-updated": PlanWithContent;
  }
}

export const PLAN_UPDATED_EVENT = "tovrane-project-plan-updated";
export const PLAN_COMMENTS_NEED_PATH =
  "Plan comments require a resolved saved plan path. Open the saved plan first and try again.";
export const PLAN_COMMENT_EMPTY = "A plan comment needs some text.";

export interface PlanWithContent extends ProjectPlan {
  content: string;
}

export interface PlanInput {
  title?: string;
  summary?: string;
  content?: unknown;
  status?: string;
}

export interface PlanChanges extends PlanInput {
  revisionNote?: string;
}

export interface PlanCommentInput {
  heading?: string;
  selectedText?: string;
  blockIndex?: number;
  body: string;
}

export interface PlanStore {
  createPlan(projectPath: string, input: PlanInput): Promise<PlanWithContent>;
  listPlans(projectPath: string): Promise<ProjectPlan[]>;
  resolvePlan(projectPath: string, reference: string): Promise<ProjectPlan | null>;
  readPlan(projectPath: string, reference: string): Promise<PlanWithContent | null>;
  updatePlan(projectPath: string, reference: string, changes: PlanChanges): Promise<PlanWithContent | null>;
  listComments(projectPath: string, planPath: string): Promise<PlanComment[]>;
  addComment(projectPath: string, planPath: string, input: PlanCommentInput): Promise<PlanComment>;
  markCommentsSent(projectPath: string, planPath: string, ids: string[]): Promise<PlanComment[]>;
  updateComment(
    projectPath: string,
    planPath: string,
    id: string,
    changes: { body?: string; status?: string },
  ): Promise<PlanComment | null>;
  deleteComment(projectPath: string, planPath: string, id: string): Promise<boolean>;
}

function sidecarOf(planPath: string): string {
  return `${planPath}.meta.json`;
}

function sidecarText(plan: ProjectPlan): string {
  return JSON.stringify(plan, null, 2);
}

export function createPlanStore(options: { now?: () => Date } = {}): PlanStore {
  const clock = options.now ?? (() => new Date());
  const queued = <T>(projectPath: string, work: () => Promise<T>) =>
    runSerially(projectQueueKey("plans", projectPath), work);

  async function planFromFile(projectPath: string, planPath: string): Promise<ProjectPlan> {
    const stored = await readJsonObject(sidecarOf(planPath));
    const fileName = planPath.split("/").pop()!;
    if (stored) {
      const title = givenText(stored.title) ?? "Project Plan";
      const revision = typeof stored.revision === "number" && stored.revision >= 1 ? stored.revision : 1;
      const summary = givenText(stored.summary);
      return {
        id: givenText(stored.id) ?? documentSlug(title, "project-plan"),
        title,
        status: normalisePlanStatus(stored.status, "draft"),
        createdAt: givenText(stored.createdAt) ?? EPOCH,
        updatedAt: givenText(stored.updatedAt) ?? EPOCH,
        projectPath,
        planPath,
        revision,
        ...(summary ? { summary } : {}),
      };
    }
    let heading: string | undefined;
    try {
      heading = firstHeading(await readTextFile(planPath));
    } catch {
      heading = undefined;
    }
    const title = heading ?? (fileName || "Project Plan");
    return {
      id: documentSlug(title, "project-plan"),
      title,
      status: "draft",
      createdAt: EPOCH,
      updatedAt: EPOCH,
      projectPath,
      planPath,
      revision: 1,
    };
  }

  async function listUnqueued(projectPath: string): Promise<ProjectPlan[]> {
    const folder = await documentFolder(projectPath, "plans");
    const files = (await folderFiles(folder)).filter((file) => file.name.endsWith(".md"));
    const plans = await Promise.all(files.map((file) => planFromFile(projectPath, file.path)));
    return newestFirst(plans, (plan) => plan.planPath);
  }

  async function resolveUnqueued(projectPath: string, reference: string): Promise<ProjectPlan | null> {
    return matchPlanReference(await listUnqueued(projectPath), reference);
  }

  function announce(plan: PlanWithContent): void {
    dispatchWindowEvent(PLAN_UPDATED_EVENT, plan);
  }

  function builtBody(title: string, content: string): string {
    if (content.trim().length === 0) throw new Error(PLAN_CONTENT_EMPTY);
    const body = planBody(title, content);
    checkPlanContent(body);
    return body;
  }

  async function commentsFolderCheck(projectPath: string, planPath: string): Promise<string> {
    const normalised = planPath.replace(/\\/g, "/");
    if (!normalised.includes("/")) throw new Error(PLAN_COMMENTS_NEED_PATH);
    const folder = await documentFolder(projectPath, "plans");
    checkInside(normalised, folder);
    if (!normalised.endsWith(".md")) throw new Error(PLAN_COMMENTS_NEED_PATH);
    return folder;
  }

  async function readComments(planPath: string): Promise<PlanComment[]> {
    const file = `${planPath.replace(/\\/g, "/")}.comments.json`;
    let parsed: unknown;
    try {
      parsed = JSON.parse(await readTextFile(file));
    } catch {
      return [];
    }
    if (!Array.isArray(parsed)) return [];
    return parsed.filter(
      (comment): comment is PlanComment =>
        typeof comment === "object" && comment !== null && typeof (comment as PlanComment).id === "string",
    );
  }

  function withComments<T>(
    projectPath: string,
    planPath: string,
    change: (comments: PlanComment[], now: string) => { result: T; comments?: PlanComment[] },
  ): Promise<T> {
    return queued(projectPath, async () => {
      const folder = await commentsFolderCheck(projectPath, planPath);
      const path = planPath.replace(/\\/g, "/");
      const { result, comments } = change(await readComments(path), clock().toISOString());
      if (comments)
        await writeInside(folder, [{ path: `${path}.comments.json`, contents: JSON.stringify(comments, null, 2) }]);
      return result;
    });
  }

  return {
    createPlan: (projectPath, input) =>
      queued(projectPath, async () => {
        if (typeof input.content !== "string" || input.content.trim().length === 0) {
          throw new Error(PLAN_CONTENT_REQUIRED);
        }
        const now = clock();
        const title = givenText(input.title) ?? "Project Plan";
        const body = builtBody(title, input.content);
        const folder = await documentFolder(projectPath, "plans");
        const names = new Set((await folderFiles(folder)).map((file) => file.name));
        const fileName = freeFileName(
          `${utcDate(now)}-${documentSlug(givenText(input.title) ?? "", "project-plan")}`,
          "md",
          (name) => names.has(name) || names.has(sidecarOf(name)),
        );
        const planPath = `${folder}/${fileName}`;
        const summary = givenText(input.summary);
        const plan: ProjectPlan = {
          id: newDocumentId("plan", now.getTime()),
          title,
          status: normalisePlanStatus(input.status, "draft"),
          createdAt: now.toISOString(),
          updatedAt: now.toISOString(),
          projectPath,
          planPath,
          revision: 1,
          ...(summary ? { summary } : {}),
        };
        await writeInside(folder, [
          { path: planPath, contents: body },
          { path: sidecarOf(planPath), contents: sidecarText(plan) },
        ]);
        const created = { ...plan, content: body };
        announce(created);
        return created;
      }),

    listPlans: (projectPath) => queued(projectPath, () => listUnqueued(projectPath)),

    resolvePlan: (projectPath, reference) => queued(projectPath, () => resolveUnqueued(projectPath, reference)),

    readPlan: (projectPath, reference) =>
      queued(projectPath, async () => {
        const plan = await resolveUnqueued(projectPath, reference);
        return plan ? { ...plan, content: await readTextFile(plan.planPath) } : null;
      }),

    updatePlan: (projectPath, reference, changes) =>
      queued(projectPath, async () => {
        if (changes.content !== undefined && changes.content !== null && typeof changes.content !== "string") {
          throw new Error(PLAN_CONTENT_NOT_TEXT);
        }
        const old = await resolveUnqueued(projectPath, reference);
        if (!old) return null;
        const folder = await documentFolder(projectPath, "plans");
        const content = text(changes.content);
        const newTitle = givenText(changes.title);
        const newSummary = givenText(changes.summary);
        const note = givenText(changes.revisionNote);
        const title = newTitle ?? old.title;
        let body = content !== undefined ? builtBody(title, content) : await readTextFile(old.planPath);
        const grows = content !== undefined || note !== undefined || newTitle !== undefined || newSummary !== undefined;
        const revision = grows ? old.revision + 1 : old.revision;
        if (note !== undefined) body = withRevisionNote(body, old.revision + 1, note);
        const summary = newSummary ?? old.summary;
        const plan: ProjectPlan = {
          ...old,
          title,
          status: normalisePlanStatus(changes.status, old.status),
          updatedAt: clock().toISOString(),
          revision,
          ...(summary ? { summary } : {}),
        };
        await writeInside(folder, [
          { path: old.planPath, contents: body },
          { path: sidecarOf(old.planPath), contents: sidecarText(plan) },
        ]);
        const updated = { ...plan, content: body };
        announce(updated);
        return updated;
      }),

    listComments: (projectPath, planPath) => withComments(projectPath, planPath, (comments) => ({ result: comments })),

    addComment: (projectPath, planPath, input) =>
      withComments(projectPath, planPath, (comments, now) => {
        const body = typeof input.body === "string" ? input.body.trim() : "";
        if (body.length === 0) throw new Error(PLAN_COMMENT_EMPTY);
        const blockIndex = Number.isInteger(input.blockIndex) && input.blockIndex! >= 0 ? input.blockIndex! : 0;
        const anchor: PlanComment["anchor"] = { blockIndex };
        if (givenText(input.heading)) anchor.heading = input.heading;
        if (givenText(input.selectedText)) anchor.selectedText = input.selectedText;
        const comment: PlanComment = {
          id: newDocumentId("comment", Date.parse(now)),
          planPath: planPath.replace(/\\/g, "/"),
          anchor,
          body,
          status: "open",
          createdAt: now,
          updatedAt: now,
        };
        return { result: comment, comments: [...comments, comment] };
      }),

    markCommentsSent: (projectPath, planPath, ids) =>
      withComments(projectPath, planPath, (comments, now) => {
        const wanted = new Set(ids);
        const changed = comments.map((comment) =>
          wanted.has(comment.id) ? { ...comment, status: "sent" as const, updatedAt: now } : comment,
        );
        return { result: changed, comments: changed };
      }),

    updateComment: (projectPath, planPath, id, changes) =>
      withComments(projectPath, planPath, (comments, now) => {
        const index = comments.findIndex((comment) => comment.id === id);
        if (index < 0) return { result: null };
        const old = comments[index]!;
        const status = (PLAN_COMMENT_STATUSES as readonly string[]).includes(changes.status ?? "")
          ? (changes.status as PlanCommentStatus)
          : old.status;
        const updated: PlanComment = { ...old, body: givenText(changes.body) ?? old.body, status, updatedAt: now };
        const next = [...comments];
        next[index] = updated;
        return { result: updated, comments: next };
      }),

    deleteComment: (projectPath, planPath, id) =>
      withComments(projectPath, planPath, (comments) => {
        const next = comments.filter((comment) => comment.id !== id);
        return next.length === comments.length ? { result: false } : { result: true, comments: next };
      }),
  };
}
