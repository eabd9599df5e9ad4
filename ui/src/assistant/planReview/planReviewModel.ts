// The plan review's state and actions for one saved plan: the plan and its
// comments read from the plan store and followed as the agent revises it,
// the comment composer and editor, sending the open comments for a revision,
// approving, the status, and the notices. The store and the chat are passed
// in, so it runs in tests without a page; where a comment is drawn on the
// page stays with the view.

import { createEmitter } from "../../base/store";
import { onWindowEvent } from "../../base/windowEvents";
import { getPersistentSetting, setPersistentSetting } from "../../frame/settings";
import { failureText } from "../models/failureText";
import {
  PLAN_UPDATED_EVENT,
  type PlanComment,
  type PlanCommentStatus,
  type PlanStore,
  type PlanWithContent,
} from "../plans";
import {
  HINT_DISMISSED_KEY,
  type PlanChatMessage,
  planTitle,
  proceedMessage,
  reviewMessage,
  statusLabel,
} from "./reviewText";

/** Where a new comment points: a section, a quoted part of the text, or the whole plan. */
export type Anchor = { heading: string } | { selectedText: string } | null;

/** The project's chat, as the review reaches it. */
export interface PlanChat {
  /** Sends a message to the project's chat (shown text and the agent's hidden text). */
  send(message: PlanChatMessage): Promise<void>;
  open(): void;
}

export interface PlanReviewState {
  plan: PlanWithContent | null;
  content: string;
  loadError: string | null;
  comments: PlanComment[];
  tab: PlanCommentStatus;
  /** The composer's text and what it points at. */
  body: string;
  anchor: Anchor;
  activeId: string | null;
  editing: { id: string; body: string } | null;
  message: { kind: "ok" | "error"; text: string } | null;
  sending: boolean;
  /** Approving waits for an answer about the comments not sent yet. */
  confirmBuild: boolean;
  /** The revision the agent wrote while the plan was shown. */
  revisionNotice: number | null;
  statusNote: string | null;
  hintDismissed: boolean;
}

export const STATUS_NOTE_MS = 2600;

const errorText = (failure: unknown, fallback: string) => failureText(failure) || fallback;

export const notDoneComments = (comments: readonly PlanComment[]) =>
  comments.filter((comment) => comment.status !== "resolved");
export const openComments = (comments: readonly PlanComment[]) =>
  comments.filter((comment) => comment.status === "open");

/** How many comments not done each section heading has. */
export function headingCounts(notDone: readonly PlanComment[]): Map<string, number> {
  const map = new Map<string, number>();
  for (const comment of notDone)
    if (comment.anchor.heading) map.set(comment.anchor.heading, (map.get(comment.anchor.heading) ?? 0) + 1);
  return map;
}

export function anchorOfComment(comment: PlanComment): Anchor {
  if (comment.anchor.selectedText) return { selectedText: comment.anchor.selectedText };
  if (comment.anchor.heading) return { heading: comment.anchor.heading };
  return null;
}

