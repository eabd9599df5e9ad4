import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { PendingApproval } from "../../agent/approvals/approvalQueue";
import type { ChatSession, SessionMessage } from "../../sessions/types";
import type { CompactResult, VibeAgentApi } from "../types";
import { publishChat } from "./chatStore";
import { ChatList, SessionSwitcher } from "./ChatList";
import { ChatView, compactChat } from "./ChatView";
import { listenForOpenAgentSession, OPEN_AGENT_SESSION_EVENT } from "./windowChat";

afterEach(() => {
  cleanup();
  publishChat(null);
});

const now = new Date().toISOString();
const message = (
  id: string,
  role: SessionMessage["role"],
  content: string,
  metadata?: Record<string, unknown>,
): SessionMessage => ({
  id,
  role,
  content,
  timestamp: now,
  ...(metadata ? { metadata } : {}),
});
const session = (id: string, title: string): ChatSession => ({ id, title, updatedAt: now, messages: [] });

/** A controller double: every operation a spy, values as given. */
function fakeApi(values: Partial<VibeAgentApi> = {}): VibeAgentApi {
  const resolved = () => vi.fn(async () => undefined);
  return {
    messages: [],
    activityLog: [],
    sessions: [session("s1", "First")],
    currentSessionId: "s1",
    isRestoringSessions: false,
    selectedModel: undefined,
    pendingApprovals: [],
    isProcessing: false,
    statusMessage: "Ready",
    executeVibe: resolved(),
    stopProcessing: vi.fn(),
    retryInterruptedTurn: vi.fn(async () => true),
    continueUnfinishedTurn: vi.fn(async () => true),
    queueControls: {
      items: [],
      paused: false,
      steer: vi.fn(async () => true),
      queue: vi.fn(),
      remove: vi.fn(),
      sendNow: resolved(),
      resume: vi.fn(),
    },
    createNewSession: vi.fn(),
    switchSession: vi.fn(),
    clearCurrentSession: resolved(),
    compactContextNow: vi.fn(async (): Promise<CompactResult> => ({ status: "busy" })),
    deleteSession: resolved(),
    renameSession: vi.fn(),
    togglePinSession: vi.fn(),
    setSessionModel: resolved(),
    rollbackToMessage: vi.fn(async () => null),
    approveApproval: vi.fn(async () => true),
    rejectApproval: vi.fn(async () => true),
    yoloModeSuggestion: false,
    dismissYoloModeSuggestion: vi.fn(),
    switchToYoloMode: resolved(),
    projectMemoryFlow: null,
    approveProjectMemory: resolved(),
    rejectProjectMemory: resolved(),
    backgroundTasks: [],
    sessionBackgroundTasks: [],
    stopBackgroundTask: vi.fn(async () => ({ ok: true })),
    rerunBackgroundTask: vi.fn(async () => ({ ok: true })),
    resumeFromBackgroundTask: resolved(),
    runCollaborationTask: vi.fn(async () => ""),
    stopCollaborationTask: vi.fn(),
    steerCollaborationTask: vi.fn(() => false),
    takeCollaborationSteerNotes: vi.fn(() => []),
    setCollaborationBackgroundWakeup: vi.fn(),
    collaborationPendingApprovals: [],
    runToolForSimulator: vi.fn(async () => ""),
    getToolSchemasForSimulator: vi.fn(() => []),
    ...values,
  };
}

const approval = (fields: Partial<PendingApproval>): PendingApproval => ({
  id: "ap-1",
  sessionId: "s1",
  type: "command",
  status: "pending",
  ...fields,
});

