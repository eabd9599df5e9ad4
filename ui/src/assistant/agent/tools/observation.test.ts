import { afterEach, describe, expect, it } from "vitest";
import { clearSettings, setSettings } from "../../../testing/settings";
import type { ChatMessage } from "../../models/types";
import { AgentToolCaches, contentHash, getLineRange, SearchCache, ToolResultCache } from "./caches";
import {
  buildLeanObservation,
  cutMiddle,
  displayArgs,
  earlierContentNote,
  formatUsageCost,
  isContentPlaceholder,
  shortenOlderCallArguments,
  textCallArgs,
  toolResultDisplay,
} from "./observation";

afterEach(clearSettings);

describe("content hash and line ranges", () => {
  it.each([
    ["", "0:0"],
    ["hello", "5:99162322"],
    // The sum wraps past 32 bits and is answered as its absolute value.
    ["polygenelubricants", "18:2147483648"],
    ["a\r\nb", "4:2902628"],
  ])("hash of %j is %s", (text, hash) => {
    expect(contentHash(text)).toBe(hash);
  });

  it.each([
    [undefined, undefined, { start: 1, end: 4, total: 4, content: "a\nb\nc\nd" }],
    [2, 3, { start: 2, end: 3, total: 4, content: "b\nc" }],
    [0, 99, { start: 1, end: 4, total: 4, content: "a\nb\nc\nd" }],
    [2.9, 3.9, { start: 2, end: 3, total: 4, content: "b\nc" }],
    [4, 2, { start: 4, end: 2, total: 4, content: "" }],
  ])("lines %s to %s", (start, end, range) => {
    expect(getLineRange("a\nb\nc\nd", start, end)).toEqual(range);
  });
});

describe("caches", () => {
  it("keeps the 80 newest tool results by insertion order, even within one millisecond", () => {
    const cache = new ToolResultCache();
    const ids = Array.from({ length: 81 }, (_, index) => cache.add("run_command", "ls", `out ${index}`));
    expect(ids[0]).toBe("tool-1");
    expect(cache.size).toBe(80);
    expect(cache.get("tool-1")).toBeUndefined();
    expect(cache.get("tool-2")?.content).toBe("out 1");
    expect(cache.get("tool-81")?.content).toBe("out 80");
    cache.clear();
    // Ids keep counting after a clear, so an old id never names new output.
    expect(cache.add("x", "y", "z")).toBe("tool-82");
  });

  it("records the credential setting a result was cached under", async () => {
    const cache = new ToolResultCache();
    const off = cache.add("read_file", ".env", "A=1");
    await setSettings({ "tovrane-agent-credential-file-access": "true" });
    const on = cache.add("read_file", ".env", "A=1");
    expect(cache.get(off)?.metadata.credentialAccessAllowed).toBe(false);
    expect(cache.get(on)?.metadata.credentialAccessAllowed).toBe(true);
  });

  it("keeps 40 searches, dropping the oldest inserted key", () => {
    const cache = new SearchCache<number>();
    for (let index = 0; index < 41; index++) cache.set(`false::q${index}`, index);
    expect(cache.has("false::q0")).toBe(false);
    expect(cache.get("false::q40")).toBe(40);
  });
});

describe("cutMiddle", () => {
  it("leaves a text within the limit alone", () => {
    expect(cutMiddle("abc", 3)).toBe("abc");
  });

  it.each([
    [10_000, 2000, 1400, 800],
    [10_000, 5000, 3500, 1420],
  ])("cuts %i characters to a %i limit as head %i and tail %i", (length, limit, head, tail) => {
    const text = Array.from({ length }, (_, index) => String.fromCharCode(97 + (index % 26))).join("");
    const cut = cutMiddle(text, limit);
    const note = `\n\n...[${length - limit} characters omitted; use a cache retrieval tool if exact output is needed]...\n\n`;
    expect(cut).toBe(text.slice(0, head) + note + text.slice(-tail));
  });
});

