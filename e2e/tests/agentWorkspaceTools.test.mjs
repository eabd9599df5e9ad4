// End-to-end: the agent's workspace tools with their shipped doors (the real
// workspace guard, file reads, listings, searches, edit workers and git)
// called from a page, on a temporary project with hostile corners.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  realpathSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../lib/browser.mjs";
import { startFrontDoorForBrowser } from "../lib/frontDoor.mjs";
import { openInvokePage } from "../lib/invokePage.mjs";

const { door, skip } = await startFrontDoorForBrowser();

const LATIN1 = Buffer.from([0x63, 0x61, 0x66, 0xe9, 0x0a]);

/** Puts the tools on the page as `window.e2eTools(options)`: { call, host }, the host's own records on `host`. */
async function installTools(page, project) {
  await page.evaluate(async (project) => {
    const layer = window.tovraneInvokeLayer;
    await layer.setWorkspaceRoot(project);
    window.e2eTools = ({ credentials = false, mode = "yolo" } = {}) => {
      const results = new Map();
      const files = new Map();
      const memory = () => {
        const entries = new Map();
        return { get: (key) => entries.get(key), remember: (key, value) => entries.set(key, value) };
      };
      /** @type {any} */
      const host = {
        externalReads: [],
        applied: [],
        projectPath: () => project,
        credentialAccessAllowed: () => credentials,
        operatingMode: () => mode,
        markAwaitingApproval: () => {},
        callbacks: {
          onApplyFileChange: async (file, content) => {
            host.applied.push(file);
            await layer.writeTextFileAtomically(file, content);
          },
          onProposeFileChange: async () => {},
          onApplyDelete: async (file) => void (await layer.removePath(file)),
          onProposeDelete: async () => {},
        },
        emit: () => {},
        runTicket: () => () => true,
        fileContext: { get: (key) => files.get(key), set: (entry) => files.set(entry.path, entry) },
        toolResults: {
          cache: (tool, label, content) => {
            const id = `tool-${results.size + 1}`;
            results.set(id, {
              id,
              tool,
              label,
              content,
              createdAt: Date.now(),
              metadata: { credentialAccessAllowed: credentials },
            });
            return id;
          },
          get: (id) => results.get(id),
          lastCommandOutputId: () => null,
        },
        searches: { code: memory(), files: memory(), directories: memory() },
        checklist: () => ({ steps: [], version: 0 }),
        setChecklist: () => {},
        recordFileAction: () => {},
        attachments: {
          requestImages: () => [],
          resolve: async () => null,
          sessionId: () => null,
          readStoredText: async () => "",
          readStoredImage: async () => ({ name: "", dataUrl: "" }),
        },
        supportsImages: () => true,
        normalizeImage: async (dataUrl) => dataUrl,
        semanticSearch: async () => [],
        requestExternalRead: async (file, directory) => {
          host.externalReads.push({ file, directory });
          return false;
        },
      };
      const tools = window.tovraneAssistant.createWorkspaceTools(host);
      const call = (name, args = {}) =>
        tools[name](args).then(
          (value) => ({ ok: true, value }),
          (error) => ({ ok: false, value: error instanceof Error ? error.message : String(error) }),
        );
      return { call, host };
    };
  }, project);
}

