import { describe, expect, it } from "vitest";
import { chunkText, cosineSimilarity, isSkippedIndexPath, KeywordIndex, tokenize } from "./textIndex";

describe("tokenising", () => {
  it.each([
    ["parseHTTPResponse", ["parse", "httpresponse"]],
    ["get_user_id = fooBar2(x)", ["get_user_id", "foo", "bar2"]],
    ["a bb ÄÖ naïve", ["bb", "na", "ve"]],
    [`${"y".repeat(59)} ${"z".repeat(60)}`, ["y".repeat(59)]],
    ["", []],
  ])("%j gives %j", (text, tokens) => {
    expect(tokenize(text)).toEqual(tokens);
  });
});

describe("chunking", () => {
  it.each([
    [0, [[0, 0]]],
    [1000, [[0, 1000]]],
    [
      1001,
      [
        [0, 1000],
        [800, 1001],
      ],
    ],
    [
      1800,
      [
        [0, 1000],
        [800, 1800],
      ],
    ],
    [
      2500,
      [
        [0, 1000],
        [800, 1800],
        [1600, 2500],
      ],
    ],
  ])("a %i-character text is cut at %j", (length, spans) => {
    const text = Array.from({ length }, (_, index) => String.fromCharCode(33 + (index % 90))).join("");
    expect(chunkText(text)).toEqual(spans.map(([start, end]) => text.slice(start, end)));
  });
});

describe("skipped paths", () => {
  it.each([
    ["src/main.ts", false],
    [".env.example", false],
    ["config/.env.sample.json", false],
    ["credentials.template.yaml", false],
    [".environment", false],
    ["keys.txt", false],
    [".env", true],
    [".env.local", true],
    ["server.pem", true],
    ["certs/Client.P12", true],
    [".npmrc.bak", true],
    ["config/secrets/app.json", true],
    ["id_rsa", true],
    ["node_modules/x/index.js", true],
    ["app/build/out.js", true],
    ["__pycache__/m.py", true],
    [".tovrane/vector-cache.json", true],
    ["logo.PNG", true],
    ["clip.mkv", true],
    ["song.flac", true],
    ["package-lock.json", false],
    ["Cargo.lock", true],
  ])("%s skipped: %s", (path, skipped) => {
    expect(isSkippedIndexPath(path)).toBe(skipped);
  });
});

describe("BM25", () => {
  // N = 3, lengths 3, 2, 4, average 3; k1 = 1.5, b = 0.75.
  const index = new KeywordIndex();
  index.add("a", "apple banana apple", (terms) => terms);
  index.add("b", "banana cherry", (terms) => terms);
  index.add("c", "cherry date elder fig", (terms) => terms);
  index.recomputeStatistics();

  it("scores one rare term", () => {
    // idf = ln(1 + 2.5 / 1.5) = ln(8/3); tf 2 at average length: 2 × 2.5 / (2 + 1.5)
    expect(index.scores("Apple")).toEqual([{ path: "a", score: expect.closeTo(Math.log(8 / 3) * (5 / 3.5), 10) }]);
    expect(index.scores("Apple")[0]!.score).toBeCloseTo(1.401184, 5);
  });

  it("sums the terms and weighs document length", () => {
    // idf = ln(1 + 1.5 / 2.5) = ln 1.6 for banana and for cherry.
    // a: banana at length 3 → 2.5 / 2.5; b: both at length 2 → 2.5 / 2.125 each; c: cherry at length 4 → 2.5 / 2.875.
    const scores = index.scores("banana cherry banana");
    expect(scores.map((score) => score.path)).toEqual(["b", "a", "c"]);
    expect(scores.map((score) => score.score)).toEqual([
      expect.closeTo(1.105892, 5),
      expect.closeTo(0.470004, 5),
      expect.closeTo(0.408699, 5),
    ]);
  });

  it("answers nothing for an empty index, a query without tokens or unknown words", () => {
    expect(new KeywordIndex().scores("apple")).toEqual([]);
    expect(index.scores("a ! ?")).toEqual([]);
    expect(index.scores("zebra")).toEqual([]);
  });

  it("drops a file's postings when it is replaced or removed", () => {
    const changing = new KeywordIndex();
    changing.add("x", "alpha beta", (terms) => terms);
    changing.add("x", "beta gamma", (terms) => terms);
    expect([...changing.postings.keys()].sort()).toEqual(["beta", "gamma"]);
    changing.remove("x");
    changing.recomputeStatistics();
    expect(changing.postings.size).toBe(0);
    expect([changing.totalDocs, changing.avgDocLength]).toEqual([0, 0]);
  });
});

describe("cosine similarity", () => {
  it.each([
    [[1, 0], [1, 0], 1],
    [[1, 0], [0, 1], 0],
    [[1, 2, 3], [2, 4], 1],
    [[0, 0], [1, 1], 0],
    [[1, 1], [-1, -1], -1],
  ])("%j · %j = %d", (left, right, expected) => {
    expect(cosineSimilarity(left, right)).toBeCloseTo(expected, 10);
  });
});