describe("buildLeanObservation", () => {
  const long = (n: number) => "x".repeat(n - 4) + "TAIL";

  it("cuts long command output with Budget Mode off and keeps the full text in the cache", () => {
    const caches = new AgentToolCaches();
    const output = "HEAD" + long(12_000 - 4);
    const lean = buildLeanObservation({
      tool: "run_command",
      args: { command: "npm test" },
      observation: output,
      caches,
    });
    const id = caches.lastCommandOutputId!;
    expect(lean.split("\n").slice(0, 5)).toEqual([
      "[TRUNCATED COMMAND OUTPUT]",
      `cache_id: ${id}`,
      "original_chars: 12000",
      "Use get_cached_tool_result with this cache_id for the omitted part.",
      "",
    ]);
    expect(lean).toContain("\n\n...[3000 characters omitted]...\n\n");
    expect(lean.endsWith("TAIL")).toBe(true);
    expect(caches.toolResults.get(id)).toMatchObject({ label: "npm test", content: output });
  });

  it.each([
    ["run_command", 9000, false],
    ["read_file", 50_000, false],
    ["get_terminal_state", 50_000, false],
  ])("Budget Mode off: %s with %i characters is cut: %s", (tool, length, cut) => {
    const lean = buildLeanObservation({ tool, args: {}, observation: long(length), caches: new AgentToolCaches() });
    expect(lean !== long(length)).toBe(cut);
  });

  it.each([
    ["search_files_regex", 2500, false],
    ["search_files_regex", 2501, true],
    ["read_file", 2000, false],
    ["read_file", 2001, true],
    ["get_terminal_state", 50_000, false],
  ])("Budget Mode on: %s with %i characters is cut: %s", async (tool, length, cut) => {
    await setSettings({ "tovrane-agent-budget-settings": { enabled: true } });
    const caches = new AgentToolCaches();
    const lean = buildLeanObservation({ tool, args: { path: "src/a.ts" }, observation: long(length), caches });
    expect(lean.startsWith("[TRUNCATED TOOL OUTPUT]\ntool: " + tool + "\ncache_id: tool-1\n")).toBe(cut);
    if (cut) expect(caches.toolResults.get("tool-1")?.label).toBe("src/a.ts");
  });

  it("reuses the id a command's output is already cached under", () => {
    const caches = new AgentToolCaches();
    const lean = buildLeanObservation({
      tool: "wait_command",
      args: {},
      observation: long(9001),
      caches,
      cachedId: "tool-7",
    });
    expect(lean).toContain("cache_id: tool-7");
    expect(caches.toolResults.size).toBe(0);
  });
});

describe("arguments for display and memory", () => {
  it("shows long content and long commands as size notes", () => {
    const shown = displayArgs("write_file", {
      path: "a.ts",
      content: "c".repeat(1025),
      other: "o".repeat(4001),
      short: "s",
    });
    expect(shown).toEqual({
      path: "a.ts",
      content: { characters: 1025, omittedFromActivity: true },
      other: { characters: 4001, omittedFromActivity: true },
      short: "s",
    });
    const command = displayArgs("run_command", { command: "e".repeat(2001) }) as { command: string };
    expect(command.command).toBe("e".repeat(1000) + "\n… [1001 characters omitted from activity]");
    expect(displayArgs("write_file", { content: "c".repeat(1024) })).toEqual({ content: "c".repeat(1024) });
  });

  it.each([
    [{ characters: 3, omittedFromActivity: true }, true],
    [earlierContentNote(120), true],
    [` ${earlierContentNote(5)}\n`, true],
    [{ characters: 3 }, false],
    ["[120 characters sent earlier]", false],
  ])("%j is a placeholder: %s", (value, placeholder) => {
    expect(isContentPlaceholder(value)).toBe(placeholder);
  });

  it("replaces long arguments of all but the four newest calls, and placeholders everywhere", () => {
    const big = "B".repeat(2000);
    const native = (id: string, args: unknown): ChatMessage => ({
      role: "assistant",
      content: `Action: write_file\nAction Input: ${JSON.stringify(args)}`,
      toolCall: { id, name: "write_file", args },
    });
    const textCall: ChatMessage = {
      role: "assistant",
      content: `Thought: write\nAction: write_file\nAction Input: {"content":"${big}"}`,
    };
    textCallArgs.set(textCall, { tool: "write_file", args: { path: "t.ts", content: big } });
    const memory: ChatMessage[] = [
      { role: "system", content: "prompt" },
      textCall,
      { role: "user", content: "Observation: ok" },
      native("1", { path: "a.ts", content: big }),
      native("2", { path: "b.ts", content: big }),
      native("3", { path: "c.ts", content: big }),
      native("4", { path: "d.ts", content: { characters: 9, omittedFromActivity: true } }),
      native("5", { path: "e.ts", content: big }),
    ];
    shortenOlderCallArguments(memory);
    const note = earlierContentNote(2000);
    expect(memory[1]!.content).toBe(
      `Action: write_file\nAction Input: ${JSON.stringify({ path: "t.ts", content: note })}`,
    );
    expect(memory[3]!.toolCall!.args).toEqual({ path: "a.ts", content: note });
    expect(memory[3]!.content).not.toContain(big);
    expect(memory[4]!.toolCall!.args).toEqual({ path: "b.ts", content: big });
    expect(memory[6]!.toolCall!.args).toEqual({ path: "d.ts", content: earlierContentNote(9) });
    expect(memory[7]!.toolCall!.args).toEqual({ path: "e.ts", content: big });
  });
});

