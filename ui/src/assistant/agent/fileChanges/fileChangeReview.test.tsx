import { cleanup, fireEvent, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createPendingChanges, pendingChanges, type PendingChanges } from "../../../editor/pendingChanges";
import { PendingReview } from "../../../editor/PendingReview";
import { analyseChange, answerReviewDiff } from "../../../base/editWorkers/lineDiff";
import {
  createFolder,
  pathExists,
  readTextFile,
  removePath,
  statPath,
  writeBinaryFile,
  writeTextFile,
} from "../../../invoke/services";
import { DiskShell } from "../../../testing/diskShell.mjs";
import { RollbackLedger, shellLedgerDoors } from "../../ledger/rollbackLedger";
import type { ChatSession, SessionMessage } from "../../sessions/types";
import { applyAgentDelete, applyAgentFileChange, NO_FILE_CHANGE_HANDLER } from "./agentSeam";
import {
  changedOutsideProposal,
  createFileChangeReview,
  directoryTarget,
  fileChangedSinceProposal,
  NO_PROJECT_OPEN,
  proposalBaseHash,
  REVIEW_GONE,
  rollbackSkipped,
  unreadableTarget,
  unsavedEditorChanges,
  type FileChangeDoors,
  type FileChangeReview,
} from "./fileChangeReview";
import { rollbackToMessage, STEERING_PREFIX } from "./rollback";
import { provideChangeLedger, pruneOnceLent, useAgentOrchestration } from "./useAgentOrchestration";

vi.mock("../../../editor/monacoHost", () => ({ monaco: null }));
// The review's blocks without a worker thread.
vi.mock("../../../base/editWorkers", async (original) => ({
  ...(await original<typeof import("../../../base/editWorkers")>()),
  editWorkers: {
    reviewDiff: async (before: string, after: string) => answerReviewDiff({ original: before, modified: after }),
  },
}));

let disk: DiskShell;
let project: string | null;
let pending: PendingChanges;
let review: FileChangeReview;
let alerts: string[];
let events: [string, string][];
let refused: Set<string>;
let editor: { dirty: Set<string>; shown: Map<string, string>; closed: string[] };
let focusedFolder: string | null;
let setAside: { path: string; text: string; summary: string }[];
let marked: string[];

const file = (name: string) => `${project}/${name}`;

function makeReview(store: PendingChanges) {
  const doors: FileChangeDoors = {
    isFolder: (path) =>
      statPath(path).then(
        (status) => status.isDirectory,
        () => false,
      ),
    exists: pathExists,
    readText: readTextFile,
    writeText: async (path, text) => void (await writeTextFile(path, text)),
    createFolder: async (path) => void (await createFolder(path)),
    removeFile: async (path) => void (await removePath(path)),
    // What an undo would bring back, by path.
    replaceUndoably: async (path, replacement, summary) => {
      setAside.push({ path, text: await readTextFile(path), summary });
      if (replacement === null) await removePath(path);
      else await writeTextFile(path, replacement);
    },
    checkAgentPath: async (path) => {
      if (refused.has(path)) throw new Error(`Path is outside the workspace: ${path}`);
    },
    analyse: async (original, modified) => analyseChange(original, modified),
    emitFileChanged: (path, kind) => void events.push([path, kind]),
  };
  const ledger = new RollbackLedger({
    ...shellLedgerDoors,
    checkProjectPath: async (path) => path,
    announce: () => undefined,
  });
  return createFileChangeReview(
    store,
    doors,
    {
      projectPath: () => project,
      explorerFolder: () => focusedFolder,
      refreshFileTree: () => undefined,
      alert: (message) => void alerts.push(message),
      editor: {
        isDirty: (path) => editor.dirty.has(path),
        showDiskText: (path, text) => void editor.shown.set(path, text),
        closeFile: (path) => void editor.closed.push(path),
      },
      markChatActions: (path, status, sessionId) => void marked.push(`${status} ${path} ${sessionId ?? "-"}`),
    },
    ledger,
  );
}

beforeEach(async () => {
  // The handlers log every refusal; the tests check what they raise.
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  disk = new DiskShell();
  project = `${disk.root}/project`;
  await createFolder(`${project}/src`);
  pending = createPendingChanges();
  alerts = [];
  events = [];
  refused = new Set();
  editor = { dirty: new Set(), shown: new Map(), closed: [] };
  focusedFolder = null;
  setAside = [];
  marked = [];
  review = makeReview(pending);
});
afterEach(() => disk.dispose());

