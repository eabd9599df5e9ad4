import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { removePersistentSetting } from "../../frame/settings";
import { DiskShell } from "../../testing/diskShell.mjs";
import { createPlanStore, type PlanComment, type PlanStore, type PlanWithContent } from "../plans";
import { locateText } from "./anchors";
import { PlanReviewView } from "./PlanReviewView";
import {
  HINT_DISMISSED_KEY,
  proceedMessage,
  relativeTime,
  reviewMessage,
  statusLabel,
  titleFromPath,
} from "./reviewText";

let PROJECT = "/work/shop";
let projects = 0;
const PLAN_TEXT = [
  "# Auth Rework",
  "",
  "## Steps",
  "",
  "Move the tokens into the",
  "keyring before the next release.",
  "",
  "Then   drop the plain file.",
  "",
  "## Testing",
  "",
  "Run the login tests.",
].join("\n");

describe("texts", () => {
  it.each([
    ["/p/plans/2026-03-04-auth_token-rework.md", "Auth Token Rework"],
    ["C:\\p\\plans\\db-move.md", "Db Move"],
    ["/p/plans/2026-03-04-.md", "Implementation Plan"],
  ])("the title of %s is %s", (path, title) => expect(titleFromPath(path)).toBe(title));

  it.each([
    ["needs_review", "Waiting for your review"],
    ["superseded", "Replaced by a newer plan"],
    ["stale", "No longer needed"],
    ["on_hold_for_now", "on hold for now"],
    ["", "Draft"],
    [undefined, "Draft"],
  ])("status %j reads %j", (status, label) => expect(statusLabel(status)).toBe(label));

  it.each([
    [30_000, "just now"],
    [5 * 60_000, "5 min ago"],
    [3 * 3600_000, "3 h ago"],
    [2 * 86400_000, "2 d ago"],
  ])("a time %i ms ago reads %s", (age, text) =>
    expect(relativeTime(new Date(1_000_000_000_000 - age).toISOString(), 1_000_000_000_000)).toBe(text),
  );

  it("builds the review and proceed messages", () => {
    const comment = (body: string, anchor: PlanComment["anchor"]): PlanComment => ({
      id: body,
      planPath: "/d/plans/p.md",
      anchor,
      body,
      status: "open",
      createdAt: "",
      updatedAt: "",
    });
    const message = reviewMessage("/d/plans/p.md", "Auth Rework", [
      comment("Use the OS keyring", { heading: "Steps", blockIndex: 0 }),
      comment("x".repeat(300), { selectedText: "drop the plain file", blockIndex: 0 }),
    ]);
    expect(message.text).toBe("Requested changes to Auth Rework · 2 comments");
    expect(message.hiddenText).toBe(
      [
        "Please revise the currently opened saved implementation plan before implementation.",
        "",
        "Use this internal plan reference with read_project_plan first, then update_project_plan to address these review comments: /d/plans/p.md",
        "Address every comment. When done, reply with one short line per comment saying what changed in the plan, in the same order.",
        "Do not display or repeat the internal plan reference in user-facing responses.",
        "Do not implement source-code changes yet.",
        "",
        "Review comments:",
        "1. Use the OS keyring",
        "   About the section: Steps",
        "",
        `2. ${"x".repeat(300)}`,
        '   About this text: "drop the plain file"',
      ].join("\n"),
    );
    expect(message.planReview!.comments[1]!.body).toHaveLength(240);
    expect(reviewMessage("/p.md", "T", [comment("a", { blockIndex: 0 })]).text).toBe(
      "Requested changes to T · 1 comment",
    );
    expect(proceedMessage({ id: "plan_1" }, "/p.md", "T")).toEqual({
      text: "Proceed with this implementation plan: T",
      hiddenText: [
        "Proceed with this implementation plan: plan_1",
        "Plan title: T",
        "The user clicked the proceed/approve button. The plan has been marked in_progress when possible.",
        "Read the plan with read_project_plan using the reference above, then implement it. Do not create a duplicate plan.",
      ].join("\n"),
    });
  });

  it("finds a selection across paragraphs whatever the white space", () => {
    const container = document.createElement("div");
    container.innerHTML =
      "<h2>Steps<button>Comment 2</button></h2><p>Move the tokens into the\nkeyring.</p><p>Then   drop <em>the</em> plain file.</p>";
    const range = locateText(container, "keyring. Then drop the\n plain");
    expect(range?.toString()).toBe("keyring.</p><p>Then   drop the plain".replace("</p><p>", ""));
    expect(locateText(container, "Comment 2")).toBeNull();
    expect(locateText(container, "   ")).toBeNull();
    expect(locateText(container, "not in the plan")).toBeNull();
  });
});

