import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type EmbeddingClient, type IndexerDoors, ProjectIndexer, type WorkspaceItem } from "./projectIndexer";

// A project under a "build" folder: folders above the project never hide it.
const PROJECT = "/work/build/project";
const CACHE = "/data/project-data/project-x/semantic-index/vector-cache.json";
const at = (name: string) => `${PROJECT}/${name}`;

class FakeProject {
  readonly files = new Map<string, string>();
  readonly reads: string[] = [];
  cacheText: string | null = null;

  doors(): IndexerDoors {
    return {
      resolvePath: async (path) => {
        if (path.includes("refused")) throw new Error("Agent workspace paths must stay inside the current project.");
        return path;
      },
      readText: async (path) => {
        this.reads.push(path);
        const text = this.files.get(path);
        if (text === undefined) throw new Error(`No such file: ${path}`);
        return text;
      },
      size: async (path) => {
        const text = this.files.get(path);
        if (text === undefined) throw new Error(`No such file: ${path}`);
        return new TextEncoder().encode(text).length;
      },
      cacheFile: async () => CACHE,
      readCache: async () => {
        if (this.cacheText === null) throw new Error("No such file");
        return this.cacheText;
      },
      writeCache: async (_path, text) => void (this.cacheText = text),
    };
  }

  items(): WorkspaceItem[] {
    return [...this.files.keys()].map((path) => ({
      name: path.slice(path.lastIndexOf("/") + 1),
      path,
      isDirectory: false,
    }));
  }
}

/** Embeds by counting three topic words, so similarities are easy to foresee. */
class TopicEmbedder implements EmbeddingClient {
  readonly batches: string[][] = [];
  async getEmbeddings(texts: string[]): Promise<number[][]> {
    this.batches.push(texts);
    return texts.map((text) => ["network", "storage", "display"].map((word) => text.split(word).length - 1));
  }
}

let project: FakeProject;