describe("agent writes", () => {
  it("keeps the file's line endings, adds up edits into one review and records each in the ledger", async () => {
    await writeTextFile(file("src/a.txt"), "one\r\ntwo\r\n");
    await review.handleCreateFile(file("src/a.txt"), "one\nTWO\n", { sessionId: "chat-1" });
    await review.handleCreateFile("src/a.txt", "one\nTWO\nthree\n", { sessionId: "chat-1" });
    await review.handleCreateFile(file("new.txt"), "kept\r\nas\ngiven", { sessionId: "chat-1" });

    expect(await readTextFile(file("src/a.txt"))).toBe("one\r\nTWO\r\nthree\r\n");
    expect(await readTextFile(file("new.txt"))).toBe("kept\r\nas\ngiven");
    expect(pending.get(file("src/a.txt"))).toMatchObject({
      original: "one\r\ntwo\r\n",
      modified: "one\r\nTWO\r\nthree\r\n",
      originalExists: true,
      sessionId: "chat-1",
      linesAdded: 2,
      linesDeleted: 1,
    });
    expect(pending.get(file("new.txt"))).toMatchObject({ original: "", originalExists: false });
    expect(editor.shown.get(file("src/a.txt"))).toBe("one\r\nTWO\r\nthree\r\n");
    expect(events).toEqual([
      [file("src/a.txt"), "modify"],
      [file("src/a.txt"), "modify"],
      [file("new.txt"), "create"],
    ]);
    const ledger = new RollbackLedger({
      ...shellLedgerDoors,
      checkProjectPath: async (path) => path,
      announce: () => undefined,
    });
    const net = await ledger.netChanges(project!, "chat-1", 0);
    expect(net.map((change) => [change.path, change.before, change.after])).toEqual([
      [file("src/a.txt"), "one\r\ntwo\r\n", "one\r\nTWO\r\nthree\r\n"],
      [file("new.txt"), null, "kept\r\nas\ngiven"],
    ]);
  });

  it("puts a relative path of the create-file dialog in the focused folder", async () => {
    focusedFolder = file("src");
    await review.handleCreateFile("b.txt", "b");
    expect(await readTextFile(file("src/b.txt"))).toBe("b");
    await review.applyDelete("src/b.txt");
    expect(await pathExists(file("src/b.txt"))).toBe(false);
  });

  it("refuses and writes nothing: folder, unsaved buffer, unreadable file, guard refusal, stale proposal", async () => {
    await writeTextFile(file("dirty.txt"), "mine");
    editor.dirty.add(file("dirty.txt"));
    await writeBinaryFile(file("binary.dat"), [0xff, 0xfe, 0x00, 0x41]);
    refused.add(file("deep/secret.txt"));
    await writeTextFile(file("stale.txt"), "as proposed");
    const baseHash = proposalBaseHash("as proposed");
    await writeTextFile(file("stale.txt"), "the user's edit");

    const cases: [string, string, string | undefined, string][] = [
      ["src", "x", undefined, directoryTarget(file("src"))],
      ["dirty.txt", "agent", undefined, unsavedEditorChanges(file("dirty.txt"))],
      ["binary.dat", "text", undefined, unreadableTarget(file("binary.dat"))],
      ["deep/secret.txt", "x", undefined, `Path is outside the workspace: ${file("deep/secret.txt")}`],
      ["stale.txt", "agent", baseHash, fileChangedSinceProposal(file("stale.txt"))],
      ["fresh.txt", "agent", proposalBaseHash("was there"), fileChangedSinceProposal(file("fresh.txt"))],
    ];
    for (const [name, content, hash, message] of cases) {
      await expect(
        review.handleCreateFile(file(name), content, { agent: true, baseHash: hash, sessionId: "s" }),
      ).rejects.toThrow(message);
    }
    expect(await readTextFile(file("dirty.txt"))).toBe("mine");
    expect(await readTextFile(file("stale.txt"))).toBe("the user's edit");
    expect(await pathExists(file("deep"))).toBe(false);
    expect(await pathExists(file("fresh.txt"))).toBe(false);
    await expect(review.applyDelete(file("binary.dat"), { agent: true })).rejects.toThrow(
      unreadableTarget(file("binary.dat")),
    );
    expect(await pathExists(file("binary.dat"))).toBe(true);
    expect(pending.paths()).toEqual([]);
    expect(events).toEqual([]);

    // The same proposal against an unchanged file goes through.
    await review.handleCreateFile(file("stale.txt"), "agent", {
      agent: true,
      baseHash: proposalBaseHash("the user's edit"),
    });
    expect(await readTextFile(file("stale.txt"))).toBe("agent");
  });

  it("fails every change with no project open", async () => {
    project = null;
    await expect(review.handleCreateFile("/tmp/x.txt", "x")).rejects.toThrow(NO_PROJECT_OPEN);
    await expect(review.applyDelete("/tmp/x.txt")).rejects.toThrow(NO_PROJECT_OPEN);
  });
});