describe("toolResultDisplay", () => {
  const long = "L".repeat(30_000);
  it.each([
    [{ tool: "read_file", args: { path: "src/a.ts" }, observation: long }, { text: "Read 'src/a.ts'" }],
    [
      { tool: "analyze_file", args: { path: "a.ts", startLine: 3, endLine: 9 }, observation: "x" },
      { text: "Analyzed a.ts #L3-9" },
    ],
    [{ tool: "read_images", args: {}, observation: "x", imageSummary: "2 images" }, { text: "2 images" }],
    [
      { tool: "update_todo", args: {}, observation: "ok", checklist: "[TASK CHECKLIST v1]\n- [ ] a" },
      { text: "[TASK CHECKLIST v1]\n- [ ] a", detail: "[TASK CHECKLIST v1]\n- [ ] a" },
    ],
    [
      { tool: "read_project_plan", args: {}, observation: "plan" },
      { text: "plan", detail: "plan" },
    ],
    [{ tool: "write_file", args: {}, observation: "W".repeat(101) }, { text: "W".repeat(100) + "..." }],
  ])("%#", (input, display) => {
    expect(toolResultDisplay(input)).toEqual(display);
  });

  it("cuts listings and web results for display", () => {
    const listing = toolResultDisplay({ tool: "search_files_regex", args: {}, observation: long });
    expect(listing.text).toBe("L".repeat(1200) + "\n... open details to inspect the full tool result.");
    expect(listing.detail).toBe(
      "L".repeat(24_000) +
        "\n... result truncated for display. Refine the search or use targeted reads for exact details.",
    );
    const web = toolResultDisplay({ tool: "read_web_page", args: {}, observation: "W".repeat(80_001) });
    expect(web.text).toBe("W".repeat(100) + "...");
    expect(web.detail).toBe("W".repeat(80_000) + "\n... result truncated for display.");
  });
});

describe("formatUsageCost", () => {
  const usage = (promptTokens: number, completionTokens: number, cachedPromptTokens?: number) => ({
    promptTokens,
    completionTokens,
    totalTokens: promptTokens + completionTokens,
    ...(cachedPromptTokens === undefined ? {} : { cachedPromptTokens }),
  });
  it.each([
    [usage(0, 0), "anthropic/claude-sonnet-4.6", null],
    [usage(1200, 300), "local-model", `Usage: ${(1200).toLocaleString()} in / 300 out`],
    [
      usage(1_000_000, 100_000),
      "anthropic/claude-sonnet-4.6",
      `Usage: ${(1_000_000).toLocaleString()} in / ${(100_000).toLocaleString()} out · ~$4.5000`,
    ],
    [
      usage(1_000_000, 0, 400_000),
      "google/gemini-2.5-pro",
      `Usage: ${(1_000_000).toLocaleString()} in (${(600_000).toLocaleString()} fresh / ${(400_000).toLocaleString()} cached) / 0 out · ~$0.8000`,
    ],
    [
      usage(1000, 1000),
      "claude-opus-4.6",
      "Usage: " + (1000).toLocaleString() + " in / " + (1000).toLocaleString() + " out · ~$0.0300",
    ],
  ])("%j on %s", (u, model, line) => {
    expect(formatUsageCost(u, model)).toBe(line);
  });
});
