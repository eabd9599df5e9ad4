import { afterEach, describe, expect, it } from "vitest";
import { cancelLocalAiStream, streamLocalAi } from "./commands/assistant";
import type { LocalAiStreamChunk } from "./commands/types";
import { pageListenerCount } from "./events";
import { followStream, newStreamId } from "./stream";
import { FakeShell, removePageFunctions, settle } from "./testing/fakeShell";

let shell: FakeShell | null = null;

afterEach(() => {
  shell?.uninstall();
  shell = null;
  removePageFunctions();
});

function chunk(requestId: string, data: string, done = false, error: string | null = null) {
  return { event: "local-ai-stream", windowLabel: null, payload: { requestId, data, done, error } };
}

function followLocalAi(requestId: string, collected: string[], signal?: AbortSignal) {
  return followStream<LocalAiStreamChunk>({
    event: "local-ai-stream",
    streamId: requestId,
    idOf: (payload) => payload.requestId,
    isDone: (payload) => payload.done,
    errorOf: (payload) => payload.error,
    onPayload: (payload) => collected.push(payload.data),
    start: () => streamLocalAi(requestId, "http://127.0.0.1:11434/api/chat", null, { model: "m" }),
    cancel: () => cancelLocalAiStream(requestId),
    ...(signal ? { signal } : {}),
  });
}

describe("followStream", () => {
  it("subscribes before starting, keeps only its own id, ends at done and releases the subscription", async () => {
    shell = new FakeShell();
    const collected: string[] = [];
    let ended = false;
    const stream = followLocalAi("r1", collected).then(() => {
      ended = true;
    });
    await settle();
    expect(shell.messages.map((message) => message.cmd)).toEqual(["listen", "stream_local_ai"]);
    shell.resolve(shell.last("stream_local_ai"), null);
    shell.deliver(chunk("r1", "Hel"));
    shell.deliver(chunk("other", "noise"));
    shell.deliver(chunk("r1", "lo"));
    await settle();
    expect(ended).toBe(false);
    shell.deliver(chunk("r1", "", true));
    shell.deliver(chunk("r1", "late"));
    await stream;
    expect(collected).toEqual(["Hel", "lo", ""]);
    expect(pageListenerCount("local-ai-stream")).toBe(0);
    expect(shell.calls("unlisten")).toHaveLength(1);
  });

  it("raises an error carried by the stream after releasing the subscription", async () => {
    shell = new FakeShell();
    const stream = followLocalAi("r2", []);
    await settle();
    shell.deliver(chunk("r2", "", true, "Local model request failed: refused"));
    await expect(stream).rejects.toBe("Local model request failed: refused");
    expect(pageListenerCount("local-ai-stream")).toBe(0);
  });

  it("fails with the command's error when the start is refused, and releases the subscription", async () => {
    shell = new FakeShell();
    const stream = followLocalAi("r3", []);
    await settle();
    shell.reject(shell.last("stream_local_ai"), "invalid args `url`");
    await expect(stream).rejects.toBe("invalid args `url`");
    expect(pageListenerCount("local-ai-stream")).toBe(0);
  });

  it("with a signal already aborted cancels, raises an abort error and never starts", async () => {
    shell = new FakeShell();
    const controller = new AbortController();
    controller.abort();
    const reason = await followLocalAi("r4", [], controller.signal).catch((failure: unknown) => failure);
    expect((reason as DOMException).name).toBe("AbortError");
    expect(shell.calls("stream_local_ai")).toEqual([]);
    expect(shell.last("cancel_local_ai_stream")).toMatchObject({ requestId: "r4" });
    expect(pageListenerCount("local-ai-stream")).toBe(0);
  });

  it("on abort mid-stream cancels with the same id and still ends at the closing payload", async () => {
    shell = new FakeShell();
    const controller = new AbortController();
    const collected: string[] = [];
    const stream = followLocalAi("r5", collected, controller.signal);
    await settle();
    shell.deliver(chunk("r5", "partial"));
    controller.abort();
    expect(shell.last("cancel_local_ai_stream")).toMatchObject({ requestId: "r5" });
    shell.deliver(chunk("r5", "", true));
    await stream;
    expect(collected).toEqual(["partial", ""]);
    expect(pageListenerCount("local-ai-stream")).toBe(0);
  });
});

describe("newStreamId", () => {
  it("joins the prefix, the time in milliseconds and a base-36 suffix", () => {
    expect(newStreamId("local-ai-tools-")).toMatch(/^local-ai-tools-\d{13,}-[0-9a-z]+$/);
    expect(newStreamId("s-")).not.toBe(newStreamId("s-"));
  });
});