describe("review decisions", () => {
  it("refreshes the review when the file changed outside it, then accepts; line endings alone pass", async () => {
    await writeTextFile(file("a.txt"), "base\n");
    await review.handleCreateFile(file("a.txt"), "agent\n");
    await writeTextFile(file("a.txt"), "someone else\n");
    await review.handleAcceptDiff(file("a.txt"), pending.get(file("a.txt")));
    expect(alerts).toEqual([changedOutsideProposal(file("a.txt"))]);
    expect(pending.get(file("a.txt"))).toMatchObject({ original: "base\n", modified: "someone else\n" });

    await review.handleAcceptDiff(file("a.txt"), pending.get(file("a.txt")));
    expect(pending.get(file("a.txt"))).toBeUndefined();
    expect(await readTextFile(file("a.txt"))).toBe("someone else\n");

    await review.handleCreateFile(file("b.txt"), "one\ntwo\n");
    await writeTextFile(file("b.txt"), "one\r\ntwo\r\n");
    await review.handleAcceptDiff(file("b.txt"));
    expect(alerts).toHaveLength(1);
    expect(await readTextFile(file("b.txt"))).toBe("one\ntwo\n");
  });

  it("refuses a decision on a review that another edit replaced", async () => {
    await review.handleCreateFile(file("a.txt"), "first");
    const shown = pending.get(file("a.txt"))!;
    await review.handleCreateFile(file("a.txt"), "second");
    await review.handleRejectDiff(file("a.txt"), shown);
    expect(alerts).toEqual([
      "This review has been updated by another edit. Review the latest change before rejecting it.",
    ]);
    expect(await readTextFile(file("a.txt"))).toBe("second");
  });

  it("rejecting puts the old text back, and deletes a file the agent created", async () => {
    await writeTextFile(file("kept.txt"), "old");
    await review.handleCreateFile(file("kept.txt"), "new");
    await review.handleCreateFile(file("made.txt"), "made");
    await review.handleRejectDiff(file("kept.txt"));
    await review.handleRejectDiff("made.txt");
    expect(await readTextFile(file("kept.txt"))).toBe("old");
    expect(await pathExists(file("made.txt"))).toBe(false);
    expect(editor.closed).toEqual([file("made.txt")]);
    expect(pending.paths()).toEqual([]);
    // Both can be undone, each to the agent's text.
    expect(setAside).toEqual([
      { path: file("kept.txt"), text: "new", summary: "Rejected the changes to kept.txt" },
      { path: file("made.txt"), text: "made", summary: "Rejected the new file made.txt" },
    ]);
  });

  it("a reject after the user edited the agent's file keeps those edits for the undo", async () => {
    await review.handleCreateFile(file("made.txt"), "made\n");
    await writeTextFile(file("made.txt"), "made\nand mine\n");
    // The first decision refreshes the review with the file as it is now; the next one rejects that.
    await review.handleRejectDiff(file("made.txt"));
    expect(alerts).toEqual([changedOutsideProposal(file("made.txt"))]);
    await review.handleRejectDiff(file("made.txt"));
    expect(await pathExists(file("made.txt"))).toBe(false);
    expect(setAside).toEqual([
      { path: file("made.txt"), text: "made\nand mine\n", summary: "Rejected the new file made.txt" },
    ]);
  });

  it("marks the chat's actions on the file with each decision, and none for a refused one", async () => {
    await review.handleCreateFile(file("a.txt"), "a", { sessionId: "s" });
    await review.handleCreateFile(file("b.txt"), "b1\nb2\n", { sessionId: "s" });
    await review.handleCreateFile(file("c.txt"), "c");
    const shown = pending.get(file("a.txt"))!;
    await review.handleCreateFile(file("a.txt"), "a again", { sessionId: "s" });
    await review.handleAcceptDiff(file("a.txt"), shown);
    expect(marked).toEqual([]);
    await review.handleAcceptDiff(file("a.txt"));
    await review.handleAcceptPartialDiff(file("b.txt"), "b1\n");
    await review.handleRejectDiff(file("c.txt"));
    expect(marked).toEqual([
      `completed ${file("a.txt")} s`,
      `completed ${file("b.txt")} s`,
      `rejected ${file("c.txt")} -`,
    ]);
  });

  it("writes a partly accepted review and records the user's version", async () => {
    await writeTextFile(file("a.txt"), "1\n2\n");
    await review.handleCreateFile(file("a.txt"), "1x\n2x\n", { sessionId: "s" });
    await review.handleAcceptPartialDiff(file("a.txt"), "1x\n2\n");
    expect(await readTextFile(file("a.txt"))).toBe("1x\n2\n");
    const ledger = new RollbackLedger({
      ...shellLedgerDoors,
      checkProjectPath: async (path) => path,
      announce: () => undefined,
    });
    expect(await ledger.netChanges(project!, "s", 0)).toMatchObject([{ before: "1\n2\n", after: "1x\n2\n" }]);
  });

  it("a rejected review of two agent edits leaves the ledger able to roll the session back cleanly", async () => {
    await writeTextFile(file("a.txt"), "zero\n");
    await review.handleCreateFile(file("a.txt"), "one\n", { sessionId: "s" });
    await review.handleCreateFile(file("a.txt"), "two\n", { sessionId: "s" });
    await review.handleCreateFile(file("made.txt"), "made\n", { sessionId: "s" });
    await review.handleRejectDiff(file("a.txt"));
    await review.handleRejectDiff(file("made.txt"));
    expect(await readTextFile(file("a.txt"))).toBe("zero\n");

    const outcome = await review.revertSessionSince("s", 0);
    expect(outcome.skipped).toEqual([]);
    expect(alerts).toEqual([]);
    expect(await readTextFile(file("a.txt"))).toBe("zero\n");
    expect(await pathExists(file("made.txt"))).toBe(false);
  });

  it("writes merged text only over the text the review was made against", async () => {
    await writeTextFile(file("a.txt"), "1\n2\n");
    await review.handleCreateFile(file("a.txt"), "1x\n2x\n");
    const shown = pending.get(file("a.txt"))!;
    await writeTextFile(file("a.txt"), "mine\n");
    await review.handleAcceptPartialDiff(file("a.txt"), "1x\n2\n", shown);
    expect(await readTextFile(file("a.txt"))).toBe("mine\n");
    expect(alerts).toEqual([changedOutsideProposal(file("a.txt"))]);

    // A review that is gone writes nothing either.
    await review.handleRejectDiff(file("a.txt"));
    await writeTextFile(file("a.txt"), "later\n");
    await review.handleAcceptPartialDiff(file("a.txt"), "1x\n2\n", shown);
    expect(await readTextFile(file("a.txt"))).toBe("later\n");
    expect(alerts[alerts.length - 1]).toBe(REVIEW_GONE);
  });

  // Each way a decision rewrites or removes a file the user let the agent write.
  const TWO_BLOCKS_BEFORE = Array.from({ length: 12 }, (_, index) => `line ${index + 1}`).join("\n") + "\n";
  const TWO_BLOCKS_AFTER = TWO_BLOCKS_BEFORE.replace("line 2\n", "TWO\n").replace("line 11\n", "ELEVEN\n");
  it.each([
    {
      how: "Reject all on a changed file",
      before: "before\n",
      after: "after\nmore\n",
      clicks: ["Reject all"],
      title: "Reject all changes to page.txt?",
      confirm: "Reject all",
      result: "before\n",
      summary: "Rejected the changes to page.txt",
    },
    {
      how: "Reject block on the only block of a new file",
      before: null,
      after: "made\n",
      clicks: ["Reject block"],
      title: "Reject the new file page.txt?",
      confirm: "Reject all",
      result: null,
      summary: "Rejected the new file page.txt",
    },
    {
      how: "a mix of accepted and rejected blocks",
      before: TWO_BLOCKS_BEFORE,
      after: TWO_BLOCKS_AFTER,
      clicks: ["Accept block", "Reject block"],
      title: "Reject part of the changes to page.txt?",
      confirm: "Apply decisions",
      result: TWO_BLOCKS_BEFORE.replace("line 2\n", "TWO\n"),
      summary: "Rejected part of the changes to page.txt",
    },
  ])("$how asks first, Cancel keeps the file, and the change can be undone", async (example) => {
    const shared = makeReview(pendingChanges);
    pendingChanges.provideActions({
      accept: (path, shown) => shared.handleAcceptDiff(path, shown),
      reject: (path, shown) => shared.handleRejectDiff(path, shown),
      acceptPartial: (path, text, shown) => shared.handleAcceptPartialDiff(path, text, shown),
    });
    const page = file("page.txt");
    const bar = () => within(screen.getByRole("region", { name: "Review of page.txt" }));
    const decide = async (clicks: string[]) => {
      for (const name of clicks) fireEvent.click(await bar().findByRole("button", { name }));
      return screen.findByRole("dialog");
    };
    try {
      if (example.before !== null) await writeTextFile(page, example.before);
      await shared.handleCreateFile(page, example.after);
      render(<PendingReview path={page} diff={pendingChanges.get(page)!} />);

      fireEvent.click(within(await decide(example.clicks)).getByRole("button", { name: "Cancel" }));
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
      expect(pendingChanges.get(page)).toBeDefined();
      expect(await readTextFile(page)).toBe(example.after);
      expect(setAside).toEqual([]);
      // The last block's decision was given back; the earlier ones stand, so only it is made again.
      const question = await decide(example.clicks.slice(-1));
      within(question).getByText(example.title);
      within(question).getByText(/undo/i);
      fireEvent.click(within(question).getByRole("button", { name: example.confirm }));
      await waitFor(() => expect(pendingChanges.get(page)).toBeUndefined());
      if (example.result === null) expect(await pathExists(page)).toBe(false);
      else expect(await readTextFile(page)).toBe(example.result);
      expect(setAside).toEqual([{ path: page, text: example.after, summary: example.summary }]);
      expect(alerts).toEqual([]);
    } finally {
      cleanup();
      pendingChanges.provideActions(null);
      pendingChanges.clear();
    }
  });
});