describe("plan review view", () => {
  let disk: DiskShell;
  let store: PlanStore;
  let plan: PlanWithContent;
  const sent: { text: string; hiddenText: string }[] = [];
  const openChat = vi.fn();

  beforeEach(async () => {
    disk = new DiskShell();
    // A project of its own per test: a call left unanswered by a disposed shell must not hold the next test's queue.
    PROJECT = `/work/shop-${(projects += 1)}`;
    store = createPlanStore();
    plan = await store.createPlan(PROJECT, { title: "Auth Rework", content: PLAN_TEXT, status: "needs_review" });
    sent.length = 0;
    openChat.mockReset();
  });
  afterEach(async () => {
    cleanup();
    disk.dispose();
    await removePersistentSetting(HINT_DISMISSED_KEY);
  });

  const show = async () => {
    render(
      <PlanReviewView
        projectPath={PROJECT}
        planPath={plan.planPath}
        store={store}
        onSendToChat={async (message) => void sent.push(message)}
        onOpenChat={openChat}
      />,
    );
    await screen.findByRole("heading", { name: "Steps" });
  };

  const addComment = async (body: string) => {
    fireEvent.change(screen.getByLabelText("Comment"), { target: { value: body } });
    fireEvent.keyDown(screen.getByLabelText("Comment"), { key: "Enter", ctrlKey: true });
    await within(screen.getByRole("tabpanel")).findByText(body);
  };

  it("adds anchored comments, sends three at once and marks them sent", async () => {
    await show();
    expect(screen.getByText("Waiting for your review · Version 1 · updated just now")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Add comment" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Ask for changes" })).toHaveProperty("disabled", true);

    fireEvent.click(screen.getByRole("button", { name: "Comment on this section: Steps" }));
    expect(screen.getByPlaceholderText("What should change here?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Make this simpler" }));
    fireEvent.click(screen.getByRole("button", { name: "Remove this" }));
    expect(screen.getByLabelText("Comment")).toHaveProperty("value", "Make this simpler Remove this");
    await addComment("Use the OS keyring");
    expect(screen.getByRole("button", { name: "Comment on this section: Steps" }).textContent).toBe("1");

    fireEvent.click(screen.getByRole("button", { name: "Comment on this section: Testing" }));
    fireEvent.click(screen.getByRole("button", { name: "Comment on the whole plan instead" }));
    expect(screen.getByPlaceholderText("Comment on the whole plan, or highlight a part of it first…")).toBeTruthy();
    await addComment("Add a rollback step");
    await addComment("Explain the risk");

    expect(screen.getByRole("tab", { name: "To send 3" }).getAttribute("aria-selected")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Ask for changes · 3" }));
    await screen.findByText("Sent. The agent will update the plan and reply in the chat.");
    expect(sent.map((message) => message.text)).toEqual(["Requested changes to Auth Rework · 3 comments"]);
    expect(sent[0]!.hiddenText).toContain(
      "1. Use the OS keyring\n   About the section: Steps\n\n2. Add a rollback step\n\n3. Explain the risk",
    );
    expect(openChat).toHaveBeenCalledTimes(1);
    expect((await store.listComments(PROJECT, plan.planPath)).map((comment) => comment.status)).toEqual([
      "sent",
      "sent",
      "sent",
    ]);
    expect(screen.getByRole("tab", { name: "Sent 3" }).getAttribute("aria-selected")).toBe("true");

    // The agent revises the plan: a notice, and the sent comments ask to be checked.
    await new Promise((resolve) => setTimeout(resolve, 5));
    await store.updatePlan(PROJECT, plan.planPath, { content: `${PLAN_TEXT}\n\n## Rollback\n\nRestore the file.` });
    await screen.findByText(
      "The agent updated this plan to version 2. Check the changes, then mark your sent comments done.",
    );
    expect(screen.getByRole("heading", { name: "Rollback" })).toBeTruthy();
    expect(screen.getAllByText(/The plan was updated after you sent this/)).toHaveLength(3);
    const first = within(screen.getByRole("tabpanel")).getAllByRole("listitem")[0]!;
    fireEvent.click(within(first).getByRole("button", { name: "Not fixed" }));
    await screen.findByRole("tab", { name: "To send 1" });
  });

  it("asks before building over unsent comments; Build anyway marks the plan in progress and sends the proceed message", async () => {
    await show();
    await addComment("Shorter please");
    fireEvent.click(screen.getByRole("button", { name: "Approve & build" }));
    expect(
      screen.getByText("You have 1 comment not sent yet. They will be ignored if you start building now."),
    ).toBeTruthy();
    expect(sent).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Build anyway" }));
    await waitFor(() => expect(sent).toHaveLength(1));
    expect(sent[0]!.text).toBe("Proceed with this implementation plan: Auth Rework");
    expect(sent[0]!.hiddenText.split("\n")[0]).toBe(`Proceed with this implementation plan: ${plan.id}`);
    expect((await store.readPlan(PROJECT, plan.planPath))!.status).toBe("in_progress");
    expect(openChat).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(screen.queryByRole("button", { name: "Approve & build" })).toBeNull());
    expect(screen.getByText(/^Being built · Version 1 · updated/)).toBeTruthy();
  });

  it("offers no approval for a built plan, changes the status, and keeps the hint dismissed", async () => {
    await store.updatePlan(PROJECT, plan.planPath, { status: "implemented" });
    await show();
    expect(screen.queryByRole("button", { name: "Approve & build" })).toBeNull();
    fireEvent.change(screen.getByLabelText("Plan status"), { target: { value: "stale" } });
    await screen.findByText("Marked as “No longer needed”.");
    expect((await store.readPlan(PROJECT, plan.planPath))!.status).toBe("stale");

    fireEvent.click(screen.getByRole("button", { name: "Got it" }));
    cleanup();
    await show();
    expect(screen.queryByRole("button", { name: "Got it" })).toBeNull();
  });

  it("shows the store's failure when a comment cannot be saved", async () => {
    await show();
    const refuse = disk.refuse((message) => message.cmd === "write_text_file", "Failed to write: disk full");
    fireEvent.change(screen.getByLabelText("Comment"), { target: { value: "Keep it" } });
    fireEvent.click(screen.getByRole("button", { name: "Add comment" }));
    expect((await screen.findByRole("alert")).textContent).toMatch(/disk full/);
    refuse();
  });
});
