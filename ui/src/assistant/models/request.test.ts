import { afterEach, describe, expect, it, vi } from "vitest";

import { postJson, providerFailure, streamSse, type PostResult } from "./request";
import { CANCELLED_MESSAGE } from "./retry";
import { AIRequestError, isAbortError } from "./types";

afterEach(() => {
  vi.restoreAllMocks();
});

const json = (value: unknown, status = 200, statusText = "") =>
  new Response(typeof value === "string" ? value : JSON.stringify(value), { status, statusText });

/** A fetch that waits for its signal when there is no answer to give. */
function fetchAnswering(answer: () => Response | null) {
  return vi.spyOn(globalThis, "fetch").mockImplementation(
    (_input, init) =>
      new Promise((resolve, reject) => {
        const given = answer();
        if (given) return resolve(given);
        init?.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
      }),
  );
}

describe("postJson", () => {
  it("sends a JSON POST and returns the parsed answer, through fetch or through the shell", async () => {
    const fetcher = fetchAnswering(() => json({ from: "fetch" }));
    const failure = providerFailure(() => "unused");
    expect(await postJson("https://p.test/x", { A: "1" }, { n: 1 }, { failure })).toEqual({ from: "fetch" });
    const init = fetcher.mock.calls[0]![1]!;
    expect([fetcher.mock.calls[0]![0], init.method, init.headers, init.body]).toEqual([
      "https://p.test/x",
      "POST",
      { A: "1" },
      '{"n":1}',
    ]);

    const calls: unknown[][] = [];
    const post = async (...args: unknown[]): Promise<PostResult> => {
      calls.push(args);
      return { ok: true, status: 200, data: { from: "shell" }, statusText: "OK" };
    };
    const shell = { post, timeoutMs: 15000, failure: () => new Error("unused") };
    expect(await postJson("http://127.0.0.1:1234/x", { A: "1" }, { n: 1 }, { failure, shell })).toEqual({
      from: "shell",
    });
    expect(calls).toEqual([["http://127.0.0.1:1234/x", { A: "1" }, { n: 1 }, 15000]]);
    expect(fetcher).toHaveBeenCalledTimes(1);
  });

  const anthropic = (response: Response) => `Anthropic API error: ${response.statusText}`;
  const generic = (response: Response) => `Provider request failed: ${response.statusText}`;
  const secret = "sk-abcdefghijklmnopqrstuvwxyz";
  it.each([
    ["provider text wins", { error: { message: "bad key" } }, "Unauthorized", anthropic, /^bad key$/],
    ["string error", { error: "quota gone" }, "Unauthorized", anthropic, /^quota gone$/],
    ["labelled fallback", "not json", "Unauthorized", anthropic, /^Anthropic API error: Unauthorized$/],
    ["other label", {}, "Forbidden", generic, /^Provider request failed: Forbidden$/],
    ["credentials redacted", { error: { message: `sent ${secret}` } }, "", generic, /^sent /],
  ])("turns a failed answer into the provider's error: %s", async (_name, body, statusText, fallback, expected) => {
    fetchAnswering(() => json(body, 401, statusText));
    const failure = providerFailure(fallback);
    const failed = await postJson("https://p.test", {}, {}, { retry: false, failure }).catch((error: unknown) => error);
    expect(failed).toBeInstanceOf(AIRequestError);
    const { message, status, code } = failed as AIRequestError;
    expect([status, code]).toEqual([401, "BYOK_PROVIDER_ERROR"]);
    expect(message).toMatch(expected);
    expect(message).not.toContain(secret);
  });

  it("sends once when retries are off and reads a shell failure with the shell's own form", async () => {
    const fetcher = fetchAnswering(() => json({}, 503, "Busy"));
    const failure = (response: Response): never => {
      throw new Error(`embeddings error: ${response.statusText}`);
    };
    await expect(postJson("https://p.test", {}, {}, { retry: false, failure })).rejects.toThrow(
      "embeddings error: Busy",
    );
    expect(fetcher).toHaveBeenCalledTimes(1);

    const post = async (): Promise<PostResult> => ({ ok: false, status: 500, data: null, statusText: "down" });
    const shell = { post, failure: (result: PostResult) => new AIRequestError(`Local API error: ${result.status}`) };
    await expect(postJson("http://127.0.0.1:1", {}, {}, { failure, shell })).rejects.toThrow("Local API error: 500");
    expect(fetcher).toHaveBeenCalledTimes(1);
  });

  it("stops on the caller's signal before sending and while waiting", async () => {
    const fetcher = fetchAnswering(() => null);
    const failure = providerFailure(() => "unused");
    const early = new AbortController();
    early.abort();
    await expect(postJson("https://p.test", {}, {}, { retry: { signal: early.signal }, failure })).rejects.toThrow(
      CANCELLED_MESSAGE,
    );
    expect(fetcher).not.toHaveBeenCalled();

    const late = new AbortController();
    const pending = postJson("https://p.test", {}, {}, { retry: { signal: late.signal }, failure });
    await vi.waitFor(() => expect(fetcher).toHaveBeenCalledTimes(1));
    late.abort();
    await expect(pending).rejects.toSatisfy(isAbortError);
  });
});

describe("streamSse", () => {
  it("hands over data fields up to [DONE], skipping empty ones", async () => {
    fetchAnswering(() => json("data: one\n\ndata:\n\n: note\ndata: two\n\ndata: [DONE]\n\ndata: after\n\n"));
    const seen: string[] = [];
    await streamSse("https://p.test", {}, {}, { failure: providerFailure(() => "") }, (data) => seen.push(data));
    expect(seen).toEqual(["one", "two"]);
  });

  it("fails with the client's failure and stops on the signal", async () => {
    fetchAnswering(() => json({}, 500, "Boom"));
    const failure = (response: Response): never => {
      throw new Error(`OpenAI API error: ${response.statusText || response.status}`);
    };
    await expect(streamSse("https://p.test", {}, {}, { failure }, () => undefined)).rejects.toThrow(
      "OpenAI API error: Boom",
    );

    vi.restoreAllMocks();
    const fetcher = fetchAnswering(() => null);
    const controller = new AbortController();
    const pending = streamSse("https://p.test", {}, {}, { signal: controller.signal, failure }, () => undefined);
    await vi.waitFor(() => expect(fetcher).toHaveBeenCalledTimes(1));
    controller.abort();
    await expect(pending).rejects.toSatisfy(isAbortError);
  });
});