describe("the review bar", () => {
  it("takes Accept all and Reject all once the owner of the changes lends its actions", async () => {
    const shared = makeReview(pendingChanges);
    const page = file("late.txt");
    try {
      await shared.handleCreateFile(page, "new text\n");
      render(<PendingReview path={page} diff={pendingChanges.get(page)!} />);
      const bar = within(screen.getByRole("region", { name: "Review of late.txt" }));
      await bar.findByText("1 pending");
      expect(bar.getByRole("button", { name: "Accept all" }).hasAttribute("disabled")).toBe(true);
      pendingChanges.provideActions({
        accept: (path, shown) => shared.handleAcceptDiff(path, shown),
        reject: (path, shown) => shared.handleRejectDiff(path, shown),
        acceptPartial: (path, text, shown) => shared.handleAcceptPartialDiff(path, text, shown),
      });
      for (const name of ["Accept all", "Reject all"])
        await waitFor(() => expect(bar.getByRole("button", { name }).hasAttribute("disabled")).toBe(false));
    } finally {
      cleanup();
      pendingChanges.provideActions(null);
      pendingChanges.clear();
    }
  });
  it("settles a review whose last block was decided before the owner lent its actions", async () => {
    const shared = makeReview(pendingChanges);
    const page = file("early.txt");
    try {
      await writeTextFile(page, "old text\n");
      await shared.handleCreateFile(page, "new text\n");
      render(<PendingReview path={page} diff={pendingChanges.get(page)!} />);
      const bar = within(screen.getByRole("region", { name: "Review of early.txt" }));
      fireEvent.click(await bar.findByRole("button", { name: "Accept block" }));
      await bar.findByText("All reviewed");
      // The outcome goes out on the next frame; decided while nobody could settle it, it waits for the owner.
      await new Promise((resolve) => requestAnimationFrame(resolve));
      expect(pendingChanges.get(page)).toBeDefined();
      pendingChanges.provideActions({
        accept: (path, shown) => shared.handleAcceptDiff(path, shown),
        reject: (path, shown) => shared.handleRejectDiff(path, shown),
        acceptPartial: (path, text, shown) => shared.handleAcceptPartialDiff(path, text, shown),
      });
      await waitFor(() => expect(pendingChanges.get(page)).toBeUndefined());
      expect(await readTextFile(page)).toBe("new text\n");
      expect(alerts).toEqual([]);
    } finally {
      cleanup();
      pendingChanges.provideActions(null);
      pendingChanges.clear();
    }
  });
});

