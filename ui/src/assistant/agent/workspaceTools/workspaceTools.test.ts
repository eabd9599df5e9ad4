import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { agentHash } from "../../../base/editWorkers/hashes";
import { createFolder, pathExists, readTextFile, writeBinaryFile, writeTextFile } from "../../../invoke/services";
import { DiskShell } from "../../../testing/diskShell.mjs";
import { base64Of } from "../../sessions/dataUrl";
import { isImageToolResult, type ToolArgs, type ToolHandlers } from "../toolTypes";
import { createWorkspaceTools, STALE_RUN, type WorkspaceToolDoors } from ".";
import { makeLink } from "./nativeStandIns.mjs";
import { CREDENTIAL_BLOCKED, MEDIA_REFUSED } from "./paths";
import { isCredentialPath } from "../../../base/credentialPaths";
import { SUBMODULES_OFF } from "../../../frame/gitSettingsTrust";
import { TestHost, testDoors } from "./testSupport";

let disk: DiskShell;
let root: string;
let host: TestHost;
let tools: ToolHandlers;

function withDoors(overrides: Partial<WorkspaceToolDoors> = {}) {
  tools = createWorkspaceTools(host, testDoors(root, overrides));
}

beforeEach(async () => {
  disk = new DiskShell();
  root = `${disk.root}/project`;
  await createFolder(root);
  host = new TestHost(root);
  withDoors();
});
afterEach(() => disk.dispose());

const call = (name: string, args: ToolArgs = {}) => tools[name]!(args) as Promise<string>;
const write = (name: string, text: string) => writeTextFile(`${root}/${name}`, text);
const numbered = (count: number, prefix = "line") =>
  Array.from({ length: count }, (_, index) => `${prefix} ${index + 1}`).join("\n");
const LATIN1 = [0x63, 0x61, 0x66, 0xe9, 0x0a]; // "café\n" in Latin-1: not UTF-8
const PNG = [137, 80, 78, 71, 13, 10, 26, 10];

describe("path resolution", () => {
  beforeEach(async () => {
    await createFolder(`${disk.root}/outside`);
    await writeTextFile(`${disk.root}/outside/notes.txt`, "outside notes\n");
    await writeTextFile(`${disk.root}/outside/.env`, "TOKEN=1\n");
    await createFolder(`${root}/config/secrets`);
    await write("config/secrets/app.json", "{}");
    await write(".env.example", "TOKEN=\n");
    makeLink(`${disk.root}/outside`, `${root}/out`);
  });

  it.each([
    ["a credential file", ".env", CREDENTIAL_BLOCKED],
    ["a file below a credential folder", "config/secrets/app.json", CREDENTIAL_BLOCKED],
    ["a key file, any case", "certs/Server.PEM", CREDENTIAL_BLOCKED],
    ["a video", "media/clip.MP4", MEDIA_REFUSED],
    ["a '..' that stays inside", "src/../.env.example", "may not contain '..'"],
    ["a relative path through a link out of the project", "out/notes.txt", "must stay inside the current project"],
  ])("refuses %s before anything is read", async (_case, path, message) => {
    await expect(call("read_file", { path })).rejects.toThrow(message);
    expect(host.externalReads).toEqual([]);
  });

  it("never offers an outside read for an absolute path through a link inside the project", async () => {
    host.approveExternal = true;
    await expect(call("read_file", { path: `${root}/out/notes.txt` })).rejects.toThrow(
      "must stay inside the current project",
    );
    expect(host.externalReads).toEqual([]);
  });

  it("reads a template of a credential name, and credential files once access is on", async () => {
    expect(await call("read_file", { path: ".env.example" })).toContain("TOKEN=");
    host.credentials = true;
    expect(await call("read_file", { path: "config/secrets/app.json" })).toBe(
      `Read config/secrets/app.json\nhash: ${agentHash("{}")}\n\n{}`,
    );
  });

  it("asks once for an outside file and reads it only when the user allows", async () => {
    const outside = `${disk.root}/outside/notes.txt`;
    await expect(call("read_file", { path: outside })).rejects.toThrow(
      "External read was not approved. No access was granted.",
    );
    host.approveExternal = true;
    expect(await call("read_file", { path: outside })).toContain("outside notes");
    expect(host.externalReads).toEqual([
      { path: outside, directory: false },
      { path: outside, directory: false },
    ]);
    host.credentials = true;
    await expect(call("read_file", { path: `${disk.root}/outside/.env` })).rejects.toThrow(
      "Credential files cannot be granted through external read access.",
    );
  });

  it("lists an outside folder only when the picked folder is the approved one, without credential files", async () => {
    const outside = `${disk.root}/outside`;
    host.approveExternal = true;
    let picked: string | null = `${disk.root}/elsewhere`;
    withDoors({ pickFolder: async () => picked });
    await expect(call("list_files", { path: outside })).rejects.toThrow(
      "The selected folder did not match the requested path.",
    );
    picked = outside;
    const listing = await call("list_files", { path: outside });
    expect(listing).toContain("📄 notes.txt (file · 14 bytes)");
    expect(listing).not.toContain(".env");
  });

  it("tests credential names as the settings page promises", () => {
    const refused = [
      ".env",
      ".env.local",
      ".ENVRC",
      ".npmrc.bak",
      ".secrets",
      "secrets.json",
      "Credentials.yml",
      "id_rsa",
      "server.key",
      "a/secrets/b.ts",
    ];
    const allowed = [
      ".env.example",
      ".env.sample.json",
      "credentials.template.yaml",
      "secrets.dist",
      "id_rsa.pub",
      "my-secrets.json",
      ".environment",
      "keys.txt",
    ];
    expect(refused.filter((path) => !isCredentialPath(path))).toEqual([]);
    expect(allowed.filter(isCredentialPath)).toEqual([]);
  });
});

