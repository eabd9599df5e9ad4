import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NOTIFICATION_EVENT } from "../../../frame/notifications";
import type { SessionMessage } from "../../sessions/types";
import type { ChatBundle, QueuedMessage, VibeAgentApi } from "../types";
import { ChatComposer, type ComposerApi, QUEUE_TITLE } from "./ChatComposer";
import { createComposerDraft } from "./composerDraft";
import { InterruptedTurnBar, NOTE_PLACEHOLDER } from "./InterruptedTurnBar";
import { QueuePanel } from "./QueuePanel";
import { captionOf, interruptedTurnOf } from "./queueDisplay";

const MiB = 1024 * 1024;

function fakeApi(overrides: Partial<VibeAgentApi> = {}, queue: Partial<VibeAgentApi["queueControls"]> = {}) {
  return {
    executeVibe: vi.fn(async (_text: string, _bundle?: ChatBundle) => undefined),
    stopProcessing: vi.fn(),
    isProcessing: false,
    selectedModel: undefined,
    setSessionModel: vi.fn(async () => undefined),
    continueUnfinishedTurn: vi.fn(async (_note?: string) => true),
    retryInterruptedTurn: vi.fn(async (_id: string, _note?: string) => true),
    ...overrides,
    queueControls: {
      items: [] as QueuedMessage[],
      paused: false,
      steer: vi.fn(async (_text: string, _bundle?: ChatBundle) => true),
      queue: vi.fn(),
      remove: vi.fn(),
      sendNow: vi.fn(async () => undefined),
      resume: vi.fn(),
      ...queue,
    },
  };
}

function captureNotices() {
  const notices: { kind?: string; title: string; body?: string }[] = [];
  const listener = (event: Event) => notices.push((event as CustomEvent).detail);
  window.addEventListener(NOTIFICATION_EVENT, listener);
  return { notices, stop: () => window.removeEventListener(NOTIFICATION_EVENT, listener) };
}

const bytes = (name: string, size: number, type = "") => new File([new Uint8Array(size)], name, { type });

afterEach(cleanup);

describe("composer keys", () => {
  let draft = createComposerDraft();
  beforeEach(() => {
    draft = createComposerDraft();
  });

  const type = (text: string) =>
    fireEvent.change(screen.getByRole("textbox", { name: "Message" }), { target: { value: text } });
  const press = (init: Partial<KeyboardEventInit> & { isComposing?: boolean } = {}) =>
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Message" }), { key: "Enter", ...init });

  it("sends on Enter while idle, keeps Shift+Enter and composition Enter in the text", () => {
    const api = fakeApi();
    render(<ChatComposer api={api as ComposerApi} draft={draft} />);
    type("  fix the build  ");
    press({ shiftKey: true });
    press({ isComposing: true });
    expect(api.executeVibe).not.toHaveBeenCalled();
    press();
    expect(api.executeVibe).toHaveBeenCalledWith("fix the build", undefined);
    expect(draft.getState().text).toBe("");
    press();
    expect(api.executeVibe).toHaveBeenCalledTimes(1);
  });

  it("steers on Enter and queues on Ctrl/Cmd+Enter or the Queue button while the agent works", async () => {
    const api = fakeApi({ isProcessing: true });
    render(<ChatComposer api={api as ComposerApi} draft={draft} />);
    type("also update the docs");
    press();
    await waitFor(() => expect(api.queueControls.steer).toHaveBeenCalledWith("also update the docs", undefined));
    expect(api.queueControls.queue).not.toHaveBeenCalled();
    type("then run the tests");
    press({ ctrlKey: true });
    type("and lint");
    press({ metaKey: true });
    type("last one");
    fireEvent.click(screen.getByTitle(QUEUE_TITLE));
    expect(vi.mocked(api.queueControls.queue).mock.calls.map((call) => call[0])).toEqual([
      "then run the tests",
      "and lint",
      "last one",
    ]);
    expect(api.executeVibe).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    expect(api.stopProcessing).toHaveBeenCalledTimes(1);
  });

  it("queues a message the agent refuses to take as steering, and one whose steering fails", async () => {
    const api = fakeApi(
      { isProcessing: true },
      { steer: vi.fn().mockResolvedValueOnce(false).mockRejectedValueOnce(new Error("store full")) },
    );
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    render(<ChatComposer api={api as ComposerApi} draft={draft} />);
    type("refused");
    press();
    await waitFor(() => expect(api.queueControls.queue).toHaveBeenCalledWith("refused", undefined));
    type("failed");
    press();
    await waitFor(() => expect(api.queueControls.queue).toHaveBeenCalledWith("failed", undefined));
  });

  it("sends attachments as the bundle's parts, even without text", async () => {
    const api = fakeApi();
    render(<ChatComposer api={api as ComposerApi} draft={draft} />);
    await act(() =>
      draft.addFiles([
        bytes("notes.md", 12, "text/markdown"),
        bytes("shot.png", 40, "image/png"),
        bytes("spec.pdf", 30, ""),
      ]),
    );
    draft.addContext({ type: "file-reference", path: "/p/src/main.ts" });
    expect(await screen.findByRole("button", { name: "Remove notes.md" })).toBeTruthy();
    expect(screen.getByText("40 B")).toBeTruthy();
    press();
    const [text, bundle] = vi.mocked(api.executeVibe).mock.calls[0]!;
    expect(text).toBe("");
    const parts = bundle!.parts!;
    expect(parts.map((part) => part.type)).toEqual(["image", "document", "document", "file-reference"]);
    expect(parts[0]).toMatchObject({ name: "shot.png", mimeType: "image/png", size: 40 });
    expect((parts[0] as { dataUrl: string }).dataUrl.startsWith("data:image/png;base64,")).toBe(true);
    expect(parts[1]).toMatchObject({ name: "notes.md", mimeType: "text/markdown", content: "\0".repeat(12) });
    expect(parts[2]).toMatchObject({ name: "spec.pdf", mimeType: "application/pdf", content: "" });
    expect((parts[2] as { dataUrl: string }).dataUrl.startsWith("data:application/pdf;base64,")).toBe(true);
    expect(draft.getState().images).toEqual([]);
  });
});