describe("the window's handlers", () => {
  it("answer agents once mounted, and fail with no project open", async () => {
    await expect(applyAgentFileChange("/x.txt", "x")).rejects.toThrow(NO_FILE_CHANGE_HANDLER);
    const mounted = renderHook(() => useAgentOrchestration());
    await expect(applyAgentFileChange("/x.txt", "x", { sessionId: "s" })).rejects.toThrow(NO_PROJECT_OPEN);
    await expect(applyAgentDelete("/x.txt")).rejects.toThrow(NO_PROJECT_OPEN);
    mounted.unmount();
    await expect(applyAgentDelete("/x.txt")).rejects.toThrow("No delete handler is connected.");
  });

  it("prune the project the window started with once a ledger is lent, and only once", () => {
    const pruned: string[] = [];
    const ledger = (name: string) => ({ prune: async (path: string) => void pruned.push(`${name}:${path}`) });
    let open: string | null = "/start";
    const stop = pruneOnceLent(() => open);
    expect(pruned).toEqual([]);
    const first = provideChangeLedger(ledger("first") as unknown as RollbackLedger);
    open = "/later";
    const second = provideChangeLedger(ledger("second") as unknown as RollbackLedger);
    expect(pruned).toEqual(["first:/start"]);
    stop();
    // Lent already: pruned at once.
    pruneOnceLent(() => "/now")();
    expect(pruned).toEqual(["first:/start", "second:/now"]);
    second();
    first();
  });
});

