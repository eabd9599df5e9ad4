import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { fetchWithRetry, providerErrorText } from "./retry";
import { AIRequestError, isAbortError } from "./types";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

function answers(...statuses: number[]) {
  const fetcher = vi.spyOn(globalThis, "fetch");
  for (const status of statuses)
    fetcher.mockResolvedValueOnce(new Response(JSON.stringify({ error: { message: `status ${status}` } }), { status }));
  return fetcher;
}

describe("fetchWithRetry", () => {
  it("retries a busy provider on the 750/1500/3000/6000/10000 schedule and returns the last answer", async () => {
    const fetcher = answers(503, 503, 503, 503, 503, 503);
    const retries: unknown[] = [];
    const started = Date.now();
    const done = fetchWithRetry(
      "https://p.test",
      {},
      { onRetry: (...args) => retries.push([...args, Date.now() - started]) },
    );
    await vi.runAllTimersAsync();
    const response = await done;
    expect(response.status).toBe(503);
    expect(await providerErrorText(response, "fallback")).toBe("status 503");
    expect(fetcher).toHaveBeenCalledTimes(6);
    expect(retries).toEqual([
      [1, 5, { reason: "provider-busy", status: 503 }, 0],
      [2, 5, { reason: "provider-busy", status: 503 }, 750],
      [3, 5, { reason: "provider-busy", status: 503 }, 2250],
      [4, 5, { reason: "provider-busy", status: 503 }, 5250],
      [5, 5, { reason: "provider-busy", status: 503 }, 11250],
    ]);
  });

  it.each([
    [429, "rate-limit"],
    [408, "timeout"],
    [425, "provider-busy"],
  ])("retries %s as %s and then succeeds", async (status, reason) => {
    const fetcher = answers(status, 200);
    const onRetry = vi.fn();
    const done = fetchWithRetry("https://p.test", {}, { onRetry });
    await vi.runAllTimersAsync();
    expect((await done).status).toBe(200);
    expect(fetcher).toHaveBeenCalledTimes(2);
    expect(onRetry).toHaveBeenCalledWith(1, 5, { reason, status });
  });

  it("returns a 400 at once", async () => {
    const fetcher = answers(400);
    expect((await fetchWithRetry("https://p.test", {})).status).toBe(400);
    expect(fetcher).toHaveBeenCalledTimes(1);
  });

  it("ends a back-off wait with a cancellation when the caller aborts", async () => {
    const fetcher = answers(503, 200);
    const controller = new AbortController();
    const done = fetchWithRetry("https://p.test", {}, { signal: controller.signal });
    const outcome = done.catch((failure: unknown) => failure);
    await vi.advanceTimersByTimeAsync(100);
    controller.abort();
    const failure = await outcome;
    expect(isAbortError(failure)).toBe(true);
    expect((failure as Error).message).toBe("The request was cancelled.");
    expect(fetcher).toHaveBeenCalledTimes(1);
  });

  it("turns a fired attempt limit into REQUEST_TIMEOUT after the last retry", async () => {
    vi.spyOn(globalThis, "fetch").mockImplementation(
      (_url, init) =>
        new Promise((_resolve, reject) =>
          init?.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))),
        ),
    );
    const done = fetchWithRetry("https://p.test", {}, { retries: 1, timeoutMs: 1000 }).catch(
      (failure: unknown) => failure,
    );
    await vi.runAllTimersAsync();
    const failure = await done;
    expect(failure).toBeInstanceOf(AIRequestError);
    expect(failure).toMatchObject({ status: 408, code: "REQUEST_TIMEOUT", message: "The model request timed out." });
  });

  it("clamps the retries to 0..5 and throws a network failure on the last attempt", async () => {
    const fetcher = vi.spyOn(globalThis, "fetch").mockRejectedValue(new TypeError("connection refused"));
    const done = fetchWithRetry("https://p.test", {}, { retries: -3 }).catch((failure: unknown) => failure);
    await vi.runAllTimersAsync();
    expect(await done).toBeInstanceOf(TypeError);
    expect(fetcher).toHaveBeenCalledTimes(1);
  });
});