describe("agent workspace tools through the web front door", () => {
  let browser;
  let base;
  let project;
  let page;

  before(async () => {
    if (skip) return;
    browser = await openBrowser();
    base = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-wstools-")));
    project = path.join(base, "project");
    mkdirSync(path.join(project, "src"), { recursive: true });
    mkdirSync(path.join(base, "outside"));
    writeFileSync(path.join(base, "outside", "notes.txt"), "outside notes\n");
    writeFileSync(path.join(project, "src", "app.ts"), "one\ntwo\nthree\n");
    writeFileSync(path.join(project, ".env"), "TOKEN=secret\n");
    writeFileSync(path.join(project, ".env.example"), "TOKEN=\n");
    writeFileSync(path.join(project, "legacy.txt"), LATIN1);
    writeFileSync(path.join(project, "logo.png"), Buffer.from([137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13]));
    symlinkSync(path.join(base, "outside"), path.join(project, "escape"));
    symlinkSync(path.join(project, ".env"), path.join(project, "settings.txt"));
    page = await openInvokePage(browser, door);
    await installTools(page, project);
  });

  after(async () => {
    await browser?.close();
    await door.stop?.();
    if (base) rmSync(base, { recursive: true, force: true });
  });

  it(
    "refuses what the guard refuses, before any read, and never offers an outside read through a link",
    { skip },
    async () => {
      const answers = await page.evaluate(
        async ({ project, base }) => {
          const { call, host } = window.e2eTools();
          const read = async (file) => (await call("read_file", { path: file })).value;
          return {
            credential: await read(".env"),
            climbing: await read("src/../src/app.ts"),
            relativeLink: await read("escape/notes.txt"),
            absoluteLink: await read(`${project}/escape/notes.txt`),
            harmlessNameToSecret: await read("settings.txt"),
            outside: await read(`${base}/outside/notes.txt`),
            asked: host.externalReads,
            inside: await read("src/app.ts"),
            listing: (await call("list_files", {})).value,
          };
        },
        { project, base },
      );
      assert.equal(
        answers.credential,
        "Credential files are blocked for Pellaro. Change this in Settings → Permissions.",
      );
      assert.equal(answers.climbing, "Agent workspace paths may not contain '..'.");
      assert.equal(answers.relativeLink, "Agent workspace paths must stay inside the current project.");
      assert.equal(answers.absoluteLink, "Agent workspace paths must stay inside the current project.");
      assert.equal(answers.harmlessNameToSecret, "Credential files are blocked for Pellaro in Settings → Permissions.");
      assert.equal(answers.outside, "External read was not approved. No access was granted.");
      assert.deepEqual(answers.asked, [{ file: `${base}/outside/notes.txt`, directory: false }]);
      assert.match(answers.inside, /^Read src\/app.ts\nhash: 14:\d+\n\none\ntwo\nthree\n$/);
      assert.match(answers.listing, /📄 \.env\.example \(file · 7 bytes\)/);
      assert.doesNotMatch(answers.listing, /📄 \.env \(/);
      assert.doesNotMatch(answers.listing, /settings\.txt/);
    },
  );

  it(
    "refuses the same credential paths in the page and in the back end, and a process's /proc entries however reached",
    { skip },
    async () => {
      const procLink = path.join(base, "proc-root");
      symlinkSync("/proc/self/root", procLink);
      const table = {
        refused: [
          ".npmrc",
          ".pypirc",
          ".netrc",
          "_netrc",
          ".git-credentials",
          ".vault-token",
          ".envrc.local",
          ".docker/config.json",
          ".kube/config",
          ".aws/credentials",
          ".aws/config",
          ".azure/msal_token_cache.json",
          ".config/gcloud/application_default_credentials.json",
          ".config/gh/hosts.yml",
          ".ssh/deploy_key",
          ".m2/settings.xml",
          ".gradle/gradle.properties",
          "keys/id_ecdsa",
          "vault.kdbx",
        ],
        allowed: [
          "config.json",
          "docker/config.json",
          ".docker/Dockerfile",
          "deploy/kube/config",
          ".kube/config.example",
          "settings.xml",
          "gradle.properties",
          ".config/git/config",
          "src/app.ts",
        ],
      };
      const answers = await page.evaluate(
        async ({ table, procLink }) => {
          const layer = window.tovraneInvokeLayer;
          const blocked = "Credential files are blocked for Pellaro. Change this in Settings → Permissions.";
          const all = [...table.refused, ...table.allowed];
          const kept = await layer.filterAgentWorkspacePaths(all, false);
          const { call, host } = window.e2eTools();
          const pageRefused = [];
          for (const file of all)
            if ((await call("read_file", { path: file })).value === blocked) pageRefused.push(file);
          const withCredentials = window.e2eTools({ credentials: true });
          const outside = (file, directory = false) =>
            layer.validateAgentExternalReadPath(file, directory).then(
              (item) => item.path,
              (error) => (error instanceof Error ? error.message : String(error)),
            );
          return {
            backEndRefused: all.filter((file) => !kept.includes(file)),
            pageRefused,
            pageProc: [
              (await call("read_file", { path: "/proc/self/environ" })).value,
              (await withCredentials.call("read_file", { path: "/proc/self/root/etc/hostname" })).value,
            ],
            asked: [...host.externalReads, ...withCredentials.host.externalReads],
            backEndProc: [
              await outside("/proc/self/environ"),
              await outside("/proc/self/root/etc/hostname"),
              await outside(`${procLink}/etc/hostname`),
              await outside("/proc/self/cwd", true),
            ],
            plain: await outside("/etc/hostname"),
          };
        },
        { table, procLink },
      );
      assert.deepEqual(answers.backEndRefused, table.refused);
      assert.deepEqual(answers.pageRefused, table.refused);
      assert.deepEqual(answers.pageProc, [
        "Credential files are blocked for Pellaro. Change this in Settings → Permissions.",
        "Credential files cannot be granted through external read access.",
      ]);
      assert.deepEqual(answers.asked, []);
      assert.deepEqual(
        answers.backEndProc,
        Array(4).fill("Credential files cannot be granted through one-time external reads."),
      );
      assert.equal(answers.plain, "/etc/hostname");
    },
  );

  it("edits under a fresh hash through the bundled workers and leaves an unreadable file alone", { skip }, async () => {
    const answers = await page.evaluate(async () => {
      const { call } = window.e2eTools();
      const hash = /hash: (\S+)/.exec((await call("read_file", { path: "src/app.ts" })).value)[1];
      const edit = (expectedHash) =>
        call("replace_lines", { path: "src/app.ts", startLine: 2, endLine: 2, replacement: "TWO", expectedHash });
      return {
        edited: await edit(hash),
        stale: await edit(hash),
        legacyWrite: await call("write_file", { path: "legacy.txt", content: "cafe\n" }),
        legacyReplace: await call("replace_in_file", { path: "legacy.txt", target: "caf", replacement: "x" }),
        imageWrite: await call("write_file", { path: "logo.png", content: "not an image" }),
        images: await call("read_images", { sources: ["logo.png"] }),
      };
    });
    assert.deepEqual(answers.edited, { ok: true, value: "Successfully replaced src/app.ts #L2-2 (+1 -1)" });
    assert.equal(readFileSync(path.join(project, "src", "app.ts"), "utf8"), "one\nTWO\nthree\n");
    assert.equal(answers.stale.ok, false);
    assert.match(answers.stale.value, /^replace_lines refused to edit the file because it changed since it was read/);
    assert.match(
      answers.legacyWrite.value,
      /^\[FILE CHANGE REFUSED\]\nPath: legacy.txt\nReason: legacy.txt exists but cannot be read as text without loss/,
    );
    assert.match(answers.legacyReplace.value, /cannot be read as text without loss/);
    assert.match(answers.imageWrite.value, /^\[FILE CHANGE REFUSED\]/);
    assert.deepEqual(readFileSync(path.join(project, "legacy.txt")), LATIN1);
    assert.equal(readFileSync(path.join(project, "logo.png")).length, 12);
    assert.equal(answers.images.value.summary, "Loaded 1 image for visual inspection: logo.png");
  });

  it(
    "asks in auto mode before writing git's repository names at the root of a project opened through a link",
    { skip },
    async () => {
      const plain = path.join(base, "plain");
      mkdirSync(plain);
      const linked = path.join(base, "linked");
      symlinkSync(plain, linked);
      const linkedPage = await openInvokePage(browser, door);
      try {
        await installTools(linkedPage, linked);
        const answers = await linkedPage.evaluate(async () => {
          const { call, host } = window.e2eTools({ mode: "auto" });
          const writes = {};
          for (const file of ["HEAD", "config", "objects/ab/cdef", "refs/heads/main", "config.txt"])
            writes[file] = (await call("write_file", { path: file, content: "x\n" })).value;
          return { writes, mkdir: (await call("mkdir", { path: "objects" })).value, applied: host.applied };
        });
        for (const file of ["HEAD", "config", "objects/ab/cdef", "refs/heads/main"])
          assert.match(answers.writes[file], /^Successfully proposed/, file);
        assert.match(answers.writes["config.txt"], /^Successfully wrote/);
        assert.match(answers.mkdir, /would make the project a Git repository of its own/);
        assert.deepEqual(answers.applied, [path.join(plain, "config.txt")]);
        assert.equal(existsSync(path.join(plain, "HEAD")), false);
        assert.equal(existsSync(path.join(plain, "objects")), false);
      } finally {
        await linkedPage.close();
      }
    },
  );

  it("searches, maps and finds folders through the back end", { skip }, async () => {
    const answers = await page.evaluate(async () => {
      const { call } = window.e2eTools();
      return {
        search: (await call("search_files_regex", { pattern: "three", path: "src", mode: "literal" })).value,
        secret: (await call("search_files_regex", { pattern: "TOKEN=secret" })).value,
        map: (await call("get_workspace_map")).value,
        folders: (await call("find_directories", { pattern: "src" })).value,
      };
    });
    assert.match(answers.search, /app\.ts/);
    assert.match(answers.secret, /^No matches found/);
    assert.match(answers.map, /^Workspace Map for: /);
    assert.match(answers.folders, /^Found 1 directory\(ies\) matching "src"/);
  });

  it(
    "runs git status and diff without the project's monitor, hooks, external diff or text conversion",
    { skip },
    async () => {
      const marks = path.join(base, "marks");
      mkdirSync(marks);
      const git = (...args) =>
        execFileSync("git", args, {
          cwd: project,
          env: { ...process.env, GIT_CONFIG_GLOBAL: "/dev/null", GIT_CONFIG_NOSYSTEM: "1" },
        });
      const script = (name) => {
        const file = path.join(base, `${name}.sh`);
        writeFileSync(file, `#!/bin/sh\ntouch "${marks}/${name}"\n`, { mode: 0o755 });
        return file;
      };
      git("init", "-q");
      git("-c", "user.name=T", "-c", "user.email=t@example.test", "add", "src/app.ts");
      git("-c", "user.name=T", "-c", "user.email=t@example.test", "commit", "-qm", "first");
      git("config", "core.fsmonitor", script("fsmonitor"));
      git("config", "diff.external", script("external"));
      git("config", "diff.shout.textconv", script("textconv"));
      writeFileSync(path.join(project, ".gitattributes"), "*.ts diff=shout\n");
      writeFileSync(path.join(project, "src", "app.ts"), "changed\n");

      const answers = await page.evaluate(async () => {
        const { call } = window.e2eTools({ credentials: true });
        return {
          status: (await call("git_status")).value,
          diff: (await call("git_status", { subcommand: "diff" })).value,
        };
      });
      assert.match(answers.status, /modified: {3}src\/app\.ts/);
      assert.match(answers.diff, /^diff --git a\/src\/app\.ts b\/src\/app\.ts[\s\S]*\+changed/);
      assert.equal(existsSync(path.join(marks, "fsmonitor")), false, "fsmonitor ran");
      assert.equal(existsSync(path.join(marks, "external")), false, "external diff ran");
      assert.equal(existsSync(path.join(marks, "textconv")), false, "textconv ran");
    },
  );
});