describe("reads", () => {
  it("answers the content, then the short unchanged form, a range, or a cut for a long file", async () => {
    await createFolder(`${root}/src`);
    await write("src/app.ts", "one\ntwo\nthree");
    const hash = agentHash("one\ntwo\nthree");
    expect(await call("read_file", { path: "src/app.ts" })).toBe(`Read src/app.ts\nhash: ${hash}\n\none\ntwo\nthree`);
    const again = await call("read_file", { path: "src/app.ts" });
    expect(again).toMatch(/^File is unchanged since the last read: src\/app.ts\nlines: 3\nchars: 13\nhash: /);
    expect(again).toContain("startLine 1 and endLine 3");
    expect(await call("read_file", { path: "src/app.ts", startLine: 2, endLine: 9 })).toBe(
      `Read src/app.ts #L2-3 of 3\nhash: ${hash}\nFile context cached for efficiency. Re-read with read_file/analyze_file if fresh exact content is clearer, or use get_cached_file_context for another remembered line range.\n\ntwo\nthree`,
    );
    const long = "x".repeat(12_000);
    await write("long.txt", long);
    const cut = await call("read_file", { path: "long.txt" });
    expect(cut).toContain("Output is truncated.");
    expect(cut).toContain("[4000 characters omitted; use a cache retrieval tool if exact output is needed]");
    expect(cut.length).toBeLessThan(8_500);
  });

  it("reads attachments and refuses an image as text", async () => {
    host.resolvedAttachments.set("doc-1", { kind: "file", name: "notes.md", text: "attached text" });
    host.resolvedAttachments.set("img-1", {
      kind: "image",
      name: "shot.png",
      mimeType: "image/png",
      dataUrl: "data:image/png;base64,",
    });
    expect(await call("read_file", { path: "attachment:doc-1" })).toContain("attached text");
    await expect(call("read_file", { path: "attachment:img-1" })).rejects.toThrow(
      "shot.png is an image. Use read_images with attachment:img-1.",
    );
    await expect(call("read_file", { path: "attachment:gone" })).rejects.toThrow(
      "This text attachment is not available in the current chat session.",
    );
    host.requestImageList = [
      { path: "assets/logo.png", name: "logo.png", mimeType: "image/png", dataUrl: "data:image/png;base64," },
    ];
    await expect(call("read_file", { path: "assets\\logo.png" })).rejects.toThrow(
      "This image is already attached to the current request.",
    );
  });

  it.each([
    [{ startLine: 0, endLine: 2 }, "analyze_file requires a valid inclusive 1-based startLine/endLine range."],
    [{ startLine: 3, endLine: 2 }, "analyze_file requires a valid inclusive 1-based startLine/endLine range."],
    [{ startLine: 1.5, endLine: 2 }, "analyze_file requires a valid inclusive 1-based startLine/endLine range."],
    [{ startLine: 2, endLine: 9 }, "analyze_file range #L2-9 is outside the file, which has 3 lines."],
  ])("analyze_file checks its range like replace_lines: %j", async (range, message) => {
    await write("a.ts", "a\nb\nc");
    await expect(call("analyze_file", { path: "a.ts", ...range })).rejects.toThrow(message);
  });

  it("analyze_file and get_cached_file_context answer their ranges and previews", async () => {
    await write("a.ts", numbered(100));
    expect(await call("analyze_file", { path: "a.ts", startLine: "2", endLine: 3 })).toBe(
      `Analyzed a.ts #L2-3\nhash: ${agentHash(numbered(100))}\n\nline 2\nline 3`,
    );
    const preview = await call("get_cached_file_context", { path: "a.ts" });
    expect(preview).toContain("Preview #L1-80:\nline 1\n");
    expect(preview).not.toContain("line 81");
    expect(await call("get_cached_file_context", { path: "a.ts", startLine: 99 })).toBe(
      "Cached file a.ts #L99-100 of 100:\nline 99\nline 100",
    );
  });

  it("lists folders first, counts what it leaves out, and keeps credential files out", async () => {
    for (let index = 0; index < 90; index += 1) await createFolder(`${root}/dir${String(index).padStart(2, "0")}`);
    await write("b.txt", "bb");
    await write("A.txt", "a");
    await write(".env", "SECRET=1");
    const listing = await call("list_files", {});
    const lines = listing.split("\n");
    expect(lines.slice(0, 4)).toEqual([
      "Analyzed folder .",
      "90 folder(s), 2 file(s).",
      "Folders:",
      "  📁 dir00 (dir)",
    ]);
    expect(lines.filter((line) => line.includes("(dir)"))).toHaveLength(80);
    expect(lines.slice(-4)).toEqual([
      "Files:",
      "  📄 A.txt (file · 1 bytes)",
      "  📄 b.txt (file · 2 bytes)",
      "... and 10 more item(s). Call list_files for a specific subfolder if needed.",
    ]);
  });

  it("reads back cached tool results and command output, not those cached with credential access on", async () => {
    host.credentials = true;
    const secret = host.toolResults.cache("run_command", "cat .env", "A=1\nB=2");
    host.credentials = false;
    const plain = host.toolResults.cache("run_command", "ls", "a\nb\nc");
    host.lastCommand = plain;
    expect(await call("get_cached_tool_result", { id: plain, startLine: 2 })).toBe(
      `Cached tool result ${plain} (run_command: ls) #L2-3 of 3:\nb\nc`,
    );
    expect(await call("get_cached_tool_result", { id: secret })).toMatch(
      /^Cached results from when credential-file access was enabled/,
    );
    expect(await call("get_cached_tool_result", { id: "tool-99" })).toMatch(
      /^No cached tool result found for tool-99\./,
    );
    expect(await call("get_last_command_output", { endLine: 1 })).toBe(`Cached command output ${plain} #L1-1 of 3:\na`);
    expect(await call("get_last_command_output", { id: secret })).toBe(
      "This cached command output is unavailable after credential-file access was turned off.",
    );
    host.lastCommand = null;
    expect(await call("get_last_command_output")).toBe("No command output has been cached yet.");
  });

  it("needs an open project", async () => {
    host.project = null;
    await expect(call("read_file", { path: "a.ts" })).rejects.toThrow("No project path set");
    expect(await call("apply_diff", { path: "a.ts" })).toMatch(
      /^apply_diff is temporarily disabled.* Requested path: a.ts\.$/,
    );
  });
});