describe("the conversation", () => {
  it("shows the user's text as written, the answer as Markdown with highlighted code, and tool activity by its label", () => {
    const api = fakeApi({
      messages: [
        message("u1", "user", "Make **greet** loud"),
        message("t1", "activity", "Calling write_file", {
          type: "tool-call",
          tool: "write_file",
          args: { path: "src/greet.js" },
          linesAdded: 3,
          linesDeleted: 1,
          result: "Wrote src/greet.js",
        }),
        message("s1", "activity", "also log it", { type: "user-steer", kind: "steer" }),
        message("a1", "assistant", "Done:\n\n```js\nconst loud = true;\n```"),
      ],
    });
    const { container } = render(<ChatView api={api} layout="vibe" />);
    expect(screen.getByText("Make **greet** loud")).toBeTruthy();
    expect(container.querySelector("pre code .token.keyword")?.textContent).toBe("const");
    const tool = container.querySelector<HTMLElement>('[data-tool="write_file"]')!;
    expect(within(tool).getByText("Preparing file changes")).toBeTruthy();
    expect(within(tool).getByText("src/greet.js")).toBeTruthy();
    expect(within(tool).getByLabelText("3 lines added, 1 lines removed")).toBeTruthy();
    expect(screen.getByText("Sent while working")).toBeTruthy();
  });

  it("shows the working status by its activity label and offers continuing a stopped turn", () => {
    const working = fakeApi({
      isProcessing: true,
      statusMessage: "> Using search_code: foo",
      messages: [message("u1", "user", "find foo")],
    });
    const { unmount } = render(<ChatView api={working} layout="dev" />);
    expect(screen.getByRole("status").textContent).toContain("Searching project code");
    unmount();
    const stopped = fakeApi({
      messages: [
        message("u1", "user", "find foo"),
        message("c1", "assistant", "You cancelled this operation. Continue when you’re ready.", {
          type: "cancelled-turn",
          retryableRequestError: true,
        }),
      ],
    });
    render(<ChatView api={stopped} layout="dev" />);
    expect(screen.getByText("This task stopped before it finished.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /^Continue/ }));
    expect(stopped.continueUnfinishedTurn).toHaveBeenCalled();
  });

  it("offers continuing a request left without an answer (the window went away mid-turn), not an answered one", () => {
    const left = fakeApi({ messages: [message("u1", "user", "add a file"), message("t1", "activity", "Reading")] });
    const { unmount } = render(<ChatView api={left} layout="dev" />);
    expect(screen.getByText("This task stopped before it finished.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: /^Retry/ })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /^Continue/ }));
    expect(left.continueUnfinishedTurn).toHaveBeenCalled();
    unmount();
    for (const api of [
      fakeApi({ messages: [message("u1", "user", "hi"), message("a1", "assistant", "Hello")] }),
      fakeApi({ isProcessing: true, messages: [message("u1", "user", "hi")] }),
    ]) {
      const { unmount: gone } = render(<ChatView api={api} layout="dev" />);
      expect(screen.queryByText("This task stopped before it finished.")).toBeNull();
      gone();
    }
  });
});

describe("a streamed answer", () => {
  const nextFrame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
  const shown = () => document.querySelector('[data-role="assistant"]')?.textContent ?? "";

  it("draws snapshots that come faster than the screen once per frame, the newest one", async () => {
    const question = message("u1", "user", "Explain");
    const snapshot = (text: string) =>
      fakeApi({ isProcessing: true, messages: [question, message("a1", "assistant", text)] });
    const { rerender } = render(<ChatView api={snapshot("One")} layout="vibe" />);
    await nextFrame();
    await nextFrame();
    // After a quiet frame the first change is drawn at once; the rest of the burst waits for the next frame.
    rerender(<ChatView api={snapshot("One two")} layout="vibe" />);
    expect(shown()).toBe("One two");
    rerender(<ChatView api={snapshot("One two three")} layout="vibe" />);
    rerender(<ChatView api={snapshot("One two three four")} layout="vibe" />);
    expect(shown()).toBe("One two");
    await nextFrame();
    expect(shown()).toBe("One two three four");
    expect(screen.getByText("Explain")).toBeTruthy();
  });
});

describe("approval cards", () => {
  it("approves and rejects a command at once", async () => {
    const api = fakeApi({
      pendingApprovals: [approval({ command: "npm test" })],
      isProcessing: true,
      statusMessage: "Awaiting approval",
    });
    render(<ChatView api={api} layout="vibe" />);
    const card = screen.getByRole("group", { name: "Allow command?" });
    expect(within(card).getByText("npm test")).toBeTruthy();
    await act(async () => fireEvent.click(within(card).getByRole("button", { name: "Run" })));
    expect(api.approveApproval).toHaveBeenCalledWith("ap-1");
    await act(async () => fireEvent.click(within(card).getByRole("button", { name: "Reject" })));
    expect(api.rejectApproval).toHaveBeenCalledWith("ap-1");
  });

  it("offers a room task's approvals beside the session's", async () => {
    const api = fakeApi({
      pendingApprovals: [approval({ command: "npm test" })],
      collaborationPendingApprovals: [approval({ id: "room-1", command: "make" })],
    });
    render(<ChatView api={api} layout="vibe" />);
    const cards = screen.getAllByRole("group", { name: "Allow command?" });
    expect(cards.map((card) => within(card).queryByText("make") !== null)).toEqual([false, true]);
    await act(async () => fireEvent.click(within(cards[1]!).getByRole("button", { name: "Run" })));
    expect(api.approveApproval).toHaveBeenCalledWith("room-1");
  });

  it("asks before throwing away a proposed file edit, with the rejecting choice focused", async () => {
    const api = fakeApi({
      pendingApprovals: [approval({ type: "file-change", path: "/p/src/greet.js", content: "new\n" })],
    });
    render(<ChatView api={api} layout="vibe" />);
    const card = screen.getByRole("group", { name: "Allow file edit?" });
    fireEvent.click(within(card).getByRole("button", { name: "Reject" }));
    const dialog = await screen.findByRole("dialog", { name: "Reject this file change?" });
    expect(within(dialog).getByText(/The proposed edit to “greet\.js” will be discarded/)).toBeTruthy();
    expect(document.activeElement?.textContent).toBe("Reject change");
    fireEvent.click(within(dialog).getByRole("button", { name: "Keep reviewing" }));
    expect(api.rejectApproval).not.toHaveBeenCalled();
    fireEvent.click(within(card).getByRole("button", { name: "Reject" }));
    await act(async () =>
      fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Reject change" })),
    );
    expect(api.rejectApproval).toHaveBeenCalledWith("ap-1");
  });
});

describe("chat operations", () => {
  it.each([
    ["busy", "Tovrane is still working. Compact the chat once this turn finishes."],
    ["nothing-to-compact", "This chat is still short, so there is nothing to compact yet."],
    ["no-chat", "Open a chat first, then compact it."],
  ] as const)("compacting answered %s says so", async (status, body) => {
    const seen: unknown[] = [];
    const listen = (event: Event) => seen.push((event as CustomEvent).detail);
    window.addEventListener("tovrane-app-notification", listen);
    await compactChat(fakeApi({ compactContextNow: async () => ({ status }) }));
    window.removeEventListener("tovrane-app-notification", listen);
    expect(seen).toEqual([{ kind: "info", title: "Compact chat", body }]);
  });

  it("deletes a chat only after confirmation, and renames in place", async () => {
    const api = fakeApi({ sessions: [session("s1", "First"), session("s2", "Second")] });
    render(<ChatList api={api} />);
    fireEvent.doubleClick(screen.getByRole("button", { name: "Second" }));
    const field = screen.getByRole("textbox", { name: "Chat title" });
    fireEvent.change(field, { target: { value: "Renamed" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(api.renameSession).toHaveBeenCalledWith("s2", "Renamed");
    fireEvent.pointerDown(screen.getByRole("button", { name: "Actions for First" }), { button: 0, ctrlKey: false });
    fireEvent.click(await screen.findByRole("menuitem", { name: /Delete/ }));
    const dialog = await screen.findByRole("dialog", { name: "Delete this chat?" });
    expect(api.deleteSession).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Delete" })));
    expect(api.deleteSession).toHaveBeenCalledWith("s1");
  });

  it.each([
    ["the vibe list", (api: VibeAgentApi) => <ChatList api={api} />, "Actions for First", /Clear chat/],
    ["the dev switcher", (api: VibeAgentApi) => <SessionSwitcher api={api} />, "Switch chat", /Clear this chat/],
  ])("clears the current chat from %s after confirmation, never while it works", async (_, view, trigger, item) => {
    const open = async () => {
      fireEvent.pointerDown(screen.getByRole("button", { name: trigger }), { button: 0, ctrlKey: false });
      return screen.findByRole("menuitem", { name: item });
    };
    const busy = fakeApi({ isProcessing: true });
    const shown = render(view(busy));
    expect((await open()).getAttribute("aria-disabled")).toBe("true");
    shown.unmount();

    const api = fakeApi({ sessions: [session("s1", "First"), session("s2", "Second")] });
    render(view(api));
    fireEvent.click(await open());
    const dialog = await screen.findByRole("dialog", { name: "Clear this chat?" });
    expect(api.clearCurrentSession).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Clear" })));
    expect(api.clearCurrentSession).toHaveBeenCalledTimes(1);
  });

  it("opens a named session on the window event, and ignores one that does not exist", () => {
    const api = fakeApi({ sessions: [session("s1", "First"), session("s2", "Second")] });
    publishChat(api);
    const stop = listenForOpenAgentSession();
    window.dispatchEvent(new CustomEvent(OPEN_AGENT_SESSION_EVENT, { detail: { sessionId: "gone" } }));
    window.dispatchEvent(new CustomEvent(OPEN_AGENT_SESSION_EVENT, { detail: { sessionId: "s2" } }));
    stop();
    expect(api.switchSession).toHaveBeenCalledTimes(1);
    expect(api.switchSession).toHaveBeenCalledWith("s2");
  });
});
