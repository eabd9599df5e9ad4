import { afterEach, describe, expect, it } from "vitest";

import {
  compactionPlan,
  compactionThreshold,
  COMPACTION_SETTINGS_KEY,
  writeCompactionSettings,
  liveLocalProfile,
  profileFor,
  profileForWindow,
} from "./contextBudget";
import {
  COMPACTED_MARKER,
  compactNow,
  digestWithWrittenSummary,
  RETENTION_WARNING,
  compactHistoricalImages,
  digest,
  estimateTokens,
} from "../models/historyDigest";
import { clearSettings, setSettings } from "../../testing/settings";
import { getPersistentSetting } from "../../frame/settings";
import type { ChatMessage } from "../models/types";

afterEach(clearSettings);

const text = (message: ChatMessage) => (typeof message.content === "string" ? message.content : "");

describe("profile", () => {
  it.each([
    [16000, 8000, 6000, 6000, 10000],
    [32000, 16000, 12000, 7000, 10000],
    [128000, 64000, 46000, 28000, 36000],
    [200000, 100000, 72000, 43000, 56000],
    [1050000, 525000, 378000, 80000, 294000],
    [70000, 35000, 25000, 15000, 20000],
    [9000, 4500, 3375, 3375, 5625],
    [4096, 2048, 1536, 1536, 2560],
  ])("window %i: hard %i, soft %i, resume %i, reserved %i", (window, hard, soft, resume, reserved) => {
    expect(profileForWindow(window, "config")).toMatchObject({
      hardInputCapTokens: hard,
      softCompactTriggerTokens: soft,
      resumeMaxTokens: resume,
      reservedWorkingTokens: reserved,
    });
  });

  it("takes the window from the configuration, then the local cache, then the default", async () => {
    expect(profileFor({ provider: "cloud", model: "m", contextWindowTokens: 200000 }).source).toBe("cloud-registry");
    expect(profileFor({ provider: "local", model: "m", baseUrl: "http://h:1/v1" }).source).toBe("default-local");
    await setSettings({
      "tovrane-lmstudio-context-window-cache": {
        baseUrl: "http://h:1",
        model: "m",
        contextWindowTokens: 32000,
        updatedAt: 1,
      },
    });
    expect(profileFor({ provider: "local", model: "m", baseUrl: "http://h:1/v1/chat/completions" })).toMatchObject({
      source: "lm-studio-cache",
      hardInputCapTokens: 16000,
    });
    expect(profileFor({ provider: "local", model: "other", baseUrl: "http://h:1/v1" }).source).toBe("default-local");
  });

  it("reads the loaded context length from a local server and caches it", async () => {
    const asked: string[] = [];
    const fetcher = (async (url: string) => {
      asked.push(url);
      if (url.endsWith("/api/v1/models")) return new Response("nope", { status: 404 });
      return new Response(
        JSON.stringify({
          data: [
            { id: "other", context_length: 8192 },
            { id: "qwen-coder", loaded_instances: [{ id: "qwen-coder", config: { context_length: 32768 } }] },
          ],
        }),
      );
    }) as typeof fetch;
    const profile = await liveLocalProfile(
      { provider: "local", model: "qwen-coder", baseUrl: "http://h:1/v1", apiKey: "lm-studio" },
      fetcher,
    );
    expect(asked).toEqual(["http://h:1/api/v1/models", "http://h:1/v1/models"]);
    expect(profile).toMatchObject({ source: "lm-studio-live", contextWindowTokens: 32768 });
    expect(profileFor({ provider: "local", model: "qwen-coder", baseUrl: "http://h:1" }).source).toBe(
      "lm-studio-cache",
    );
  });

  it("asks only an address that parses, and sends the key only where the key rule allows", async () => {
    const asked: Array<[string, string | null]> = [];
    const fetcher = (async (url: string, init?: RequestInit) => {
      asked.push([url, new Headers(init?.headers).get("authorization")]);
      return new Response("{}");
    }) as typeof fetch;
    const ask = (baseUrl: string, allowPlainHttpKey = false) =>
      liveLocalProfile({ provider: "local", model: "m", baseUrl, apiKey: "sk-local", allowPlainHttpKey }, fetcher);
    await ask("http://localhost:8080\\@other.host:9/v1");
    await ask("http://127.0.0.1 @other.host/v1");
    expect(asked).toEqual([]);
    await ask(" HTTP://127.0.0.1:1/v1/ ");
    await ask("http://models.example.com:1/v1");
    await ask("http://models.example.com:1/v1", true);
    expect(asked).toEqual([
      ["http://127.0.0.1:1/api/v1/models", "Bearer sk-local"],
      ["http://models.example.com:1/api/v1/models", null],
      ["http://models.example.com:1/api/v1/models", "Bearer sk-local"],
    ]);
  });
});