describe("writes", () => {
  it("refuses a blind rewrite of an unread file and one that cuts a changed file short", async () => {
    await write("big.ts", numbered(100));
    const unread = await call("write_file", { path: "big.ts", content: numbered(60, "new") });
    expect(unread).toBe(
      "[FILE CHANGE REFUSED]\nPath: big.ts\nReason: big.ts already exists (100 lines) and you have not read it, so a full rewrite could drop code you have not seen.\nNothing was written. Read the file first, then use replace_in_file or replace_lines for targeted edits, or write_file with the complete new content.",
    );
    await call("read_file", { path: "big.ts" });
    await write("big.ts", numbered(100, "changed"));
    expect(await call("write_file", { path: "./big.ts", content: numbered(60, "new") })).toContain(
      "Reason: the file changed since you last read it, and this rewrite would cut it from 100 lines to 60 lines.",
    );
    expect(host.applied).toEqual([]);
    expect(await call("write_file", { path: "big.ts", content: numbered(80, "new") })).toBe(
      "Successfully wrote to big.ts (+80 -100)",
    );
    expect(host.applied).toEqual([{ path: `${disk.root}/project/big.ts`, content: numbered(80, "new") }]);
    // The written text is what the agent now knows: a further rewrite is not blind.
    await write("big.ts", numbered(80, "new"));
    expect(await call("write_file", { path: "big.ts", content: "short" })).toMatch(/^Successfully wrote/);
  });

  it("records a new file as created, an existing empty one as edited, and proposes in ask mode", async () => {
    expect(await call("write_file", { path: "src/new/a.ts", content: "a\nb" })).toBe(
      "Successfully wrote to src/new/a.ts (+2 -0)",
    );
    await write("empty.ts", "");
    host.mode = "ask";
    expect(await call("write_file", { path: "empty.ts", content: "x" })).toBe(
      "Successfully proposed changes to empty.ts (+1 -0)",
    );
    expect(host.actions.map(({ tool, path, snapshot }) => [tool, path, snapshot.actionKind, snapshot.isNew])).toEqual([
      ["write_file", "src/new/a.ts", "create", true],
      ["write_file", "empty.ts", "edit", false],
    ]);
    expect(host.proposed).toEqual([{ path: `${root}/empty.ts`, content: "x" }]);
    expect(host.awaited).toEqual([{ type: "file-change", label: "empty.ts" }]);
    expect(await pathExists(`${root}/src/new`)).toBe(false);
  });

  it("asks before changing git's own files in auto mode, and applies them in yolo mode", async () => {
    const control = [
      ".git/config",
      ".git/hooks/pre-commit",
      ".git/info/attributes",
      "sub/.git/config",
      ".GIT/config",
      ".git",
    ];
    for (const path of control)
      expect(await call("write_file", { path, content: "x" })).toMatch(/^Successfully proposed/);
    expect(host.applied).toEqual([]);
    expect(host.awaited.map((awaited) => awaited.label)).toEqual(control);
    for (const path of [".gitignore", ".github/ci.yml", "src/git/a.ts"])
      expect(await call("write_file", { path, content: "x" })).toMatch(/^Successfully wrote/);
    host.mode = "yolo";
    expect(await call("write_file", { path: ".git/config", content: "x" })).toBe(
      "Successfully wrote to .git/config (+1 -0)",
    );
  });

  it.each([
    ["opened as it is", false],
    ["opened through a link to its folder", true],
  ])(
    "asks before changing git's files or names that make a project that is no checkout a repository, %s",
    async (_name, linked) => {
      if (linked) {
        const link = `${disk.root}/linked`;
        makeLink(root, link);
        host = new TestHost(link);
        tools = createWorkspaceTools(host, testDoors(link));
      }
      const control = [
        "HEAD",
        "config",
        "objects/ab/cdef",
        "refs/heads/main",
        "packed-refs",
        "commondir",
        "gitdir",
        ".git/config",
      ];
      for (const path of control)
        expect(await call("write_file", { path, content: "x" }), path).toMatch(/^Successfully proposed/);
      expect(host.applied).toEqual([]);
      await expect(call("mkdir", { path: "objects" })).rejects.toThrow(/would make the project a Git repository/);
      expect(await pathExists(`${root}/objects`)).toBe(false);
      for (const path of ["src/config", "configs/a.json", "fmt.sh"])
        expect(await call("write_file", { path, content: "x" }), path).toMatch(/^Successfully wrote/);
      // In a checkout they are the project's own files.
      await createFolder(`${root}/.git`);
      expect(await call("write_file", { path: "config", content: "y" })).toMatch(/^Successfully wrote/);
      expect(await call("mkdir", { path: "objects" })).toMatch(/^Successfully created/);
    },
  );

  it("answers a failure for a folder", async () => {
    await createFolder(`${root}/src`);
    expect(await call("write_file", { path: "src", content: "x" })).toBe(
      "[FILE CHANGE FAILED]\nPath: src\nReason: Target path resolves to a directory, but write_file requires a complete file path.\n\nRetry with a valid file path including the filename and extension.",
    );
  });

  it.each([
    ["a binary file", [...PNG, 0, 0, 0, 0]],
    ["a file that is not UTF-8", LATIN1],
  ])("never replaces or deletes %s, whatever the mode", async (_case, bytes) => {
    await writeBinaryFile(`${root}/data.bin`, bytes);
    host.mode = "yolo";
    const refused = await call("write_file", { path: "data.bin", content: "text" });
    expect(refused).toMatch(
      /^\[FILE CHANGE REFUSED\]\nPath: data.bin\nReason: data.bin exists but cannot be read as text without loss/,
    );
    await expect(call("replace_in_file", { path: "data.bin", target: "caf", replacement: "x" })).rejects.toThrow(
      "cannot be read as text without loss",
    );
    await expect(call("delete_file", { path: "data.bin" })).rejects.toThrow("Nothing was deleted");
    expect([host.applied, host.deleted, host.actions]).toEqual([[], [], []]);
  });

  it("edits with replace_lines under the hash of a fresh read, and refuses a stale one", async () => {
    await write("a.ts", "one\ntwo\nthree\n");
    const hash = /hash: (\S+)/.exec(await call("read_file", { path: "a.ts" }))![1]!;
    expect(
      await call("replace_lines", { path: "a.ts", startLine: 2, endLine: 2, replacement: "TWO", expectedHash: hash }),
    ).toBe("Successfully replaced a.ts #L2-2 (+1 -1)");
    expect(host.applied.at(-1)!.content).toBe("one\nTWO\nthree\n");
    await write("a.ts", "one\nchanged\nthree");
    await expect(
      call("replace_lines", { path: "a.ts", startLine: 2, endLine: 2, replacement: "X", expectedHash: hash }),
    ).rejects.toThrow(
      `replace_lines refused to edit the file because it changed since it was read (expected ${hash}, current ${agentHash("one\nchanged\nthree")})`,
    );
    host.mode = "ask";
    const fresh = agentHash("one\nchanged\nthree");
    expect(
      await call("replace_lines", { path: "a.ts", startLine: "1", endLine: "3", replacement: "", expectedHash: fresh }),
    ).toBe("Successfully proposed line replacement in a.ts #L1-3 (+0 -3)");
  });

  it.each([
    [
      "replace_lines",
      { startLine: 1, endLine: 1, replacement: "x", expectedHash: "1:1" },
      "replace_lines requires a valid file path.",
    ],
    [
      "replace_lines",
      { path: "a.ts", startLine: 2, endLine: 1, replacement: "x", expectedHash: "1:1" },
      "valid inclusive 1-based",
    ],
    [
      "replace_lines",
      { path: "a.ts", startLine: 1, endLine: 1, replacement: 3, expectedHash: "1:1" },
      "replacement to be a string.",
    ],
    [
      "replace_lines",
      { path: "a.ts", startLine: 1, endLine: 1, replacement: "x", expectedHash: " " },
      "requires expectedHash",
    ],
    ["replace_in_file", { target: "a", replacement: "b" }, "replace_in_file requires a valid file path."],
    ["replace_in_file", { path: "a.ts", target: "", replacement: "b" }, "non-empty string target"],
    ["replace_in_file", { path: "a.ts", old_string: "a" }, "replacement to be a string"],
    [
      "replace_in_file",
      { path: "missing.ts", target: "a", replacement: "b" },
      "File not found: missing.ts. Nothing was changed.",
    ],
  ])("%s checks its arguments: %j", async (tool, args, message) => {
    await write("a.ts", "a\n");
    await expect(call(tool, args)).rejects.toThrow(message);
  });

  it("replaces one exact block, with the usual argument names", async () => {
    await write("a.ts", "const a = 1;\r\nconst b = 2;\r\n");
    expect(await call("replace_in_file", { path: "a.ts", old_text: "const b = 2;", new_text: "const b = 3;" })).toBe(
      "Successfully replaced text in a.ts (+1 -1)",
    );
    expect(host.applied[0]!.content).toBe("const a = 1;\nconst b = 3;\n");
    await expect(call("replace_in_file", { path: "a.ts", target: "const c", replacement: "x" })).rejects.toThrow(
      "replace_in_file could not find the exact target.",
    );
  });

  it("deletes in yolo mode, proposes otherwise, and tells a pending approval apart", async () => {
    await write("a.ts", "a");
    await createFolder(`${root}/src`);
    host.mode = "yolo";
    expect(await call("delete_file", { path: "a.ts" })).toBe("Deleted: a.ts");
    host.mode = "auto";
    expect(await call("delete_file", { path: "a.ts" })).toBe("Deletion proposed and awaiting user approval: a.ts");
    host.proposeDeleteFailure = "Another command or deletion is already awaiting user approval. Wait for the user.";
    expect(await call("delete_file", { path: "a.ts" })).toMatch(
      /^Deletion was not queued because another approval is already pending\./,
    );
    expect(host.deleted).toEqual([`${root}/a.ts`]);
    expect(host.proposedDeletes).toEqual([`${root}/a.ts`]);
    expect(host.awaited).toEqual([
      { type: "delete", label: "a.ts" },
      { type: "delete", label: "a.ts" },
    ]);
    await expect(call("delete_file", { path: "src" })).rejects.toThrow(
      "delete_file only accepts files, not directories or the project root.",
    );
    await expect(call("delete_file", { path: "gone.ts" })).rejects.toThrow(
      "File not found: gone.ts. Nothing was deleted.",
    );
  });

  it("makes folders with their parents only inside the project", async () => {
    expect(await call("mkdir", { path: "a/b/c" })).toBe("Successfully created directory at a/b/c");
    expect(await pathExists(`${root}/a/b/c`)).toBe(true);
    await expect(call("mkdir", { path: `${disk.root}/elsewhere/x` })).rejects.toThrow(
      "must stay inside the current project",
    );
    await expect(call("mkdir", { path: "a/../../x" })).rejects.toThrow("may not contain '..'");
    expect(await pathExists(`${disk.root}/elsewhere`)).toBe(false);
  });

  it("records, caches and applies nothing once the run that started the call is over", async () => {
    await write("a.ts", "a\n");
    withDoors({
      readText: async (path) => {
        host.current = false;
        return readTextFile(path);
      },
    });
    await expect(call("write_file", { path: "a.ts", content: "b\n" })).rejects.toThrow(STALE_RUN);
    await expect(call("read_file", { path: "a.ts" })).rejects.toThrow(STALE_RUN);
    expect([host.applied, host.actions, [...host.files.keys()]]).toEqual([[], [], []]);
  });
});

