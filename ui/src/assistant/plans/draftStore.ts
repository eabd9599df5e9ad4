// Saved drafts: reference documents in "drafts/{date}-{slug}.{md or txt}" of
// the project-data folder, each with a sidecar "{file}.meta.json". One queue
// per project; files are written through a temporary file inside the folder.

import { readTextFile } from "../../invoke/services";
import { newDocumentId, projectQueueKey, runSerially } from "../storage/storeSupport";
import {
  documentFolder,
  EPOCH,
  folderFiles,
  givenText,
  newestFirst,
  readJsonObject,
  text,
  writeInside,
} from "./documentFiles";
import { nameOf } from "../../base/paths";
import {
  DRAFT_CONTENT_EMPTY,
  type DraftFormat,
  draftBody,
  documentSlug,
  firstHeading,
  freeFileName,
  matchDraftReference,
  type ProjectDraft,
  utcDate,
} from "./documents";

export interface DraftWithContent extends ProjectDraft {
  content: string;
}

export interface DraftInput {
  title?: string;
  content?: unknown;
  format?: string;
  summary?: string;
  linkedPlanId?: string;
  linkedPlanTitle?: string;
}

export type DraftChanges = Omit<DraftInput, "format">;

export interface DraftStore {
  createDraft(projectPath: string, input: DraftInput): Promise<DraftWithContent>;
  listDrafts(projectPath: string): Promise<ProjectDraft[]>;
  resolveDraft(projectPath: string, reference: string): Promise<ProjectDraft | null>;
  readDraft(projectPath: string, reference: string): Promise<DraftWithContent | null>;
  updateDraft(projectPath: string, reference: string, changes: DraftChanges): Promise<DraftWithContent | null>;
}

const OPTIONAL_FIELDS = ["summary", "linkedPlanId", "linkedPlanTitle"] as const;

function formatOf(path: string): DraftFormat {
  return /\.txt$/i.test(path) ? "txt" : "md";
}

function contentOf(value: unknown): string {
  const content = text(value);
  if (content === undefined || content.trim().length === 0) throw new Error(DRAFT_CONTENT_EMPTY);
  return content;
}

export function createDraftStore(options: { now?: () => Date } = {}): DraftStore {
  const clock = options.now ?? (() => new Date());
  const queued = <T>(projectPath: string, work: () => Promise<T>) =>
    runSerially(projectQueueKey("drafts", projectPath), work);

  async function draftFromFile(projectPath: string, draftPath: string): Promise<ProjectDraft> {
    const stored = await readJsonObject(`${draftPath}.meta.json`);
    if (stored) {
      const title = givenText(stored.title) ?? "Project Draft Summary";
      const draft: ProjectDraft = {
        id: givenText(stored.id) ?? documentSlug(title, "project-draft"),
        title,
        projectPath,
        draftPath,
        createdAt: givenText(stored.createdAt) ?? EPOCH,
        updatedAt: givenText(stored.updatedAt) ?? EPOCH,
        revision: typeof stored.revision === "number" && stored.revision >= 1 ? stored.revision : 1,
      };
      for (const field of OPTIONAL_FIELDS) {
        const value = givenText(stored[field]);
        if (value) draft[field] = value;
      }
      return draft;
    }
    let heading: string | undefined;
    try {
      heading = firstHeading(await readTextFile(draftPath));
    } catch {
      heading = undefined;
    }
    const title = heading ?? (nameOf(draftPath) || "Project Draft Summary");
    return {
      id: documentSlug(title, "project-draft"),
      title,
      projectPath,
      draftPath,
      createdAt: EPOCH,
      updatedAt: EPOCH,
      revision: 1,
    };
  }

  async function listUnqueued(projectPath: string): Promise<ProjectDraft[]> {
    const folder = await documentFolder(projectPath, "drafts");
    const files = (await folderFiles(folder)).filter((file) => /\.(md|txt)$/i.test(file.name));
    const drafts = await Promise.all(files.map((file) => draftFromFile(projectPath, file.path)));
    return newestFirst(drafts, (draft) => draft.draftPath);
  }

  async function resolveUnqueued(projectPath: string, reference: string): Promise<ProjectDraft | null> {
    return matchDraftReference(await listUnqueued(projectPath), reference);
  }

  function withOptionalFields(draft: ProjectDraft, given: DraftChanges, old?: ProjectDraft): ProjectDraft {
    for (const field of OPTIONAL_FIELDS) {
      const value = givenText(given[field]) ?? old?.[field];
      if (value) draft[field] = value;
      else delete draft[field];
    }
    return draft;
  }

  return {
    createDraft: (projectPath, input) =>
      queued(projectPath, async () => {
        const now = clock();
        const title = givenText(input.title) ?? "Project Draft Summary";
        const format: DraftFormat = input.format === "txt" ? "txt" : "md";
        const body = draftBody(title, contentOf(input.content), format);
        const folder = await documentFolder(projectPath, "drafts");
        const names = new Set((await folderFiles(folder)).map((file) => file.name));
        const fileName = freeFileName(
          `${utcDate(now)}-${documentSlug(givenText(input.title) ?? "", "project-draft")}`,
          format,
          (name) => names.has(name) || names.has(`${name}.meta.json`),
        );
        const draftPath = `${folder}/${fileName}`;
        const draft = withOptionalFields(
          {
            id: newDocumentId("draft", now.getTime()),
            title,
            projectPath,
            draftPath,
            createdAt: now.toISOString(),
            updatedAt: now.toISOString(),
            revision: 1,
          },
          input,
        );
        await writeInside(folder, [
          { path: draftPath, contents: body },
          { path: `${draftPath}.meta.json`, contents: JSON.stringify(draft, null, 2) },
        ]);
        return { ...draft, content: body };
      }),

    listDrafts: (projectPath) => queued(projectPath, () => listUnqueued(projectPath)),

    resolveDraft: (projectPath, reference) => queued(projectPath, () => resolveUnqueued(projectPath, reference)),

    readDraft: (projectPath, reference) =>
      queued(projectPath, async () => {
        const draft = await resolveUnqueued(projectPath, reference);
        return draft ? { ...draft, content: await readTextFile(draft.draftPath) } : null;
      }),

    updateDraft: (projectPath, reference, changes) =>
      queued(projectPath, async () => {
        const old = await resolveUnqueued(projectPath, reference);
        if (!old) return null;
        const folder = await documentFolder(projectPath, "drafts");
        const title = givenText(changes.title) ?? old.title;
        const body =
          changes.content !== undefined
            ? draftBody(title, contentOf(changes.content), formatOf(old.draftPath))
            : await readTextFile(old.draftPath);
        const draft = withOptionalFields(
          { ...old, title, revision: old.revision + 1, updatedAt: clock().toISOString() },
          changes,
          old,
        );
        await writeInside(folder, [
          { path: old.draftPath, contents: body },
          { path: `${old.draftPath}.meta.json`, contents: JSON.stringify(draft, null, 2) },
        ]);
        return { ...draft, content: body };
      }),
  };
}