describe("adding and dropping", () => {
  it("adds one of three images to five, and says why", async () => {
    const draft = createComposerDraft();
    const capture = captureNotices();
    await draft.addFiles([1, 2, 3, 4, 5].map((index) => bytes(`${index}.png`, 10, "image/png")));
    await draft.addFiles([
      bytes("a.png", 10, "image/png"),
      bytes("b.gif", 10, "image/gif"),
      bytes("c.jpg", 10, "image/jpeg"),
    ]);
    capture.stop();
    expect(draft.getState().images.map((image) => image.name)).toEqual([
      "1.png",
      "2.png",
      "3.png",
      "4.png",
      "5.png",
      "a.png",
    ]);
    expect(capture.notices).toEqual([
      { kind: "error", title: "Image attachment", body: "Use up to 6 PNG, JPEG, GIF, or WebP images." },
    ]);
  });

  it("checks overlapping adds against each other's images", async () => {
    const draft = createComposerDraft();
    const capture = captureNotices();
    await Promise.all([
      draft.addFiles([1, 2, 3, 4].map((index) => bytes(`${index}.png`, 10, "image/png"))),
      draft.addFiles([5, 6, 7, 8].map((index) => bytes(`${index}.png`, 10, "image/png"))),
    ]);
    capture.stop();
    expect(draft.getState().images).toHaveLength(6);
  });

  it("takes the first 12 dropped files and counts an oversized text file as not attached", async () => {
    const draft = createComposerDraft();
    const capture = captureNotices();
    const dropped = [
      bytes("big.txt", 2 * MiB, "text/plain"),
      ...Array.from({ length: 14 }, (_, index) => bytes(`f${index}.ts`, 5)),
    ];
    await draft.addDropped(dropped);
    capture.stop();
    // 12 taken, one of them failed; the file rules then keep six of the eleven.
    expect(draft.getState().files.map((file) => file.name)).toEqual([
      "f0.ts",
      "f1.ts",
      "f2.ts",
      "f3.ts",
      "f4.ts",
      "f5.ts",
    ]);
    expect(draft.getState().files[0]!.type).toBe("application/typescript");
    expect(capture.notices).toEqual([
      {
        kind: "error",
        title: "File attachment",
        body: "One dropped item could not be attached. Check its type, size, and access.",
      },
      { kind: "error", title: "File attachment", body: "Attach up to 6 text, source, or PDF files at a time." },
    ]);
  });

  it("attaches a dropped image by its extension's type and counts an unreadable item", async () => {
    const draft = createComposerDraft();
    const capture = captureNotices();
    const unreadable = bytes("folder", 0);
    const readBytes = FileReader.prototype.readAsArrayBuffer;
    vi.spyOn(FileReader.prototype, "readAsArrayBuffer").mockImplementation(function (this: FileReader, blob: Blob) {
      if (blob !== unreadable) return readBytes.call(this, blob);
      setTimeout(() => this.onerror?.(new ProgressEvent("error") as ProgressEvent<FileReader>));
    });
    await draft.addDropped([bytes("photo.PNG", 64), unreadable, bytes("big.png", 9 * MiB)]);
    capture.stop();
    expect(draft.getState().images.map((image) => [image.name, image.type])).toEqual([["photo.PNG", "image/png"]]);
    expect(capture.notices.map((notice) => notice.body)).toEqual([
      "2 dropped items could not be attached. Check their type, size, and access.",
    ]);
  });
});