describe("checklist", () => {
  it.each([
    [
      "a list",
      { items: ["- [ ] Read code", "2) [x] Fix bug", "✅ Ship it"] },
      "- [ ] Read code\n- [x] Fix bug\n- [x] Ship it",
    ],
    ["a JSON list in a string", { todos: '["one", "~~two~~"]' }, "- [ ] one\n- [x] two"],
    ["lines of text", { steps: '"first",\n* “second”\n☐ third\n\n' }, "- [ ] first\n- [ ] second\n- [ ] third"],
    [
      "objects",
      { checklist: [{ title: "a", status: "Completed" }, { task: "b", done: false }, { other: 1 }] },
      "- [x] a\n- [ ] b",
    ],
    ["one object", { items: { text: "[✓] solo" } }, "- [x] solo"],
  ])("reads steps from %s", (_case, args, steps) => {
    return expect(call("update_todo", args)).resolves.toBe(`[TASK CHECKLIST v1]\n${steps}`);
  });

  it("ticks steps off with a shorter list of the same steps, replaces it with new wording, keeps 12", async () => {
    await call("update_todo", { items: ["Read the code", "Fix the bug", "Run tests"] });
    expect(await call("update_todo", { items: ["[x] fix THE bug!"] })).toBe(
      "[TASK CHECKLIST v2]\n- [ ] Read the code\n- [x] Fix the bug\n- [ ] Run tests",
    );
    expect(await call("update_todo", { items: ["Deploy"] })).toBe("[TASK CHECKLIST v3]\n- [ ] Deploy");
    expect(await call("update_todo", { items: [] })).toBe("update_todo needs at least one step in items.");
    const many = await call("update_todo", { items: Array.from({ length: 15 }, (_, index) => `step ${index}`) });
    expect(many.split("\n")).toHaveLength(13);
  });
});

