import { afterEach, describe, expect, it } from "vitest";
import { cancelWorkspaceSearch, searchWorkspaceStream } from "./commands/search";
import type { WorkspaceSearchBatch } from "./generated/contract";
import { pageListenerCount } from "./events";
import { followStream, newStreamId } from "./stream";
import { FakeShell, removePageFunctions, settle } from "../testing/fakeShell";

let shell: FakeShell | null = null;

afterEach(() => {
  shell?.uninstall();
  shell = null;
  removePageFunctions();
});

// One search batch; `data` stands for its results, carried as the first name's path.
function chunk(searchId: string, data: string, done = false, error: string | null = null) {
  const payload: WorkspaceSearchBatch = {
    search_id: searchId,
    files: [],
    names: [{ path: data, relative: data, score: 0 }],
    done,
    cancelled: false,
    limit_hit: false,
    files_searched: 0,
    error,
  };
  return { event: "workspace-search-batch", windowLabel: null, payload };
}

function followSearch(searchId: string, collected: string[], signal?: AbortSignal) {
  return followStream<WorkspaceSearchBatch>({
    event: "workspace-search-batch",
    streamId: searchId,
    idOf: (payload) => payload.search_id,
    isDone: (payload) => payload.done,
    errorOf: (payload) => payload.error,
    onPayload: (payload) => collected.push(payload.names[0]!.path),
    start: () => searchWorkspaceStream("needle", {}, searchId),
    cancel: () => cancelWorkspaceSearch(searchId),
    ...(signal ? { signal } : {}),
  });
}

describe("followStream", () => {
  it("subscribes before starting, keeps only its own id, ends at done and releases the subscription", async () => {
    shell = new FakeShell();
    const collected: string[] = [];
    let ended = false;
    const stream = followSearch("r1", collected).then(() => {
      ended = true;
    });
    await settle();
    expect(shell.messages.map((message) => message.cmd)).toEqual(["listen", "search_workspace_stream"]);
    shell.resolve(shell.last("search_workspace_stream"), null);
    shell.deliver(chunk("r1", "Hel"));
    shell.deliver(chunk("other", "noise"));
    shell.deliver(chunk("r1", "lo"));
    await settle();
    expect(ended).toBe(false);
    shell.deliver(chunk("r1", "", true));
    shell.deliver(chunk("r1", "late"));
    await stream;
    expect(collected).toEqual(["Hel", "lo", ""]);
    expect(pageListenerCount("workspace-search-batch")).toBe(0);
    expect(shell.calls("unlisten")).toHaveLength(1);
  });

  it("raises an error carried by the stream after releasing the subscription", async () => {
    shell = new FakeShell();
    const stream = followSearch("r2", []);
    await settle();
    shell.deliver(chunk("r2", "", true, "Search failed: refused"));
    await expect(stream).rejects.toBe("Search failed: refused");
    expect(pageListenerCount("workspace-search-batch")).toBe(0);
  });

  it("fails with the command's error when the start is refused, and releases the subscription", async () => {
    shell = new FakeShell();
    const stream = followSearch("r3", []);
    await settle();
    shell.reject(shell.last("search_workspace_stream"), "invalid args `query`");
    await expect(stream).rejects.toBe("invalid args `query`");
    expect(pageListenerCount("workspace-search-batch")).toBe(0);
  });

  it("with a signal already aborted cancels, raises an abort error and never starts", async () => {
    shell = new FakeShell();
    const controller = new AbortController();
    controller.abort();
    const reason = await followSearch("r4", [], controller.signal).catch((failure: unknown) => failure);
    expect((reason as DOMException).name).toBe("AbortError");
    expect(shell.calls("search_workspace_stream")).toEqual([]);
    expect(shell.last("cancel_workspace_search")).toMatchObject({ searchId: "r4" });
    expect(pageListenerCount("workspace-search-batch")).toBe(0);
  });

  it("on abort mid-stream cancels with the same id and still ends at the closing payload", async () => {
    shell = new FakeShell();
    const controller = new AbortController();
    const collected: string[] = [];
    const stream = followSearch("r5", collected, controller.signal);
    await settle();
    shell.deliver(chunk("r5", "partial"));
    controller.abort();
    expect(shell.last("cancel_workspace_search")).toMatchObject({ searchId: "r5" });
    shell.deliver(chunk("r5", "", true));
    await stream;
    expect(collected).toEqual(["partial", ""]);
    expect(pageListenerCount("workspace-search-batch")).toBe(0);
  });
});

describe("newStreamId", () => {
  it("joins the prefix, the time in milliseconds and a base-36 suffix", () => {
    expect(newStreamId("local-ai-tools-")).toMatch(/^local-ai-tools-\d{13,}-[0-9a-z]+$/);
    expect(newStreamId("s-")).not.toBe(newStreamId("s-"));
  });
});