describe("threshold and plan", () => {
  it("uses the user's cloud percentage as a customized threshold", async () => {
    const profile = profileForWindow(200000, "config");
    expect(compactionThreshold(profile, "cloud")).toEqual({ tokens: 100000, percent: 50, customized: false });
    await setSettings({ "tovrane-context-compaction-settings-v1": { cloudPercent: 50, localPercent: 90 } });
    expect(compactionThreshold(profile, "cloud")).toEqual({ tokens: 100000, percent: 50, customized: true });
    expect(compactionThreshold(profile, "local").customized).toBe(false);
    expect(compactionThreshold(profile, "local", 30)).toEqual({ tokens: 60000, percent: 30, customized: true });
  });

  it("writes the user's percentages, held to 20..80, and announces them", async () => {
    const heard: unknown[] = [];
    const listener = (event: Event) => heard.push((event as CustomEvent).detail);
    window.addEventListener("tovrane-context-compaction-settings-updated", listener);
    try {
      const profile = profileForWindow(200000, "config");
      expect(await writeCompactionSettings({ localPercent: 45 })).toEqual({ localPercent: 45 });
      expect(await writeCompactionSettings({ cloudPercent: 95 })).toEqual({ localPercent: 45, cloudPercent: 80 });
      expect(compactionThreshold(profile, "cloud")).toEqual({ tokens: 160000, percent: 80, customized: true });
      expect(await writeCompactionSettings({ localPercent: 12.6 })).toEqual({ localPercent: 20, cloudPercent: 80 });
      // Null goes back to the automatic threshold.
      expect(await writeCompactionSettings({ cloudPercent: null })).toEqual({ localPercent: 20 });
      expect(compactionThreshold(profile, "cloud").customized).toBe(false);
      expect(JSON.parse(getPersistentSetting(COMPACTION_SETTINGS_KEY)!)).toEqual({ localPercent: 20 });
      expect(heard.at(-1)).toEqual({ localPercent: 20 });
      expect(heard).toHaveLength(4);
    } finally {
      window.removeEventListener("tovrane-context-compaction-settings-updated", listener);
      await writeCompactionSettings({ localPercent: null, cloudPercent: null });
    }
  });

  it("waits for the growth margin before a second compaction in a run", () => {
    const profile = profileForWindow(32000, "config");
    const threshold = compactionThreshold(profile, "local");
    const memory = (chars: number): ChatMessage[] => [{ role: "user", content: "x".repeat(chars) }];
    const input = {
      reason: "active" as const,
      profile,
      threshold,
      lastCompactedTokenCount: 13000,
      compactedThisRun: false,
    };
    expect(compactionPlan({ ...input, memory: memory(11000 * 4) })).toBeNull();
    const first = compactionPlan({ ...input, memory: memory(13000 * 4) });
    expect(first).toMatchObject({ trigger: 12000, options: { recentMessages: 12, maxHistoryChars: 7200 * 4 } });
    expect(compactionPlan({ ...input, compactedThisRun: true, memory: memory(16900 * 4) })).toBeNull();
    expect(compactionPlan({ ...input, compactedThisRun: true, memory: memory(17100 * 4) })).not.toBeNull();
  });
});