describe("files dropped from another program onto the desktop window", () => {
  it("go through the outside-read check and the drop limits, and images keep their paths", async () => {
    const sizes: Record<string, number> = { "/shots/photo.png": 64, "/notes/todo.md": 12, "/notes/huge.log": 2 * MiB };
    const checked: string[] = [];
    const draft = createComposerDraft({
      check: async (path) => {
        checked.push(path);
        if (path === "/home/me/.ssh/id_rsa") throw new Error("Access to credential files is not allowed.");
        return { size: sizes[path] ?? 0 };
      },
      readBytes: async (path) => new TextEncoder().encode(path === "/notes/todo.md" ? "- ship it" : "png"),
    });
    const capture = captureNotices();
    await draft.addDroppedPaths(["/shots/photo.png", "/home/me/.ssh/id_rsa", "/notes/todo.md", "/notes/huge.log"]);
    capture.stop();
    expect(checked).toEqual(["/shots/photo.png", "/home/me/.ssh/id_rsa", "/notes/todo.md", "/notes/huge.log"]);
    expect(draft.getState().images.map((image) => [image.name, image.type, image.path])).toEqual([
      ["photo.png", "image/png", "/shots/photo.png"],
    ]);
    expect(draft.getState().files.map((file) => [file.name, file.type, file.content])).toEqual([
      ["todo.md", "text/markdown", "- ship it"],
    ]);
    expect(capture.notices.map((notice) => notice.body)).toEqual([
      "2 dropped items could not be attached. Check their type, size, and access.",
    ]);
  });
});

describe("queue display", () => {
  const item = (id: string, text: string, parts: ChatBundle["parts"] = []): QueuedMessage => ({
    id,
    text,
    displayText: text,
    contextBundle: { parts },
  });
  const image = (name: string) => ({
    type: "image" as const,
    name,
    mimeType: "image/png",
    size: 1,
    dataUrl: `data:image/png;base64,${name}`,
  });

  it("heads, counts and acts on the queue by the agent's state", async () => {
    const items = [
      item("q1", "first", [
        image("a"),
        image("b"),
        image("c"),
        image("d"),
        image("e"),
        { type: "document", name: "x.md", mimeType: "text/markdown", size: 1, content: "x" },
      ]),
      item("q2", "second"),
    ];
    const busy = fakeApi({ isProcessing: true }, { items });
    const { rerender, container } = render(<QueuePanel api={busy} />);
    expect(screen.getByRole("heading").textContent).toBe("Up next · 2");
    expect(screen.getByText("+2")).toBeTruthy();
    expect(screen.getByLabelText("1 document")).toBeTruthy();
    expect(container.querySelectorAll(".composer-queue-thumb")).toHaveLength(3);
    const steerNow = screen.getAllByRole("button", { name: "Steer now" });
    expect(steerNow[0]!.getAttribute("title")).toBe("Send this to the agent now, while it works");
    fireEvent.click(steerNow[1]!);
    expect(busy.queueControls.sendNow).toHaveBeenCalledWith("q2");
    fireEvent.click(screen.getAllByRole("button", { name: "Remove from queue" })[0]!);
    expect(busy.queueControls.remove).toHaveBeenCalledWith("q1");
    expect(screen.queryByRole("button", { name: "Continue queue" })).toBeNull();

    const pausedIdle = fakeApi({}, { items: [items[1]!], paused: true });
    rerender(<QueuePanel api={pausedIdle} />);
    expect(screen.getByRole("heading").textContent).toBe("Queue paused");
    fireEvent.click(screen.getByRole("button", { name: "Continue queue" }));
    expect(pausedIdle.queueControls.resume).toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Send now" }));
    expect(pausedIdle.queueControls.sendNow).toHaveBeenCalledWith("q2");

    rerender(<QueuePanel api={fakeApi({}, { items: [items[1]!] })} />);
    expect(screen.getByRole("heading").textContent).toBe("Sending next");
    rerender(<QueuePanel api={fakeApi({}, { items: [] })} />);
    expect(screen.queryByRole("region")).toBeNull();
  });

  it("captions steering entries and retry notes, and finds the interrupted turn", () => {
    const message = (id: string, role: SessionMessage["role"], metadata?: Record<string, unknown>): SessionMessage => ({
      id,
      role,
      content: id,
      timestamp: "2026-01-01T00:00:00Z",
      metadata,
    });
    expect(captionOf(message("s", "activity", { type: "user-steer", kind: "steer" }))).toBe("Sent while working");
    expect(captionOf(message("n", "activity", { type: "user-steer", kind: "retry-note" }))).toBe(
      "Note for this attempt",
    );
    expect(captionOf(message("t", "activity", { type: "tool-call" }))).toBeNull();
    const failed = message("e", "assistant", { type: "request-error", retryableRequestError: true });
    expect(interruptedTurnOf([message("u", "user"), failed, message("a", "activity")])).toBe(failed);
    // A request after it that was never answered is the turn to carry on.
    const left = message("u2", "user");
    expect(interruptedTurnOf([message("u", "user"), failed, left])).toBe(left);
    expect(interruptedTurnOf([message("[TERMINAL RUNNING]", "user")])).toBeNull();
    expect(interruptedTurnOf([message("u", "user"), message("ok", "assistant")])).toBeNull();
  });
});

