import { describe, expect, it } from "vitest";
import { defaultRules, type RoomRules } from "./roomRules";
import {
  addRepo,
  chooseFolder,
  folderLevel,
  moveRole,
  offeredFolders,
  parseCodeowners,
  readCodeowners,
  readLaneText,
  removeRepo,
  repoProblem,
  setRoleBranch,
  type SetupDoors,
} from "./roomSetup";

const rules = (change: Partial<RoomRules> = {}): RoomRules => ({ ...defaultRules(), ...change });
const twoRepos = (change: Partial<RoomRules> = {}) =>
  rules({
    repos: [
      { id: "app", name: "app", remoteUrl: "git@host.example:team/app.git", branch: "main" },
      { id: "api", name: "api", remoteUrl: "https://host.example/team/api" },
    ],
    ...change,
  });
const ROOM_REMOTE = "https://host.example/team/app.git";

describe("CODEOWNERS", () => {
  it.each([
    ["/web/ @acme/frontend", { FRONTEND: ["web"] }],
    ["*.js @frontend", {}],
    ["/docs/*.md @designer", {}],
    ["/src/** @Backend\n/src/ @backend-team", { BACKEND: ["src"] }],
    ["api/  @someone @org/BACKEND # the server\n# web/ @frontend", { BACKEND: ["api"] }],
    ["/shared/ @frontend @backend", { FRONTEND: ["shared"], BACKEND: ["shared"] }],
    ["docs\\guide/ reviewer@example.com", {}],
    ["/tools/ @org/reviewer\r\n/ @frontend\n../up/ @frontend\n/lonely/", { REVIEWER: ["tools"] }],
    ["/app/ @FullStack @DESIGNER", { FULLSTACK: ["app"], DESIGNER: ["app"] }],
  ])("%j gives %j", (text, lanes) => {
    expect(parseCodeowners(text)).toEqual(lanes);
  });

  const disk = (files: Record<string, string>): SetupDoors => ({
    listFolder: () => Promise.resolve([]),
    exists: (path) => Promise.resolve(path in files),
    readText: (path) => Promise.resolve(files[path] ?? ""),
  });

  it.each([
    ["", {}, null, "Open the project folder on this computer to read its CODEOWNERS."],
    ["/p", {}, null, "No CODEOWNERS file found in .github/, the top folder, or docs/."],
    [
      "/p",
      { "/p/docs/CODEOWNERS": "/web/ @someone" },
      null,
      "Found CODEOWNERS, but no owner matched a role name here.",
    ],
    [
      "/p",
      { "/p/CODEOWNERS": "/web/ @frontend\n/api/ @backend @frontend", "/p/docs/CODEOWNERS": "/docs/ @designer" },
      { FRONTEND: ["web", "api"], BACKEND: ["api"] },
      "Read 2 folder(s) from CODEOWNERS.",
    ],
    [
      "/p/",
      { "/p/.github/CODEOWNERS": "/ui/ @frontend", "/p/CODEOWNERS": "/api/ @backend" },
      { FRONTEND: ["ui"] },
      "Read 1 folder(s) from CODEOWNERS.",
    ],
  ])("in %j with %j reads %j", async (root, files, lanes, message) => {
    const read = await readCodeowners(disk(files), root);
    expect(read.lanes).toEqual(lanes);
    expect(read.message).toBe(message);
  });
});

describe("folder tree", () => {
  const entry = (name: string, is_dir = true) => ({ name, path: `/p/${name}`, is_dir });

  it("offers visible folders and .github, sorted by name, without build and tool folders", () => {
    const listing = [
      entry("web"),
      entry("README.md", false),
      entry(".github"),
      entry(".git"),
      entry(".env"),
      entry("node_modules"),
      entry("Docs"),
      entry("api"),
      null,
      ...["dist", "build", "target", "out", "coverage", ".next", ".turbo", ".cache", ".venv", "venv"].map((name) =>
        entry(name),
      ),
      ...["__pycache__", ".idea", ".vscode", "Pods", "DerivedData"].map((name) => entry(name)),
      entry("outputs"),
      entry("docs"),
    ];
    expect(offeredFolders(listing, "/p").map((folder) => folder.path)).toEqual([
      ".github",
      "api",
      "Docs",
      "docs",
      "outputs",
      "web",
    ]);
  });

  it("lists one level below the project with paths relative to it", async () => {
    const asked: string[] = [];
    const doors: SetupDoors = {
      listFolder: (path) => {
        asked.push(path);
        return Promise.resolve([
          { name: "src", path: `${path}/src`, is_dir: true },
          { name: "build", path: `${path}/build`, is_dir: true },
        ]);
      },
      exists: () => Promise.resolve(false),
      readText: () => Promise.resolve(""),
    };
    expect(await folderLevel(doors, "/p", "")).toEqual([{ name: "src", path: "src" }]);
    expect(await folderLevel(doors, "/p", "web/app")).toEqual([{ name: "src", path: "web/app/src" }]);
    expect(asked).toEqual(["/p", "/p/web/app"]);
  });
});