describe("images", () => {
  const pngBytes = (size: number) => {
    const bytes = new Uint8Array(size);
    bytes.set(PNG);
    return bytes;
  };
  const attached = (id: string, size: number) => ({
    attachmentId: id,
    name: `${id}.png`,
    mimeType: "image/png",
    dataUrl: `data:image/png;base64,${base64Of(pngBytes(size))}`,
  });
  const readImages = (sources: unknown) => tools.read_images!({ sources });
  /** Project images of the given size in MiB, without writing megabytes through the file service. */
  async function bigFiles(mebibytes: number) {
    const size = mebibytes * 1024 * 1024;
    for (const name of ["a.png", "b.png", "c.png"]) await write(name, "");
    withDoors({
      status: async () => ({ isFile: true, isDirectory: false, isSymlink: false, size }),
      readBytes: async () => {
        if (size > 8 * 1024 * 1024) throw new Error("read before it was sized");
        return pngBytes(size);
      },
    });
  }

  beforeEach(() => {
    host.images = true;
  });

  it("loads at most four project images, identified by their bytes", async () => {
    await createFolder(`${root}/img`);
    for (let index = 1; index <= 5; index += 1)
      await writeBinaryFile(`${root}/img/${index}.png`, Array.from(pngBytes(16)));
    const result = await readImages(["img/1.png", " ./img/2.png ", "img/3.png", "img/4.png", "img/5.png"]);
    if (!isImageToolResult(result)) throw new Error("not an image result");
    expect(result.summary).toBe("Loaded 4 images for visual inspection: 1.png, 2.png, 3.png, 4.png");
    expect(result.images[0]).toMatchObject({
      source: "img/1.png",
      mimeType: "image/png",
      size: 16,
      preview: { sourceType: "local" },
    });
    expect(result.images[0]!.url).toMatch(/^data:image\/png;base64,iVBORw0KGgo/);
  });

  it.each([
    ["a model without image input", () => (host.images = false), ["a.png"], "does not support image input"],
    ["no source", () => undefined, ["  "], "read_images requires at least one project image path or http(s) URL."],
    ["a parent step", () => undefined, ["img/../a.png"], "Image path must stay inside the project: img/../a.png"],
    [
      "a loopback URL",
      () => undefined,
      ["http://127.0.0.1:8080/a.png"],
      "read_images only fetches public http(s) image URLs.",
    ],
    [
      "a private URL",
      () => undefined,
      ["https://192.168.1.4/a.png"],
      "read_images only fetches public http(s) image URLs.",
    ],
    [
      "an IPv6 loopback URL",
      () => undefined,
      ["http://[::1]/a.png"],
      "read_images only fetches public http(s) image URLs.",
    ],
    [
      "a .local name",
      () => undefined,
      ["http://printer.local/a.png"],
      "read_images only fetches public http(s) image URLs.",
    ],
    [
      "an image over 8 MB, before it is read",
      () => bigFiles(9),
      ["a.png"],
      "a.png is larger than the 8 MB image inspection limit.",
    ],
    [
      "images over 20 MB together",
      () => bigFiles(7),
      ["a.png", "b.png", "c.png"],
      "The selected images exceed the 20 MB inspection limit. Read fewer images at once.",
    ],
    [
      "an attachment that is not an image",
      () => (host.requestImageList = [{ ...attached("x", 8), dataUrl: "data:image/png;base64,aGVsbG8=" }]),
      ["attachment:x"],
      "Unsupported or invalid image for attachment:x.",
    ],
    [
      "a text file",
      () => write("notes.txt", "hello"),
      ["notes.txt"],
      "Unsupported or invalid image for notes.txt. Use PNG, JPEG, GIF, or WebP.",
    ],
    [
      "a file attachment",
      () => host.resolvedAttachments.set("doc", { kind: "file", name: "a.md", text: "" }),
      ["attachment:doc"],
      "a.md is a file, not an image.",
    ],
  ])("refuses %s", async (_case, arrange, sources, message) => {
    await arrange();
    await expect(readImages(sources)).rejects.toThrow(message);
  });

  it("fetches a public URL and reports a failed status", async () => {
    const fetched: string[] = [];
    withDoors({
      fetchBytes: async (url) => {
        fetched.push(url);
        if (url.endsWith("missing.gif")) return { status: 404, headers: {}, bytes: new Uint8Array() };
        if (url.endsWith("huge.gif")) return { status: 200, headers: {}, bytes: new Uint8Array(), truncated: true };
        return { status: 200, headers: {}, bytes: new TextEncoder().encode("GIF89a...") };
      },
    });
    const result = await readImages("https://example.com/pics/cat.gif?size=2");
    expect(isImageToolResult(result) && result.summary).toBe("Loaded 1 image for visual inspection: cat.gif");
    await expect(readImages(["https://example.com/missing.gif"])).rejects.toThrow(
      "Could not read image URL (404): https://example.com/missing.gif",
    );
    await expect(readImages(["https://example.com/huge.gif"])).rejects.toThrow(
      "huge.gif is larger than the 8 MB image inspection limit.",
    );
    expect(fetched).toHaveLength(3);
  });
});