describe("interrupted-turn bar", () => {
  it("continues or retries, with a trimmed note when one is given", async () => {
    const api = fakeApi();
    render(<InterruptedTurnBar api={api} messageId="m1" />);
    expect(screen.getByText("This task stopped before it finished.")).toBeTruthy();
    const continueButton = screen.getByRole("button", { name: "Continue" });
    expect(continueButton.getAttribute("title")).toBe("Carry on from the work this turn already did");
    expect(screen.getByRole("button", { name: "Retry" }).getAttribute("title")).toBe(
      "Undo this turn's file changes and send the request again from the start",
    );
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(api.retryInterruptedTurn).toHaveBeenCalledWith("m1", undefined));

    fireEvent.click(await screen.findByRole("button", { name: "Add a note" }));
    const note = screen.getByPlaceholderText(NOTE_PLACEHOLDER);
    fireEvent.change(note, { target: { value: "  use pnpm  " } });
    expect(screen.getByRole("button", { name: "Continue with note" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Retry with note" })).toBeTruthy();
    fireEvent.keyDown(note, { key: "Enter", shiftKey: true });
    expect(api.continueUnfinishedTurn).not.toHaveBeenCalled();
    fireEvent.keyDown(note, { key: "Enter" });
    await waitFor(() => expect(api.continueUnfinishedTurn).toHaveBeenCalledWith("use pnpm"));
    await waitFor(() => expect(screen.getByRole("button", { name: "Continue" })).toBeTruthy());
  });

  it("keeps the note when the run does not apply; Escape closes the field, Cancel note clears it", async () => {
    const api = fakeApi({ continueUnfinishedTurn: vi.fn(async () => false) });
    render(<InterruptedTurnBar api={api} messageId="m1" />);
    fireEvent.click(screen.getByRole("button", { name: "Add a note" }));
    const note = screen.getByPlaceholderText(NOTE_PLACEHOLDER);
    fireEvent.change(note, { target: { value: "careful" } });
    fireEvent.click(screen.getByRole("button", { name: "Continue with note" }));
    await waitFor(() => expect(api.continueUnfinishedTurn).toHaveBeenCalledWith("careful"));
    await waitFor(() =>
      expect((screen.getByRole("button", { name: "Continue with note" }) as HTMLButtonElement).disabled).toBe(false),
    );
    fireEvent.keyDown(screen.getByPlaceholderText(NOTE_PLACEHOLDER), { key: "Escape" });
    expect(screen.queryByPlaceholderText(NOTE_PLACEHOLDER)).toBeNull();
    expect(screen.getByRole("button", { name: "Retry with note" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Add a note" }));
    fireEvent.click(screen.getByRole("button", { name: "Cancel note" }));
    expect(screen.getByRole("button", { name: "Retry" })).toBeTruthy();
  });

  it("offers nothing while the agent works", () => {
    render(<InterruptedTurnBar api={fakeApi({ isProcessing: true })} messageId="m1" />);
    expect((screen.getByRole("button", { name: "Continue" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
