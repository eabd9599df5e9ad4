import { afterEach, describe, expect, it, vi } from "vitest";
import type { VibeAgentApi } from "../types";
import { publishChat } from "./chatStore";
import { handleEditorFixRequest } from "./windowChat";

afterEach(() => publishChat(null));

function chat(isProcessing: boolean) {
  const executeVibe = vi.fn(async () => undefined);
  const queue = vi.fn();
  publishChat({ isProcessing, executeVibe, queueControls: { queue } } as unknown as VibeAgentApi);
  return { executeVibe, queue };
}

describe("the editor's fix request", () => {
  it.each([
    ["an idle chat starts a turn with it", false, { sent: 1, queued: 0 }],
    ["a busy chat queues it behind the running turn", true, { sent: 0, queued: 1 }],
  ])("%s", async (_name, busy, expected) => {
    const { executeVibe, queue } = chat(busy);
    await handleEditorFixRequest("fix these");
    expect({ sent: executeVibe.mock.calls.length, queued: queue.mock.calls.length }).toEqual(expected);
    expect([...executeVibe.mock.calls, ...queue.mock.calls]).toEqual([["fix these"]]);
  });

  it("fails clearly without a chat", async () => {
    await expect(handleEditorFixRequest("fix these")).rejects.toThrow(
      "The chat is not ready yet. Open a project first.",
    );
  });
});