beforeEach(() => {
  project = new FakeProject();
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

afterEach(() => {
  vi.useRealTimers();
});

describe("building the index", () => {
  it("indexes the first 600 indexable files of the items, skipping folders, credentials and media", async () => {
    for (let index = 0; index < 700; index += 1)
      project.files.set(at(`src/file${String(index).padStart(3, "0")}.ts`), `word${index} shared`);
    project.files.set(at(".env.local"), "SECRET=1");
    project.files.set(at("server.pem"), "key");
    project.files.set(at("logo.png"), "png");
    const items: WorkspaceItem[] = [
      { name: ".env.example", path: at(".env.example"), isDirectory: false },
      {
        name: "node_modules",
        path: at("node_modules"),
        isDirectory: true,
        children: [{ name: "x.js", path: at("node_modules/x.js"), isDirectory: false }],
      },
      ...project.items(),
    ];
    project.files.set(at(".env.example"), "EXAMPLE_SETTING=1");

    const indexer = new ProjectIndexer(project.doors());
    await indexer.buildIndex(PROJECT, items);

    expect(indexer.getStats()).toMatchObject({ totalDocs: 600, isIndexing: false });
    expect(project.reads).not.toContain(at(".env.local"));
    expect(project.reads).not.toContain(at("server.pem"));
    expect(project.reads).not.toContain(at("logo.png"));
    expect(project.reads).not.toContain(at("node_modules/x.js"));
    expect((await indexer.search("example_setting"))[0]).toMatchObject({
      path: at(".env.example"),
      content: "EXAMPLE_SETTING=1",
    });
    expect(await indexer.search("word598")).toHaveLength(1);
    expect(await indexer.search("word599")).toEqual([]);
  });

  it("leaves out files the guard refuses or that cannot be read, and answers empty content for one that vanished", async () => {
    project.files.set(at("refused/a.ts"), "alpha");
    project.files.set(at("b.ts"), "alpha beta");
    const items = [...project.items(), { name: "missing.ts", path: at("missing.ts"), isDirectory: false }];
    const indexer = new ProjectIndexer(project.doors());
    await indexer.buildIndex(PROJECT, items);
    expect(indexer.getStats().totalDocs).toBe(1);
    project.files.delete(at("b.ts"));
    expect(await indexer.search("alpha")).toEqual([{ path: at("b.ts"), score: expect.any(Number), content: "" }]);
  });
});

describe("semantic search", () => {
  beforeEach(() => {
    project.files.set(at("net.ts"), "network network socket request");
    project.files.set(at("disk.ts"), "storage disk request request");
    project.files.set(at("screen.ts"), "display pixels");
    project.files.set(at("big.ts"), `request ${"network ".repeat(3000)}`);
  });

  it("answers exactly the keyword order without embeddings", async () => {
    const indexer = new ProjectIndexer(project.doors());
    await indexer.buildIndex(PROJECT, project.items());
    const keyword = await indexer.search("request network", 5);
    expect(await indexer.searchSemantic("request network", 5)).toEqual(keyword);
    indexer.setAIService({
      getEmbeddings: async () => Promise.reject(new Error("Embeddings are not supported by this AI provider.")),
    });
    expect(await indexer.searchSemantic("request network", 5)).toEqual(keyword);
  });

  it("blends keyword and chunk similarity, embedding in batches of 20 and once per file", async () => {
    const embedder = new TopicEmbedder();
    const indexer = new ProjectIndexer(project.doors());
    indexer.setAIService(embedder);
    await indexer.buildIndex(PROJECT, project.items());

    const results = await indexer.searchSemantic("storage request", 3);
    // disk.ts: best keyword score (0.3) and a chunk pointing at storage (0.7).
    expect(results[0]).toMatchObject({ path: at("disk.ts"), content: "storage disk request request" });
    expect(results[0]!.score).toBeCloseTo(1, 10);
    // big.ts has 24,008 characters: 30 chunks, embedded as 20 and 10.
    expect(embedder.batches.map((batch) => batch.length)).toEqual([1, 1, 1, 20, 10]);
    expect(embedder.batches[2]).toEqual(["network network socket request"]);

    embedder.batches.length = 0;
    await indexer.searchSemantic("storage request", 3);
    expect(embedder.batches).toEqual([["storage request"]]);
  });

  it("reuses cached vectors after a rebuild while the content is unchanged", async () => {
    const first = new ProjectIndexer(project.doors());
    first.setAIService(new TopicEmbedder());
    await first.buildIndex(PROJECT, project.items());
    await first.searchSemantic("network request");
    await first.whenCacheSaved();
    const cached = JSON.parse(project.cacheText!);
    expect(Object.keys(cached).sort()).toEqual([at("big.ts"), at("disk.ts"), at("net.ts")]);
    expect(cached[at("net.ts")]).toMatchObject({
      fingerprint: expect.stringMatching(/^30:/),
      chunks: [{ text: "network network socket request", vector: [2, 0, 0] }],
    });

    project.files.set(at("net.ts"), "network socket request changed");
    const embedder = new TopicEmbedder();
    const second = new ProjectIndexer(project.doors());
    second.setAIService(embedder);
    await second.buildIndex(PROJECT, project.items());
    await second.searchSemantic("network request");
    expect(embedder.batches).toEqual([["network request"], ["network socket request changed"]]);
  });

  it.each([
    ["read and found too long", 300_000, true],
    ["too large to read", 1_000_000, false],
  ])(
    "drops the entry of a file that grew past the size limit (%s), from the index and the cache",
    async (_, length, read) => {
      const indexer = new ProjectIndexer(project.doors());
      indexer.setAIService(new TopicEmbedder());
      await indexer.buildIndex(PROJECT, project.items());
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
      await indexer.searchSemantic("storage request");
      project.files.set(at("disk.ts"), `storage ${"x".repeat(length)}`);
      project.reads.length = 0;
      indexer.scheduleReindex(at("disk.ts"), "modify");
      await vi.advanceTimersByTimeAsync(800 + 600 + 10);
      expect(project.reads.includes(at("disk.ts"))).toBe(read);
      expect(indexer.getStats().totalDocs).toBe(3);
      expect((await indexer.search("storage")).map((result) => result.path)).toEqual([]);
      project.files.set(at("net.ts"), "network storage");
      indexer.scheduleReindex(at("net.ts"), "modify");
      await vi.advanceTimersByTimeAsync(1410);
      await indexer.searchSemantic("storage");
      await indexer.whenCacheSaved();
      expect(Object.keys(JSON.parse(project.cacheText!))).not.toContain(at("disk.ts"));
    },
  );
});

describe("keeping the index current", () => {
  it("drops removed files at once and re-indexes changed ones after the pause", async () => {
    project.files.set(at("src/a.ts"), "alpha");
    project.files.set(at("src/b.ts"), "beta");
    const indexer = new ProjectIndexer(project.doors());
    await indexer.buildIndex(PROJECT, project.items());
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    expect(indexer.getStats().totalDocs).toBe(2);

    indexer.scheduleReindex(at("src"), "remove");
    expect(indexer.getStats().totalDocs).toBe(0);

    project.files.set(at("src/a.ts"), "gamma");
    project.files.set(at("src/c.ts"), "gamma delta");
    indexer.scheduleReindex(at("src/a.ts"), "modify");
    await vi.advanceTimersByTimeAsync(500);
    indexer.scheduleReindex(at("src/c.ts"), "create");
    indexer.scheduleReindex(at(".env"), "create");
    await vi.advanceTimersByTimeAsync(799);
    expect(indexer.getStats().totalDocs).toBe(0);
    await vi.advanceTimersByTimeAsync(700);
    expect(indexer.getStats().totalDocs).toBe(2);
    expect((await indexer.search("gamma")).map((result) => result.path).sort()).toEqual([
      at("src/a.ts"),
      at("src/c.ts"),
    ]);
    expect(console.log).toHaveBeenCalledWith("[ProjectIndexer] Re-indexed 2 file(s).");
  });

  it("reads again every file it holds below a changed folder, the project itself included", async () => {
    project.files.set(at("src/a.ts"), "alpha");
    project.files.set(at("docs/b.md"), "beta");
    const indexer = new ProjectIndexer(project.doors());
    await indexer.buildIndex(PROJECT, project.items());
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    project.files.set(at("src/a.ts"), "gamma");
    project.files.set(at("docs/b.md"), "gamma too");
    project.reads.length = 0;

    indexer.scheduleReindex(at("src"), "modify");
    await vi.advanceTimersByTimeAsync(1500);
    expect(project.reads).toEqual([at("src/a.ts")]);

    indexer.scheduleReindex(PROJECT, "modify");
    await vi.advanceTimersByTimeAsync(1500);
    expect((await indexer.search("gamma")).map((result) => result.path).sort()).toEqual([
      at("docs/b.md"),
      at("src/a.ts"),
    ]);
  });
});
