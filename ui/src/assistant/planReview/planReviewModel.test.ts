// The plan review's model without a page, on a plan store over a temporary
// disk: a revision the agent writes while the plan is shown, the comments
// sent and approving over unsent ones, and a failed send that keeps them.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DiskShell } from "../../testing/diskShell.mjs";
import { createPlanStore, type PlanStore, type PlanWithContent } from "../plans";
import { createPlanReviewModel, headingCounts, notDoneComments, type PlanChat } from "./planReviewModel";
import type { PlanChatMessage } from "./reviewText";

let disk: DiskShell;
let store: PlanStore;
let plan: PlanWithContent;
let projects = 0;
let project = "";
let sent: PlanChatMessage[];
let chat: PlanChat & { opened: number };

beforeEach(async () => {
  disk = new DiskShell();
  project = `/work/review-${(projects += 1)}`;
  store = createPlanStore();
  plan = await store.createPlan(project, {
    title: "Auth Rework",
    content: "# Auth Rework\n\n## Steps\n\nMove the tokens.\n",
    status: "needs_review",
  });
  sent = [];
  chat = {
    opened: 0,
    send: async (message) => void sent.push(message),
    open: () => (chat.opened += 1),
  };
});
afterEach(() => disk.dispose());

const until = async (check: () => boolean) => {
  for (let tries = 0; tries < 400 && !check(); tries += 1) await new Promise((resolve) => setTimeout(resolve, 5));
  expect(check()).toBe(true);
};

describe("plan review model", () => {
  it("reads the plan, and tells of a newer revision only once the plan is shown", async () => {
    const model = createPlanReviewModel({ projectPath: project, planPath: plan.planPath, store });
    const stop = model.start();
    await until(() => model.getState().plan !== null);
    expect(model.getState()).toMatchObject({ content: plan.content, revisionNotice: null, loadError: null });

    await store.updatePlan(project, plan.planPath, {
      content: "# Auth Rework\n\n## Steps\n\nMove the tokens into the keyring.\n",
    });
    await until(() => model.getState().revisionNotice !== null);
    expect(model.getState()).toMatchObject({
      revisionNotice: plan.revision + 1,
      content: expect.stringContaining("keyring"),
    });
    model.dismissRevisionNotice();
    stop();
    await store.updatePlan(project, plan.planPath, {
      content: "# Auth Rework\n\n## Steps\n\nLater: drop the plain file.\n",
    });
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(model.getState()).toMatchObject({ revisionNotice: null, content: expect.stringContaining("keyring") });
  });

  it("sends the open comments, and asks before approving over unsent ones", async () => {
    const model = createPlanReviewModel({ projectPath: project, planPath: plan.planPath, store });
    const stop = model.start();
    await until(() => model.getState().plan !== null);
    model.startComment({ heading: "Steps" });
    model.setBody("  Use the keyring.  ");
    await model.addComment();
    model.addQuick("Add tests.");
    expect(model.getState().body).toBe("Add tests.");
    await model.addComment();
    expect(model.getState()).toMatchObject({ body: "", anchor: null, tab: "open" });
    expect(headingCounts(notDoneComments(model.getState().comments))).toEqual(new Map([["Steps", 1]]));

    await model.build(false, chat);
    expect(model.getState().confirmBuild).toBe(true);
    expect(sent).toEqual([]);

    await model.askForChanges(chat);
    expect(sent).toHaveLength(1);
    expect(chat.opened).toBe(1);
    expect(model.getState()).toMatchObject({ tab: "sent", confirmBuild: false, sending: false });
    expect(model.getState().comments.map((comment) => comment.status)).toEqual(["sent", "sent"]);

    await model.build(false, chat);
    expect(sent).toHaveLength(2);
    expect(model.getState().plan?.status).toBe("in_progress");
    stop();
  });

  it("keeps the comments open when the chat refuses them", async () => {
    const model = createPlanReviewModel({ projectPath: project, planPath: plan.planPath, store });
    const stop = model.start();
    await until(() => model.getState().plan !== null);
    model.setBody("Shorter steps.");
    await model.addComment();
    const refusing = { send: vi.fn(async () => Promise.reject(new Error("No model is selected."))), open: vi.fn() };
    await model.askForChanges(refusing);
    expect(model.getState()).toMatchObject({
      sending: false,
      message: { kind: "error", text: "No model is selected." },
    });
    expect(model.getState().comments.map((comment) => comment.status)).toEqual(["open"]);
    expect(refusing.open).not.toHaveBeenCalled();
    stop();
  });
});
