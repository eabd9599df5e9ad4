import { describe, expect, it } from "vitest";

import { cleanMemoryContent, type MemoryEntry, normaliseMemoryEntry } from "./journal";
import {
  formatMemoryEntry,
  memoryBlockText,
  newestMemoryEntries,
  rankMemoryEntries,
  scoreMemoryEntry,
  searchTerms,
} from "./retrieval";

const project = { id: "demo-abc", path: "/work/demo" };
const NOW = "2026-01-02T03:04:05.000Z";
let counter = 0;
const entry = (fields: Record<string, unknown>): MemoryEntry =>
  normaliseMemoryEntry(fields, project, NOW, () => `mem_generated_${(counter += 1)}`);

describe("memory entries are normalised from whatever is stored", () => {
  it.each([
    ["a capitalised type", { type: "Bug" }, { type: "note" }],
    ["an unknown importance", { importance: "urgent" }, { importance: "medium" }],
    [
      "unknown status and confidence",
      { status: "gone", confidence: "sure" },
      { status: "active", confidence: "confirmed" },
    ],
    ["the author from source", { source: "user" }, { created_by: "user", source: "user" }],
    [
      "no author",
      {},
      { created_by: "agent", source: "agent_conversation", title: "Project memory", summary: "Project memory" },
    ],
    [
      "aliases",
      { files: "a.ts", commands: ["npm test", ""], urls: [], createdAt: "2020-01-01T00:00:00Z" },
      {
        related_files: ["a.ts"],
        files: ["a.ts"],
        related_commands: ["npm test"],
        created_at: "2020-01-01T00:00:00Z",
        updated_at: "2020-01-01T00:00:00Z",
      },
    ],
    ["a negative retrieval count", { retrieval_count: -3, sessionId: "s1" }, { retrieval_count: 0, session_id: "s1" }],
  ])("%s", (_name, stored, expected) => {
    expect(entry(stored)).toMatchObject(expected);
  });

  it("keeps the stored id and project id and always writes the project's path", () => {
    const normalised = entry({ id: "mem_1", project_id: "other", project_path: "/elsewhere", title: "  T  " });
    expect(normalised).toMatchObject({
      id: "mem_1",
      project_id: "other",
      project_path: "/work/demo",
      projectPath: "/work/demo",
      title: "T",
      summary: "T",
    });
    expect(entry({}).id).toMatch(/^mem_generated_/);
  });

  it("builds content from the fields when it has none, and cleans it", () => {
    const built = entry({
      summary: "Login fixed",
      content: "[object Object]",
      reason: "tokens expired",
      files: ["auth.ts", "login.ts"],
      commands: ["npm test", "npm run lint"],
      urls: ["https://example.test"],
    });
    expect(built.content).toBe(
      "Reason: tokens expired\nFiles: auth.ts, login.ts\nCommands: npm test | npm run lint\nURLs: https://example.test",
    );
    expect(entry({ summary: "Only this", content: "  " }).content).toBe("Only this");
  });

  it("drops summary lines and repeated long or profile lines, keeping short repeats", () => {
    const long = "This line is long enough to be counted as a repeat.";
    const text = [
      "Summary",
      "ok",
      "ok",
      long,
      `  ${long}`,
      "Files: a",
      "files:   a",
      "",
      "",
      "",
      "Indexed 12 files",
      "indexed 12 files",
      "end",
    ].join("\n");
    expect(cleanMemoryContent(text, "summary")).toBe(
      ["ok", "ok", long, "Files: a", "", "Indexed 12 files", "end"].join("\n"),
    );
    expect(cleanMemoryContent("summary\nSUMMARY", "Summary")).toBe("Summary");
  });
});