describe("rolling a chat back", () => {
  it("restores the agent's files since the message, skips one the user edited, and cuts the chat there", async () => {
    const at = (offset: number) => new Date(Date.now() + offset).toISOString();
    const message = (
      id: string,
      role: SessionMessage["role"],
      content: string,
      offset: number,
      metadata?: Record<string, unknown>,
    ) => ({
      id,
      role,
      content,
      timestamp: at(offset),
      ...(metadata ? { metadata } : {}),
    });
    let session: ChatSession = {
      id: "chat-9",
      title: "t",
      updatedAt: at(0),
      messages: [
        message("m1", "user", "first task", -5000),
        message("m2", "assistant", "done", -4000),
        message("m3", "activity", "also check the tests", -3500, { type: "user-steer" }),
        message("m4", "activity", "Reading file", -3400),
        message("m5", "user", "now edit", -1000, {
          attachedFilePaths: ["src/a.txt"],
          attachedImages: [{ attachmentId: "img1", name: "shot.png" }],
        }),
      ],
    };
    await writeTextFile(file("a.txt"), "a0");
    await review.handleCreateFile(file("a.txt"), "a1", { sessionId: "chat-9" });
    await review.handleCreateFile(file("b.txt"), "b1", { sessionId: "chat-9" });
    await writeTextFile(file("b.txt"), "the user's b");

    const result = await rollbackToMessage(
      {
        project: project!,
        sessions: { current: () => session, update: (_id, change) => void (session = change(session)) },
        revertSessionSince: (sessionId, since) => review.revertSessionSince(sessionId, since),
        readImage: async () => "data:image/png;base64,AAAA",
      },
      "m5",
    );

    expect(await readTextFile(file("a.txt"))).toBe("a0");
    expect(await readTextFile(file("b.txt"))).toBe("the user's b");
    expect(result).toMatchObject({
      reverted: [file("a.txt")],
      skipped: [{ path: file("b.txt"), reason: "File changed after the agent edit." }],
      refill: {
        text: "now edit",
        attachedFilePaths: ["src/a.txt"],
        attachedImages: [{ attachmentId: "img1", name: "shot.png", dataUrl: "data:image/png;base64,AAAA" }],
      },
    });
    expect(alerts).toEqual([rollbackSkipped(1)]);
    expect(pending.get(file("a.txt"))).toBeUndefined();
    expect(session.messages.map((entry) => entry.id)).toEqual(["m1", "m2", "m3", "m4"]);
    expect(session.engineMemory).toEqual([
      { role: "user", content: "first task" },
      { role: "assistant", content: "done" },
      { role: "user", content: `${STEERING_PREFIX}\nalso check the tests` },
    ]);
  });
});