describe("choosing folders", () => {
  it.each([
    // lanes before, role, folder, lanes after
    [{}, "FRONTEND", "web", { FRONTEND: ["web"] }],
    [{ FRONTEND: ["web"] }, "FRONTEND", "web", { FRONTEND: [] }],
    [{ FRONTEND: ["web", "shared"] }, "BACKEND", "shared", { FRONTEND: ["web"], BACKEND: ["shared"] }],
    [{ FRONTEND: ["web/src"] }, "BACKEND", "web", { FRONTEND: ["web/src"], BACKEND: ["web"] }],
  ])("%j: %s chooses %s → %j", (lanes, role, path, after) => {
    expect(chooseFolder(rules({ lanes }), role, path).rules.lanes).toEqual(after);
  });

  it("takes a folder only from roles in the same repository", () => {
    const start = twoRepos({ lanes: { FRONTEND: ["src"], BACKEND: ["src"] }, roleGit: { BACKEND: { repoId: "api" } } });
    // The designer works in the room's repository (app, by its address), as the frontend does.
    expect(chooseFolder(start, "DESIGNER", "src", ROOM_REMOTE).rules.lanes).toEqual({
      FRONTEND: [],
      BACKEND: ["src"],
      DESIGNER: ["src"],
    });
  });

  it("refuses a 25th folder and says so", () => {
    const full = rules({ lanes: { FRONTEND: Array.from({ length: 24 }, (_, index) => `f${index}`) } });
    const change = chooseFolder(full, "FRONTEND", "more");
    expect(change.rules).toBe(full);
    expect(change.notice).toBe("Frontend already has 24 folders. Remove one first.");
  });

  it("reads typed lanes as every device does", () => {
    expect(readLaneText(" web/ , ./api/**, web, ../x, , C:\\no\\..\\way, docs\\guide")).toEqual([
      "web",
      "api",
      "docs/guide",
    ]);
  });
});

describe("repositories and role branches", () => {
  it("moving a role to another repository clears its folders there and says so", () => {
    const start = twoRepos({ lanes: { BACKEND: ["server"], FRONTEND: ["web"] } });
    const moved = moveRole(start, "BACKEND", "api", ROOM_REMOTE);
    expect(moved.rules.roleGit).toEqual({ BACKEND: { repoId: "api" } });
    expect(moved.rules.lanes).toEqual({ BACKEND: [], FRONTEND: ["web"] });
    expect(moved.notice).toBe("Backend now works in api. Its folders in the other one were cleared.");
    // Naming the repository it already works in changes nothing of its folders.
    const same = moveRole(start, "FRONTEND", "app", ROOM_REMOTE);
    expect(same.rules.lanes.FRONTEND).toEqual(["web"]);
    expect(same.notice).toBeUndefined();
    // Back to the room's own: cleared again; the branch stays.
    const back = moveRole(
      { ...moved.rules, lanes: { BACKEND: ["routes"] }, roleGit: { BACKEND: { repoId: "api", branch: "be" } } },
      "BACKEND",
      "",
      ROOM_REMOTE,
    );
    expect(back.rules.roleGit).toEqual({ BACKEND: { branch: "be" } });
    expect(back.notice).toBe("Backend now works in app. Its folders in the other one were cleared.");
  });

  it("adds repositories with fresh ids and refuses bad entries", () => {
    let current = rules();
    current = addRepo(current, { name: "", remoteUrl: "git@host.example:team/web-app.git", branch: "" }).rules;
    current = addRepo(current, { name: "Web App", remoteUrl: "https://other.example/web", branch: "dev" }).rules;
    expect(current.repos).toEqual([
      { id: "web-app", name: "web-app", remoteUrl: "git@host.example:team/web-app.git" },
      { id: "web-app-2", name: "Web App", remoteUrl: "https://other.example/web", branch: "dev" },
    ]);
    expect(repoProblem({ name: "", remoteUrl: "--upload-pack=x", branch: "" })).toMatch(/begin with -/);
    expect(repoProblem({ name: "", remoteUrl: "a b", branch: "" })).toMatch(/without spaces/);
    expect(repoProblem({ name: "", remoteUrl: "x", branch: "a..b" })).toMatch(/branch name/);
    expect(addRepo(current, { name: "", remoteUrl: "", branch: "" }).notice).toBe("Give the repository's address.");
  });

  it("removing a repository sends its roles back to the room's own without their folders", () => {
    const start = twoRepos({ lanes: { BACKEND: ["server"] }, roleGit: { BACKEND: { repoId: "api" } } });
    const removed = removeRepo(start, "api", ROOM_REMOTE);
    expect(removed.rules.repos?.map((repo) => repo.id)).toEqual(["app"]);
    expect(removed.rules.roleGit).toBeUndefined();
    expect(removed.rules.lanes.BACKEND).toEqual([]);
    expect(removeRepo(removed.rules, "app").rules.repos).toBeUndefined();
  });

  it("sets and clears a role's branch", () => {
    const set = setRoleBranch(rules(), "DESIGNER", " design/tokens ");
    expect(set.roleGit).toEqual({ DESIGNER: { branch: "design/tokens" } });
    expect(setRoleBranch(set, "DESIGNER", "").roleGit).toBeUndefined();
  });
});