describe("git and searches", () => {
  it.each([
    [
      { subcommand: "diff --stat" },
      'Unsupported git subcommand: "diff --stat". Allowed: status, diff, log, branch, show',
    ],
    [{ subcommand: "push" }, 'Unsupported git subcommand: "push". Allowed: status, diff, log, branch, show'],
    [
      { subcommand: "diff" },
      "Git diff/show can include credential-file contents and is unavailable to Pellaro while credential access is off.",
    ],
    [{ subcommand: " show " }, "Git diff/show can include credential-file contents"],
  ])("git_status refuses %j without running git", async (args, answer) => {
    withDoors({ runGit: () => Promise.reject(new Error("git must not run")) });
    expect(await call("git_status", args)).toContain(answer);
  });

  it("runs git with no monitor, hooks, external diff or text conversion, and joins its output", async () => {
    const runs: { args: string[]; cwd: string }[] = [];
    let output = { code: 0, stdout: "M a.ts\n", stderr: "warning: x\n" };
    withDoors({
      runGit: async (args, cwd) => {
        runs.push({ args, cwd });
        return output;
      },
    });
    expect(await call("git_status")).toBe("M a.ts\nwarning: x");
    host.credentials = true;
    output = { code: 0, stdout: "", stderr: "" };
    expect(await call("git_status", { subcommand: "diff" })).toBe("No output.");
    const guard = [
      "-c",
      "core.fsmonitor=false",
      "-c",
      "core.hooksPath=/dev/null",
      "-c",
      "safe.bareRepository=explicit",
    ];
    // Each run first reads the folder's own settings (which runs nothing); none is trusted, so
    // Git keeps out of submodules.
    const reads = runs.filter((run) => run.args[guard.length] === "config");
    expect(reads.map((run) => run.args.slice(guard.length, guard.length + 2))).toEqual([
      ["config", "--show-scope"],
      ["config", "--show-scope"],
    ]);
    const off = SUBMODULES_OFF;
    expect(runs.filter((run) => !reads.includes(run))).toEqual([
      { args: [...guard, "--no-pager", ...off, "status"], cwd: root },
      { args: [...guard, "--no-pager", ...off, "diff", "--no-ext-diff", "--no-textconv"], cwd: root },
    ]);
  });

  it("search_files_regex passes the scope and options, answers a repeat from memory and reports failures", async () => {
    await createFolder(`${root}/src`);
    const asked: unknown[] = [];
    let fail = false;
    withDoors({
      searchFilesRegex: async (pattern, choices) => {
        asked.push({ pattern, ...choices });
        if (fail) throw "Invalid regex";
        return "Found 2 matching lines\nsrc/a.ts:1: needle";
      },
    });
    expect(await call("search_files_regex", { pattern: "needle", path: " src ", mode: "fuzzy" })).toBe(
      "Found 2 matching lines\nsrc/a.ts:1: needle",
    );
    const repeat = await call("search_files_regex", { pattern: "NEEDLE ", path: "SRC", mode: "auto" });
    expect(repeat).toMatch(
      /^Already searched files for "NEEDLE " in this session\.\nScope: SRC\nMode: auto\nCase sensitive: false\nPrevious result cache_id: tool-1\n/,
    );
    expect(asked).toEqual([
      { pattern: "needle", path: "src", mode: "auto", caseSensitive: false, includeCredentialFiles: false },
    ]);
    expect(host.events).toEqual([
      { type: "status", content: '> Searching src for "needle" (auto, case-insensitive)...' },
    ]);
    fail = true;
    expect(await call("search_files_regex", { pattern: "(", mode: "regex", caseSensitive: true })).toBe(
      "Failed to search files: Invalid regex",
    );
    await expect(call("search_files_regex", { pattern: "x", path: ".env" })).rejects.toThrow(CREDENTIAL_BLOCKED);
  });

  it("search_code joins text and semantic matches, leaving out what the guard refuses", async () => {
    const report = ["Found 50 matching lines", ...numbered(50, "src/a.ts:1:").split("\n")].join("\n");
    withDoors({ searchFilesRegex: async () => report });
    host.semantic = [
      { path: "src/a.ts", score: 0.874, content: numbered(12) },
      { path: ".env", score: 0.9, content: "SECRET=1" },
    ];
    const answer = await call("search_code", { query: "Needle" });
    expect(answer).toContain("### Workspace Text Matches:\nFound 50 matching lines\n");
    expect(answer).toContain(
      "src/a.ts:1: 44\n... and 6 more lines.\n\n### Conceptual / Semantic Matches:\n- File: src/a.ts (Match Score: 87%)\n```\nline 1\n",
    );
    expect(answer).toContain("line 10\n...\n```");
    expect(answer).not.toContain("SECRET");
    expect(await call("search_code", { query: "needle" })).toMatch(
      /^Already searched code for "needle" in this session\.\nPrevious result cache_id: tool-1\n/,
    );
    withDoors({ searchFilesRegex: async () => "No matches found for nothing" });
    host.semantic = [];
    expect(await call("search_code", { query: "nothing" })).toMatch(
      /^No results found for "nothing" via literal search or semantic RAG\./,
    );
  });

  it("find_directories and get_workspace_map shape the back end's answers", async () => {
    const found = Array.from({ length: 82 }, (_, index) => ({
      name: "lib",
      path: `pkg${index}/lib`,
      absolute_path: "",
      searched_in: ".",
    }));
    withDoors({
      findDirectories: async (pattern) => (pattern === "lib" ? found : []),
      workspaceMap: async () => ({
        root,
        package_manager: "npm/yarn/pnpm",
        frameworks: ["react", "vite"],
        total_folders: 3,
        total_files: 61,
        folders: [{ path: "src" }],
        files: Array.from({ length: 61 }, (_, index) => ({ path: `f${index}.ts` })),
      }),
    });
    const directories = await call("find_directories", { pattern: "lib" });
    expect(directories).toMatch(/^Found 82 directory\(ies\) matching "lib"\nSearched in: \.\n\n {2}📁 pkg0\/lib\n/);
    expect(directories).toMatch(/\n\.\.\. and 2 more directories\. Refine the pattern/);
    expect(await call("find_directories", { pattern: "zzz" })).toBe(
      'No directories found matching "zzz"\nSearched in: .',
    );
    expect(await call("find_directories", { pattern: "LIB" })).toMatch(/^Already searched directories for "LIB"/);
    const map = await call("get_workspace_map");
    expect(map).toContain(
      `Workspace Map for: ${root}\n\nPackage Manager: npm/yarn/pnpm\nFrameworks: react, vite\nTotal Folders: 3\nTotal Files: 61\n\nTop Folders:\n  📁 src\n\nKey Files:\n  📄 f0.ts`,
    );
    expect(map).toMatch(/ {2}📄 f59\.ts\n {2}\.\.\. and 1 more files$/);
  });
});