function longRun(exchanges: number): ChatMessage[] {
  const messages: ChatMessage[] = [
    { role: "system", content: "SYSTEM PROMPT" },
    { role: "user", content: "Build the parser" },
  ];
  for (let index = 0; index < exchanges; index += 1) {
    messages.push({
      role: "assistant",
      content: "",
      toolCall: { id: `w${index}`, name: "write_file", args: { path: `src/f${index}.ts` } },
    });
    messages.push({ role: "user", content: "Observation: " + "o".repeat(3000), toolResult: { id: `w${index}` } });
  }
  messages.push({ role: "assistant", content: "Final Answer: the parser is built" });
  messages.push({ role: "user", content: "Now add tests" });
  for (let index = 0; index < 8; index += 1) {
    messages.push({
      role: "assistant",
      content: "",
      toolCall: { id: `c${index}`, name: "run_command", args: { command: `npm   test | grep ${index}` } },
    });
    messages.push({ role: "user", content: "Observation: ok", toolResult: { id: `c${index}` } });
  }
  return messages;
}

describe("digest", () => {
  it("leaves a small conversation alone", () => {
    const messages: ChatMessage[] = [
      { role: "system", content: "S" },
      { role: "user", content: "hi" },
    ];
    expect(digest(messages)).toMatchObject({ compacted: false, messages });
  });

  it("keeps the prompt, the answered request and the current request, and ledgers the dropped calls", () => {
    const result = digest(longRun(30), { recentMessages: 10, maxHistoryChars: 40000 });
    expect(result.compacted).toBe(true);
    expect(result.compactedChars).toBeLessThanOrEqual(40000);
    const texts = result.messages.map(text);
    expect(texts[0]).toBe("SYSTEM PROMPT");
    expect(texts[1]).toMatch(/^\[TOVRANE_COMPACTED_CONTEXT\]\n/);
    expect(texts[1]).toContain("[WORK LEDGER]\nChanged files: src/f0.ts,");
    expect(texts).toContain("Build the parser");
    expect(texts).toContain("Final Answer: the parser is built");
    expect(texts).toContain("Now add tests");
    expect(result.retentionWarning).toBeUndefined();
    expect(result.messages.some((message) => message.toolCall?.id === "w0")).toBe(false);

    // A second digest keeps the first one's ledger and adds to it.
    const again = digest([...result.messages, ...longRun(30).slice(2, 40)], { maxHistoryChars: 40000 });
    expect(text(again.messages.find((message) => text(message).startsWith(COMPACTED_MARKER))!)).toContain("src/f0.ts");
  });

  it("ledgers text calls by the tool they stand for, aliases included, and created folders as changes", () => {
    const call = (name: string, path: string): ChatMessage[] => [
      { role: "assistant", content: `Action: ${name}\nAction Input: {"path": "${path}"}` },
      { role: "user", content: "Observation: " + "o".repeat(3000) },
    ];
    const messages: ChatMessage[] = [
      { role: "system", content: "SYSTEM PROMPT" },
      { role: "user", content: "Build the parser" },
      ...call("create_file", "src/created.ts"),
      ...call("write_to_file", "src/written.ts"),
      ...call("edit_file", "src/edited.ts"),
      ...call("mkdir", "src/parts"),
      ...call("delete_file", "src/old.ts"),
      ...call("cat", "README.md"),
      ...Array.from({ length: 12 }, (_, index) => call("list_files", `dir${index}`)).flat(),
      { role: "user", content: "Now add tests" },
    ];
    const ledger = text(digest(messages, { recentMessages: 4, maxHistoryChars: 20000 }).messages[1]!);
    expect(ledger).toContain(
      "Changed files: src/created.ts, src/written.ts, src/edited.ts, src/parts, src/old.ts (deleted)\nRead files: README.md",
    );
  });

  it("keeps a very long current request cut at the retention limit and warns", () => {
    const messages: ChatMessage[] = [
      { role: "system", content: "S" },
      ...Array.from({ length: 20 }, (_, index): ChatMessage => ({
        role: index % 2 ? "assistant" : "user",
        content: `${index % 2 ? "Action: " : ""}old ${index} ` + "z".repeat(500),
      })),
      { role: "user", content: "HEAD " + "r".repeat(60000) + " TAIL" },
    ];
    const result = digest(messages, { maxHistoryChars: 20000 });
    expect(result.retentionWarning).toBe(RETENTION_WARNING);
    const request = result.messages.find((message) => text(message).startsWith("HEAD"))!;
    expect(text(request)).toContain("\n...[retention limit]...\n");
    expect(text(request).endsWith(" TAIL")).toBe(true);
    expect(result.messages.some((message) => message.role !== "system" && text(message).includes("old "))).toBe(false);
    expect(result.compactedChars).toBeLessThanOrEqual(20000);
  });

  it("puts a written summary in place of the dropped lines", () => {
    const result = digest(longRun(30), { maxHistoryChars: 40000, writtenSummary: "## Task\nparser" });
    const digestText = text(result.messages[1]!);
    expect(digestText).toContain("Summary of the work so far:\n## Task\nparser");
    expect(digestText).not.toContain("1. Assistant:");
  });

  it("adds a current-task message when no real request remains", () => {
    const messages: ChatMessage[] = [{ role: "system", content: "S" }];
    for (let index = 0; index < 30; index += 1)
      messages.push({ role: "user", content: `Observation: ${index} ` + "x".repeat(1000) });
    const result = digest(messages, { maxHistoryChars: 20000, currentTask: "Ship it" });
    expect(text(result.messages[1]!)).toMatch(/^\[TOVRANE_CURRENT_TASK\]\n[\s\S]*\n\nShip it$/);
  });
});

