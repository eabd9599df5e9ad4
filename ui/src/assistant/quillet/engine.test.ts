import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BaseAIService } from "../models/aiService";
import { createSuggestionEngine, type SuggestionPlace } from "./engine";
import { DEFAULT_SETTINGS, type InlineCompletionSettings } from "./settings";
import { quilletStatus } from "./status";

interface Call {
  prefix: string;
  signal: AbortSignal;
  resolve(text: string): void;
}

function fakeModel() {
  const calls: Call[] = [];
  const client = {
    getCompletion: (
      prefix: string,
      _suffix: string,
      _file: string,
      _language: string,
      options: { signal: AbortSignal },
    ) =>
      new Promise<string>((resolve, reject) => {
        calls.push({ prefix, signal: options.signal, resolve });
        options.signal.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
      }),
  } as unknown as BaseAIService;
  return { calls, model: { client, ready: true, label: "Fake", identity: "fake" } };
}

/** A document whose text and cursor the test moves; places are current while both stay. */
function document(initial: string) {
  const doc = { text: initial, version: 1 };
  const place = (explicit = false): SuggestionPlace => {
    const text = doc.text;
    const version = doc.version;
    const line = text.split("\n").length;
    const linePrefix = text.slice(text.lastIndexOf("\n") + 1);
    return {
      uri: "file:///w/a.ts",
      path: "/w/a.ts",
      extension: "ts",
      text,
      offset: text.length,
      line,
      column: linePrefix.length + 1,
      version,
      linePrefix,
      lineSuffix: "",
      recent: text,
      prefix: text,
      suffix: "",
      explicit,
      isCurrent: () => doc.version === version,
    };
  };
  const type = (more: string) => {
    doc.text += more;
    doc.version += 1;
  };
  return { place, type };
}

function engineWith(settings: Partial<InlineCompletionSettings> = {}, model = fakeModel()) {
  const engine = createSuggestionEngine({
    settings: () => ({ ...DEFAULT_SETTINGS, mode: "hybrid", ...settings }),
    model: () => model.model,
    relatedCode: async () => [],
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    now: () => Date.now(),
  });
  return { engine, calls: model.calls };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe("asking the model for a suggestion", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("waits for the typing pause, and a keystroke inside it asks nothing", async () => {
    const { engine, calls } = engineWith({ aiDelayMs: 700 });
    const doc = document("const total = ");
    const first = engine.provide(doc.place());
    await vi.advanceTimersByTimeAsync(699);
    expect(calls).toHaveLength(0);
    doc.type("p");
    const second = engine.provide(doc.place());
    await vi.advanceTimersByTimeAsync(1);
    expect(await first).toBeNull();
    expect(calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(700);
    expect(calls).toHaveLength(1);
    expect(quilletStatus.getSnapshot().state).toBe("thinking");
    calls[0]!.resolve('{"insertText":"rice * count;"}');
    expect(await second).toMatchObject({ insertText: "rice * count;", start: 15, end: 15 });
    expect(quilletStatus.getSnapshot()).toMatchObject({
      state: "idle",
      detail: expect.stringMatching(/^Suggestions take about \d+ ms$/),
    });
  });

  it("counts the typing pause from the last keystroke, not from when the editor asks", async () => {
    const { engine, calls } = engineWith({ aiDelayMs: 700 });
    const place = { ...document("const total = ").place(), inputAt: Date.now() - 500 };
    void engine.provide(place);
    await vi.advanceTimersByTimeAsync(199);
    expect(calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveLength(1);
  });

  it("asks at once when triggered explicitly", async () => {
    const { engine, calls } = engineWith();
    void engine.provide(document("const total = ").place(true));
    await settle();
    expect(calls).toHaveLength(1);
  });

  it("cancels the request of an older position and drops its late answer", async () => {
    const { engine, calls } = engineWith({ aiDelayMs: 250 });
    const doc = document("const total = ");
    const first = engine.provide(doc.place());
    await vi.advanceTimersByTimeAsync(250);
    expect(calls).toHaveLength(1);
    doc.type("p");
    const second = engine.provide(doc.place());
    await vi.advanceTimersByTimeAsync(250);
    expect(calls[0]!.signal.aborted).toBe(true);
    expect(await first).toBeNull();
    expect(calls).toHaveLength(2);
    calls[1]!.resolve('{"insertText":"rice;"}');
    expect(await second).toMatchObject({ insertText: "rice;" });
  });

  it("drops an answer that lands after the document version moved on", async () => {
    const { engine, calls } = engineWith({ aiDelayMs: 250 });
    const doc = document("const total = ");
    const pending = engine.provide(doc.place());
    await vi.advanceTimersByTimeAsync(250);
    doc.type("x");
    calls[0]!.resolve('{"insertText":"price;"}');
    expect(await pending).toBeNull();
  });

  it("answers a typed-along suggestion from the cache without a new request", async () => {
    const { engine, calls } = engineWith({ aiDelayMs: 250 });
    const doc = document("const total = ");
    const pending = engine.provide(doc.place());
    await vi.advanceTimersByTimeAsync(250);
    calls[0]!.resolve('{"insertText":"price * count;"}');
    await pending;
    doc.type("pri");
    expect(await engine.provide(doc.place())).toMatchObject({ insertText: "ce * count;" });
    expect(calls).toHaveLength(1);
  });

  it.each<[string, Partial<InlineCompletionSettings>, string, string]>([
    ["packs-only mode", { mode: "local" }, "const total = ", ""],
    ["letters after the cursor", {}, "const total = ", "abc"],
    ["too little text", {}, "a =", ""],
  ])("asks nothing in %s", async (_name, settings, text, suffix) => {
    const { engine, calls } = engineWith({ ...settings, aiDelayMs: 250 });
    const place = { ...document(text).place(), lineSuffix: suffix };
    const answer = engine.provide(place);
    await vi.advanceTimersByTimeAsync(1000);
    expect(await answer).toBeNull();
    expect(calls).toHaveLength(0);
  });

  it("asks nothing without a model, and reports a model that is not ready", async () => {
    const none = createSuggestionEngine({
      settings: () => ({ ...DEFAULT_SETTINGS, mode: "hybrid" }),
      model: () => null,
      relatedCode: async () => [],
      sleep: async () => undefined,
      now: () => 0,
    });
    expect(await none.provide(document("const total = ").place(true))).toBeNull();
    const model = fakeModel();
    const waiting = createSuggestionEngine({
      settings: () => ({ ...DEFAULT_SETTINGS, mode: "hybrid" }),
      model: () => ({ ...model.model, ready: false, label: "Coder" }),
      relatedCode: async () => [],
      sleep: async () => undefined,
      now: () => 0,
    });
    expect(await waiting.provide(document("const total = ").place(true))).toBeNull();
    expect(model.calls).toHaveLength(0);
    expect(quilletStatus.getSnapshot()).toMatchObject({ state: "unavailable", detail: "Coder is not available yet" });
  });
});