export function createPlanReviewModel(options: {
  projectPath: string;
  planPath: string;
  /** The plan's text when the caller has it already. */
  content?: string;
  store: PlanStore;
}) {
  const { projectPath, planPath, store } = options;
  let state: PlanReviewState = {
    plan: null,
    content: options.content ?? "",
    loadError: null,
    comments: [],
    tab: "open",
    body: "",
    anchor: null,
    activeId: null,
    editing: null,
    message: null,
    sending: false,
    confirmBuild: false,
    revisionNotice: null,
    statusNote: null,
    hintDismissed: getPersistentSetting(HINT_DISMISSED_KEY) === "1",
  };
  const changes = createEmitter();
  let shownRevision: number | null = null;
  let noteTimer: ReturnType<typeof setTimeout> | null = null;

  const set = (patch: Partial<PlanReviewState>) => {
    state = { ...state, ...patch };
    changes.emit();
  };
  const fail = (text: string) => set({ message: { kind: "error", text } });
  const title = () => planTitle(state.plan, planPath);

  function showStatusNote(note: string) {
    if (note === state.statusNote) return;
    if (noteTimer !== null) clearTimeout(noteTimer);
    set({ statusNote: note });
    noteTimer = setTimeout(() => {
      noteTimer = null;
      set({ statusNote: null });
    }, STATUS_NOTE_MS);
  }

  /** Reads the plan and its comments and follows the plan's updates; answers the stop. */
  function start(): () => void {
    let live = true;
    store.readPlan(projectPath, planPath).then(
      (found) => {
        if (!live) return;
        if (!found) {
          set({ loadError: "This plan could not be found." });
          return;
        }
        set({ plan: found, content: found.content });
        shownRevision = found.revision;
      },
      (failure: unknown) => live && set({ loadError: errorText(failure, "This plan could not be read.") }),
    );
    store.listComments(projectPath, planPath).then(
      (found) => live && set({ comments: found }),
      (failure: unknown) => live && fail(errorText(failure, "Could not read the comments.")),
    );
    const stopHearing = onWindowEvent(PLAN_UPDATED_EVENT, (updated) => {
      if (!updated || updated.planPath !== planPath) return;
      set({
        plan: updated,
        ...(typeof updated.content === "string" ? { content: updated.content } : {}),
        ...(shownRevision !== null && updated.revision > shownRevision ? { revisionNotice: updated.revision } : {}),
      });
      shownRevision = Math.max(shownRevision ?? 0, updated.revision);
    });
    return () => {
      live = false;
      stopHearing();
      if (noteTimer !== null) clearTimeout(noteTimer);
      noteTimer = null;
    };
  }

  async function reloadComments() {
    set({ comments: await store.listComments(projectPath, planPath) });
  }

  async function addComment() {
    const text = state.body.trim();
    if (!text) return;
    const { anchor } = state;
    try {
      await store.addComment(projectPath, planPath, {
        body: text,
        ...(anchor && "heading" in anchor ? { heading: anchor.heading } : {}),
        ...(anchor && "selectedText" in anchor ? { selectedText: anchor.selectedText } : {}),
      });
      set({ body: "", anchor: null, message: null });
      await reloadComments();
      set({ tab: "open" });
    } catch (failure) {
      fail(errorText(failure, "Could not save the comment."));
    }
  }

  async function changeComment(id: string, changes: { body?: string; status?: PlanCommentStatus }) {
    try {
      await store.updateComment(projectPath, planPath, id, changes);
      await reloadComments();
    } catch (failure) {
      fail(errorText(failure, "Could not save the comment."));
    }
  }

  async function deleteComment(id: string) {
    try {
      await store.deleteComment(projectPath, planPath, id);
      await reloadComments();
    } catch (failure) {
      fail(errorText(failure, "Could not delete the comment."));
    }
  }

  async function askForChanges(chat: PlanChat) {
    const open = openComments(state.comments);
    if (open.length === 0) return;
    set({ sending: true });
    try {
      await chat.send(reviewMessage(planPath, title(), open));
      await store.markCommentsSent(
        projectPath,
        planPath,
        open.map((comment) => comment.id),
      );
      await reloadComments();
      set({
        tab: "sent",
        confirmBuild: false,
        message: { kind: "ok", text: "Sent. The agent will update the plan and reply in the chat." },
      });
      chat.open();
    } catch (failure) {
      fail(errorText(failure, "Could not send the comments."));
    } finally {
      set({ sending: false });
    }
  }

  async function build(confirmed: boolean, chat: PlanChat) {
    if (openComments(state.comments).length > 0 && !confirmed) {
      set({ confirmBuild: true });
      return;
    }
    set({ confirmBuild: false });
    const { plan } = state;
    const shownTitle = title();
    try {
      const updated = await store.updatePlan(projectPath, planPath, { status: "in_progress" }).catch(() => null);
      if (updated) set({ plan: updated });
      await chat.send(proceedMessage(plan, planPath, shownTitle));
      chat.open();
    } catch (failure) {
      console.warn("[PlanReview] Could not start building:", failureText(failure));
      fail("Could not start building.");
    }
  }

  async function changeStatus(status: string) {
    try {
      const updated = await store.updatePlan(projectPath, planPath, { status });
      if (updated) set({ plan: updated });
      showStatusNote(`Marked as “${statusLabel(status)}”.`);
    } catch (failure) {
      fail(errorText(failure, "Could not change the status."));
    }
  }

  return {
    getState: () => state,
    subscribe: changes.subscribe,
    start,
    title,
    setTab: (tab: PlanCommentStatus) => set({ tab }),
    setBody: (body: string) => set({ body }),
    /** Adds a quick comment's words to the composer's text. */
    addQuick(quick: string) {
      const current = state.body;
      set({ body: current.trim() ? `${current.trimEnd()} ${quick}` : quick });
    },
    setAnchor: (anchor: Anchor) => set({ anchor }),
    /** Starts a comment on a section or a quoted part, in the "To send" tab. */
    startComment: (anchor: Anchor) => set({ anchor, tab: "open" }),
    setActive: (activeId: string) => set({ activeId }),
    addComment,
    changeComment,
    deleteComment,
    startEdit: (comment: PlanComment) => set({ editing: { id: comment.id, body: comment.body } }),
    setEditBody: (id: string, body: string) => set({ editing: { id, body } }),
    cancelEdit: () => set({ editing: null }),
    /** Saves the edited text; the editor closes whether or not the save worked (a failure is in the message). */
    async saveEdit(id: string) {
      const body = state.editing?.body.trim();
      if (!body) return;
      await changeComment(id, { body });
      set({ editing: null });
    },
    askForChanges,
    build,
    changeStatus,
    dismissRevisionNotice: () => set({ revisionNotice: null }),
    dismissHint() {
      set({ hintDismissed: true });
      setPersistentSetting(HINT_DISMISSED_KEY, "1").catch(() => undefined);
    },
  };
}

export type PlanReviewModel = ReturnType<typeof createPlanReviewModel>;