describe("retrieval", () => {
  it.each([
    ["auth.ts and login", ["auth.ts", "and", "login"]],
    ["auth.ts login", ["auth.ts", "login"]],
    ["Fix src/app-main.ts, NOW", ["fix", "src/app-main.ts", "now"]],
    ["Über größe ünïcode_1", ["über", "größe", "ünïcode_1"]],
    ["!!!", []],
    ["login login", ["login"]],
  ])("terms of %j", (query, terms) => {
    expect(searchTerms(query)).toEqual(terms);
  });

  const login = entry({
    id: "login",
    title: "Login flow",
    summary: "Session tokens refresh",
    tags: ["auth"],
    files: ["src/auth.ts"],
    content: "The login page calls refresh.",
    importance: "high",
    updated_at: "2026-01-01T00:00:00Z",
    metadata: { original_requests: ["please make login stay signed in", "please make login stay signed in", " "] },
  });
  const archived = entry({ id: "old", title: "Login v1", status: "archived", updated_at: "2026-01-03T00:00:00Z" });
  const build = entry({
    id: "build",
    type: "convention",
    title: "Build",
    summary: "Use make",
    importance: "low",
    updated_at: "2026-01-02T00:00:00Z",
  });
  const tagged = entry({
    id: "tagged",
    title: "Copy rules",
    summary: "Login wording",
    tags: ["convention"],
    status: "superseded",
    importance: "critical",
    updated_at: "2026-01-05T00:00:00Z",
  });

  it("scores each place a term occurs, then status and importance", () => {
    // login: title 8 + content 2 + request 5; auth.ts: files 4; then active 2 and high 3.
    expect(scoreMemoryEntry(login, ["login", "auth.ts"])).toEqual({ score: 24, matchedTerms: ["login", "auth.ts"] });
    expect(scoreMemoryEntry(login, ["auth"])).toEqual({ score: 4 + 4 + 2 + 3, matchedTerms: ["auth"] });
    expect(scoreMemoryEntry(build, ["nothing"])).toEqual({ score: 0, matchedTerms: [] });
    expect(scoreMemoryEntry(build, []).score).toBe(1);
  });

  it("ranks by score then by the latest update, leaving archived and out-of-scope entries out", () => {
    const entries = [login, archived, build, tagged];
    expect(rankMemoryEntries(entries, "login").map((hit) => [hit.entry.id, hit.score])).toEqual([
      ["login", 20],
      ["tagged", 12],
    ]);
    expect(rankMemoryEntries(entries, "login", { includeArchived: true }).map((hit) => hit.entry.id)).toEqual([
      "login",
      "old",
      "tagged",
    ]);
    expect(rankMemoryEntries(entries, "", { scope: "Convention" }).map((hit) => hit.entry.id)).toEqual([
      "tagged",
      "build",
    ]);
    expect(rankMemoryEntries(entries, "!!!")).toEqual([]);
    expect(rankMemoryEntries(entries, "", { maxEntries: 0 })).toHaveLength(1);
    expect(newestMemoryEntries(entries, 2).map((hit) => hit.entry.id)).toEqual(["tagged", "build"]);
  });

  it("writes the memory block with scores above 1 and the matched terms", () => {
    const hits = rankMemoryEntries([login, build], "login", { maxEntries: 5 });
    expect(memoryBlockText(hits, "/work/demo", "login")).toBe(
      [
        "[STOWELD MEMORY]",
        "Durable project memory retrieved on demand. Use as context, but verify current files/tools before editing.",
        "Project: /work/demo",
        "Query: login",
        "",
        "- id: login",
        "  type: note",
        "  title: Login flow",
        "  summary: Session tokens refresh",
        "  status: active",
        "  importance: high",
        "  confidence: confirmed",
        `  created_at: ${NOW}`,
        "  updated_at: 2026-01-01T00:00:00Z",
        '  original_requests: [{"index":0,"body":"please make login stay signed in","total_characters":32,"truncated":false}]',
        "  original_request_count: 1",
        "  tags: auth",
        "  related_files: src/auth.ts",
        "  retrieval_score: 20",
        "  matched_terms: login",
        "[END STOWELD MEMORY]",
      ].join("\n"),
    );
    expect(memoryBlockText([], "/work/demo", "login")).toBe("");
    expect(memoryBlockText(newestMemoryEntries([build], 5), "/p", undefined, "convention")).toContain(
      "Scope: convention\n\n- id: build",
    );
  });

  it("shares 12,000 characters among at most 8 original requests and says how to read the rest", () => {
    const requests = Array.from({ length: 9 }, (_, index) => `${index}`.repeat(5000));
    const many = entry({
      id: "many",
      metadata: { original_requests: requests },
      related_urls: ["u1", "u2", "u3", "u4", "u5"],
    });
    const text = formatMemoryEntry(many, true);
    const shown = JSON.parse(/original_requests: (.*)/.exec(text)![1]!) as { body: string; truncated: boolean }[];
    expect(shown.map((request) => [request.body.length, request.truncated])).toEqual([
      [5000, false],
      [5000, false],
      [2000, true],
      [0, true],
      [0, true],
      [0, true],
      [0, true],
      [0, true],
    ]);
    expect(text).toContain("  original_request_count: 9\n  original_requests_note: Use read_project_memory");
    expect(text).toContain("  related_urls: u1, u2, u3, u4\n");
    expect(text.endsWith("  content: URLs: u1, u2, u3, u4, u5")).toBe(true);
    expect(formatMemoryEntry(many)).not.toContain("content:");
  });
});