describe("images and sizes", () => {
  it("replaces earlier images and PDFs by notes and counts attachments by their note", () => {
    const message: ChatMessage = {
      role: "user",
      content: [
        { type: "text", text: "see" },
        { type: "image_url", image_url: { url: "data:image/png;base64," + "A".repeat(100) } },
        { type: "file", file: { filename: "r.pdf", mimeType: "application/pdf", dataUrl: "data:," } },
      ],
    };
    expect(estimateTokens([message])).toBe(
      Math.ceil(
        ("user".length +
          [
            "see",
            `[Image attachment: ${"data:image/png;base64,".padEnd(64, "A")}...]`,
            "[File attachment: r.pdf]",
          ].join("\n").length) /
          4,
      ),
    );
    const [compacted] = compactHistoricalImages([message]);
    expect((compacted!.content as Array<{ text: string }>).map((part) => part.text.slice(0, 12))).toEqual([
      "see",
      "[Previously ",
      "[PDF r.pdf i",
    ]);
  });
});

describe("written summary and manual compaction", () => {
  it("trusts a written summary of 200 characters or more and falls back to the digest for a short one", () => {
    const memory = longRun(30);
    const options = { maxHistoryChars: 40000 };
    expect(digestWithWrittenSummary(memory, options, "too short")?.summarizedBy).toBe("digest");
    const written = digestWithWrittenSummary(memory, options, "## Task\n" + "s".repeat(250));
    expect(written?.summarizedBy).toBe("model");
    expect(text(written!.result.messages[1]!)).toContain("Summary of the work so far:");
    expect(digestWithWrittenSummary([{ role: "system", content: "S" }], options, "x".repeat(300))).toBeNull();
  });

  it("compacts on demand only when the digest shrinks the memory", () => {
    const small: ChatMessage[] = [
      { role: "system", content: "S" },
      { role: "user", content: "hi" },
    ];
    expect(compactNow(small)).toEqual({ result: null, originalTokens: 4, compactedTokens: 4 });
    const big = longRun(60);
    const outcome = compactNow(big);
    expect(outcome.result?.compacted).toBe(true);
    expect(outcome.compactedTokens).toBeLessThan(outcome.originalTokens);
  });
});
