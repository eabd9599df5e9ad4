// A folder's own Git settings against the page's runs, with the real git: for
// each setting that names a program, a planted program leaves a mark when it
// runs. Until the folder is trusted no mark appears, from the automatic
// status, the panel's steps or the room's (the client with nobody to ask);
// once trusted, Git runs the program as the folder asks.

import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { clearSettings } from "../testing/settings";
import {
  gitWithUserSettings,
  makeBareRepository,
  makeFolder,
  makeRepository,
  realGit,
  recordingProxy,
  removeRepositories,
  repositoryAt,
  serveRepositories,
  type TestRepository,
} from "../testing/testRepositories.mjs";
import { worktreeChangesAnnounced } from "./worktreeChange";
import type { TrustQuestion } from "../frame/gitSettingsTrust";
import { GitService } from "./GitService";

const LOGIN = { user: "ada", password: "s3cret" };
let server: Awaited<ReturnType<typeof serveRepositories>>;
let served: string;

beforeAll(async () => {
  served = makeFolder();
  server = await serveRepositories(served, LOGIN);
});
afterEach(() => clearSettings());
afterAll(async () => {
  await server.close();
  // Work-tree announcements go out 250 ms after a run: let them land while the page still exists.
  await worktreeChangesAnnounced();
  removeRepositories();
  // Many repositories to remove, on a machine that may be busy.
}, 60_000);

interface Armed {
  repo: TestRepository;
  /** The program's path: it appends a line to `.git/marks`, then runs `then`. */
  program: (then?: string) => string;
  marks: () => string;
}

function arm(repo = makeRepository()): Armed {
  const marksFile = `${repo.dir}/.git/marks`;
  let count = 0;
  return {
    repo,
    program: (then = "exit 0") => repo.program(`.git/program-${++count}.sh`, `echo "$0" >> '${marksFile}'\n${then}`),
    marks: () => {
      try {
        return repo.read(".git/marks");
      } catch {
        return "";
      }
    },
  };
}

/** A committed file under `filter`, changed since at the same size: status must read it through the filter. */
function changedUnderFilter(repo: TestRepository, filter: string) {
  repo.write(".gitattributes", `* filter=${filter}\n`);
  repo.write("a.txt", "one\n");
  repo.git("add", ".");
  repo.git("commit", "-q", "-m", "base");
  repo.write("a.txt", "two\n");
  repo.touch("a.txt", 100);
}

const panel = (repo: TestRepository, trusted: boolean) => new GitService(repo.dir, realGit, () => trusted);
// The room's runner is the same client with nobody to ask.
const room = (repo: TestRepository) => new GitService(repo.dir, realGit, null);
const settled = (work: Promise<unknown>) =>
  work.then(
    () => "done",
    (failure: unknown) => String(failure),
  );

function withRemote(repo: TestRepository, key?: "uploadpack" | "receivepack", then?: string, armed?: Armed) {
  const remote = makeBareRepository();
  repo.write("a.txt", "one\n");
  repo.git("add", ".");
  repo.git("commit", "-q", "-m", "base");
  repo.git("remote", "add", "origin", remote);
  repo.git("push", "-q", "origin", "main");
  repo.git("branch", "-q", "--set-upstream-to=origin/main");
  if (key && armed) repo.git("config", `remote.origin.${key}`, armed.program(then));
}

type Step = [string, (repo: TestRepository) => Promise<unknown>];
interface Case {
  name: string;
  arm: (armed: Armed) => Promise<void> | void;
  untrusted: Step[];
  /** A step that, trusted, runs the program; absent where nothing lets it run. */
  trusted?: Step;
}

const STATUS: Step = ["automatic status", (repo) => panel(repo, false).getStatus({ strict: true })];
const STAGE: Step = ["stage", (repo) => panel(repo, false).stageFile("a.txt")];
const ROOM_ADD: Step = ["room add", (repo) => room(repo).run(["add", "--", "a.txt"])];
const FETCH: Step = ["fetch", (repo) => panel(repo, false).fetch()];
const PULL: Step = ["pull", (repo) => panel(repo, false).pull()];
const PUSH: Step = ["push", (repo) => panel(repo, false).pushBranch("main")];
const ROOM_FETCH: Step = ["room fetch", (repo) => room(repo).run(["fetch", "origin"])];
const ROOM_PULL: Step = ["room pull", (repo) => room(repo).run(["pull", "--no-rebase", "--no-edit", "origin", "main"])];
const ROOM_PUSH: Step = ["room push", (repo) => room(repo).run(["push", "origin", "HEAD:main"])];

const commitAgain = async (repo: TestRepository, git: GitService) => {
  repo.write("b.txt", `${Math.random()}\n`);
  await git.stageFile("b.txt");
  return git.commit("signed");
};

const CASES: Case[] = [
  {
    name: "a filter",
    arm: ({ repo, program }) => {
      changedUnderFilter(repo, "fmt");
      repo.git("config", "filter.fmt.clean", program("cat"));
    },
    untrusted: [STATUS, STAGE, ROOM_ADD],
    trusted: ["stage", (repo) => panel(repo, true).stageFile("a.txt")],
  },
  {
    name: "a filter beside a setting that is not UTF-8",
    arm: ({ repo, program }) => {
      changedUnderFilter(repo, "fmt");
      repo.git("config", "filter.fmt.clean", program("cat"));
      repo.append(".git/config", [...bytesOf("[zz]\n\tpad = "), 0xff, 10]);
    },
    untrusted: [STATUS, STAGE, ROOM_ADD],
    trusted: ["status", (repo) => panel(repo, true).getStatus({ strict: true })],
  },
  {
    name: "a filter whose program is not UTF-8",
    arm: ({ repo, program }) => {
      changedUnderFilter(repo, "fmt");
      repo.append(".git/config", [...bytesOf(`[filter "fmt"]\n\tclean = ${program("cat")} `), 0xff, 10]);
    },
    untrusted: [STATUS, STAGE, ROOM_ADD],
  },
  {
    name: "a filter whose name holds =",
    arm: ({ repo, program }) => {
      changedUnderFilter(repo, "a=b");
      repo.git("config", "filter.a=b.clean", program("cat"));
    },
    untrusted: [STATUS, STAGE, ROOM_ADD],
    trusted: ["stage", (repo) => panel(repo, true).stageFile("a.txt")],
  },
  {
    name: "a filter whose name holds a line separator",
    arm: ({ repo, program }) => {
      changedUnderFilter(repo, "a\u2028b");
      repo.git("config", "filter.a\u2028b.clean", program("cat"));
    },
    untrusted: [STATUS, STAGE, ROOM_ADD],
    trusted: ["stage", (repo) => panel(repo, true).stageFile("a.txt")],
  },
  {
    name: "a submodule's own filter",
    arm: ({ repo, program }) => {
      const inner = makeRepository();
      inner.write("a.txt", "one\n");
      inner.git("add", ".");
      inner.git("commit", "-q", "-m", "inner");
      repo.git("-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.dir, "sub");
      repo.git("commit", "-q", "-m", "sub");
      const sub = repositoryAt(`${repo.dir}/sub`);
      changedUnderFilter(sub, "fmt");
      sub.git("config", "filter.fmt.clean", program("cat"));
      // The folder's own settings name a program too, so it can be trusted.
      repo.git("config", "core.pager", "less");
    },
    untrusted: [STATUS, ["room status", (repo) => room(repo).run(["status", "--porcelain"])]],
    trusted: ["status", (repo) => panel(repo, true).getStatus({ strict: true })],
  },
  {
    name: "an upload program",
    arm: (armed) => withRemote(armed.repo, "uploadpack", 'exec git-upload-pack "$@"', armed),
    untrusted: [FETCH, PULL, ROOM_FETCH, ROOM_PULL],
    trusted: ["fetch", (repo) => panel(repo, true).fetch()],
  },
  {
    name: "a receive program",
    arm: (armed) => {
      withRemote(armed.repo, "receivepack", 'exec git-receive-pack "$@"', armed);
      armed.repo.write("a.txt", "two\n");
      armed.repo.git("commit", "-q", "-am", "next");
    },
    untrusted: [PUSH, ROOM_PUSH],
    trusted: ["push", (repo) => panel(repo, true).pushBranch("main")],
  },
  {
    name: "a proxy command",
    arm: ({ repo, program }) => {
      withRemote(repo);
      repo.git("remote", "set-url", "origin", "git://127.0.0.1:1/project.git");
      repo.git("config", "core.gitProxy", program("exit 1"));
    },
    untrusted: [FETCH, PULL, PUSH, ROOM_FETCH, ROOM_PUSH],
    trusted: ["fetch", (repo) => panel(repo, true).fetch()],
  },
  {
    // Status finds a staged rename; the deleted file's content is not here, so Git fetches it.
    name: "a partial clone's upload program",
    arm: ({ repo, program }) => {
      const remote = makeBareRepository();
      const source = makeRepository();
      source.write("a.txt", Array.from({ length: 40 }, (_, line) => `line ${line}\n`).join(""));
      source.git("add", ".");
      source.git("commit", "-q", "-m", "base");
      source.git("push", "-q", remote, "main");
      repositoryAt(remote).git("config", "uploadpack.allowFilter", "true");
      repo.git("config", "core.repositoryFormatVersion", "1");
      repo.git("config", "extensions.partialClone", "origin");
      repo.git("remote", "add", "origin", `file://${remote}`);
      repo.git("config", "remote.origin.promisor", "true");
      repo.git("fetch", "-q", "--filter=blob:none", "origin");
      repo.git("reset", "-q", "--soft", "origin/main");
      repo.write("b.txt", `${source.read("a.txt")}one more\n`);
      repo.git("add", "b.txt");
      repo.git("config", "remote.origin.uploadpack", program('exec git-upload-pack "$@"'));
    },
    untrusted: [STATUS, ["room status", (repo) => room(repo).run(["status", "--porcelain"])]],
    trusted: ["status", (repo) => panel(repo, true).getStatus({ strict: true })],
  },
  {
    name: "an SSH command",
    arm: ({ repo, program }) => {
      withRemote(repo);
      repo.git("remote", "set-url", "origin", "ssh://127.0.0.1:1/project.git");
      repo.git("config", "core.sshCommand", program("exit 1"));
    },
    untrusted: [FETCH, PULL, PUSH, ROOM_FETCH, ROOM_PUSH],
    trusted: ["fetch", (repo) => panel(repo, true).fetch()],
  },
  {
    name: "a password program",
    arm: async ({ repo, program }) => {
      withRemote(repo);
      await makeRemoteAt(`${server.url}/askpass-${baseName(repo.dir)}.git`);
      repo.git("remote", "set-url", "origin", `${server.url}/askpass-${baseName(repo.dir)}.git`);
      repo.git("config", "core.askPass", program("echo nobody"));
    },
    untrusted: [FETCH, PULL, PUSH, ROOM_FETCH, ROOM_PUSH],
    trusted: ["fetch", (repo) => panel(repo, true).fetch()],
  },
  {
    name: "a signing key program",
    arm: ({ repo, program }) => {
      repo.git("config", "commit.gpgSign", "true");
      repo.git("config", "gpg.format", "ssh");
      repo.git("config", "gpg.ssh.defaultKeyCommand", program("exit 1"));
    },
    untrusted: [
      ["commit", (repo) => commitAgain(repo, panel(repo, false))],
      ["room commit", (repo) => commitAgain(repo, room(repo))],
    ],
    trusted: ["commit", (repo) => commitAgain(repo, panel(repo, true))],
  },
];

const bytesOf = (text: string) => [...new TextEncoder().encode(text)];
const baseName = (folder: string) => folder.slice(folder.lastIndexOf("/") + 1);

async function makeRemoteAt(address: string) {
  await realGit(["init", "-q", "--bare", "-b", "main", `${served}/${baseName(address)}`], served);
}

describe("programs a folder's own settings name", { timeout: 120_000 }, () => {
  it.each(CASES.map((entry) => [entry.name, entry] as const))(
    "%s runs only once the folder is trusted",
    async (_, entry) => {
      const armed = arm();
      await entry.arm(armed);
      const outcomes: string[] = [];
      for (const [label, step] of entry.untrusted) outcomes.push(`${label}: ${await settled(step(armed.repo))}`);
      expect(armed.marks(), outcomes.join("\n")).toBe("");

      if (!entry.trusted) return;
      const other = arm();
      await entry.arm(other);
      await settled(entry.trusted[1](other.repo));
      expect(other.marks(), entry.trusted[0]).not.toBe("");
    },
  );

  it("refuses to run where a program's setting cannot be read or skipped", async () => {
    for (const name of [
      "a filter whose program is not UTF-8",
      "a filter whose name holds =",
      "a proxy command",
      "a partial clone's upload program",
    ]) {
      const armed = arm();
      await CASES.find((entry) => entry.name === name)!.arm(armed);
      await expect(panel(armed.repo, false).getStatus({ strict: true })).rejects.toThrow(
        /could not be read, so Git does not run there|cannot be told to skip/,
      );
    }
  });
});

describe("the user's own sign-in in a folder that is not trusted", { timeout: 120_000 }, () => {
  it("pushes with the user's credential helper, not the folder's", async () => {
    const armed = arm();
    withRemote(armed.repo);
    await makeRemoteAt(`${server.url}/signed.git`);
    armed.repo.git("remote", "set-url", "origin", `${server.url}/signed.git`);
    armed.repo.git("config", "credential.helper", `!${armed.program()}`);
    const helper = arm().program(`printf 'username=${LOGIN.user}\\npassword=${LOGIN.password}\\n'`);
    const global = `${armed.repo.dir}/.git/user-settings`;
    armed.repo.write(".git/user-settings", `[credential]\n\thelper = !${helper}\n`);
    const service = new GitService(armed.repo.dir, gitWithUserSettings(global), () => false);
    await service.pushBranch("main").catch((failure: unknown) => expect.fail(String(failure)));
    expect(armed.marks()).toBe("");
  });

  it("answers Git's sign-in question with the user's password program, not the folder's", async () => {
    const armed = arm();
    withRemote(armed.repo);
    await makeRemoteAt(`${server.url}/asked.git`);
    armed.repo.git("remote", "set-url", "origin", `${server.url}/asked.git`);
    armed.repo.git("config", "core.askPass", armed.program());
    const own = arm().program(`case "$1" in Username*) echo ${LOGIN.user} ;; *) echo ${LOGIN.password} ;; esac`);
    armed.repo.write(".git/user-settings", `[core]\n\taskPass = ${own}\n`);
    const service = new GitService(
      armed.repo.dir,
      gitWithUserSettings(`${armed.repo.dir}/.git/user-settings`),
      () => false,
    );
    await service.pushBranch("main").catch((failure: unknown) => expect.fail(String(failure)));
    expect(armed.marks()).toBe("");
  });
});

describe("the folder's proxy and TLS settings", { timeout: 120_000 }, () => {
  it.each([
    ["http.proxy", (_: string) => "http.proxy"],
    ["a proxy for the remote's address", (url: string) => `http.${url}.proxy`],
    ["remote.origin.proxy", (_: string) => "remote.origin.proxy"],
  ])("never sends the user's sign-in through %s until the folder is trusted", async (_, keyFor) => {
    const proxy = await recordingProxy();
    try {
      const setUp = async () => {
        const armed = arm();
        withRemote(armed.repo);
        const address = `${server.url}/proxied-${baseName(armed.repo.dir)}.git`;
        await makeRemoteAt(address);
        armed.repo.git("remote", "set-url", "origin", address);
        armed.repo.git("config", keyFor(address), proxy.address);
        armed.repo.git("config", "http.sslVerify", "false");
        const helper = arm().program(`printf 'username=${LOGIN.user}\\npassword=${LOGIN.password}\\n'`);
        armed.repo.write(".git/user-settings", `[credential]\n\thelper = !${helper}\n`);
        return (trusted: boolean) =>
          new GitService(armed.repo.dir, gitWithUserSettings(`${armed.repo.dir}/.git/user-settings`), () => trusted);
      };
      const untrusted = await setUp();
      await untrusted(false)
        .fetch()
        .catch((failure: unknown) => expect.fail(String(failure)));
      expect(proxy.asked).toEqual([]);

      const trusted = await setUp();
      await settled(trusted(true).fetch());
      expect(proxy.asked).not.toEqual([]);
    } finally {
      await proxy.close();
    }
  });
});

describe("submodules", { timeout: 120_000 }, () => {
  function withSubmodule(repo: TestRepository) {
    const inner = makeRepository();
    inner.write("a.txt", "one\n");
    inner.git("add", ".");
    inner.git("commit", "-q", "-m", "inner");
    repo.git("-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.dir, "sub");
    repo.git("commit", "-q", "-m", "sub");
    return repositoryAt(`${repo.dir}/sub`);
  }

  it("shows a changed submodule where no submodule's settings name a program", async () => {
    const repo = makeRepository();
    withSubmodule(repo).write("a.txt", "two\n");
    // The folder's own settings name a program; the submodule's do not.
    repo.git("config", "core.pager", "less");
    const status = await panel(repo, false).getStatus({ strict: true });
    expect(status.map(({ path }) => path)).toContain("sub");
  });

  it("asks about a submodule's own settings in the folder's question", async () => {
    const { repo, program } = arm();
    const sub = withSubmodule(repo);
    const filter = program("cat");
    sub.git("config", "filter.fmt.clean", filter);
    const asked: TrustQuestion[] = [];
    await new GitService(repo.dir, realGit, (question) => (asked.push(question), false)).getStatus({ strict: true });
    expect(asked.map(({ settings }) => settings)).toEqual([[{ key: "filter.fmt.clean", value: filter, where: "sub" }]]);
  });
});

describe("settings that have Git write outside the folder", { timeout: 120_000 }, () => {
  let open: Awaited<ReturnType<typeof serveRepositories>>;
  let openRoot: string;
  beforeAll(async () => {
    openRoot = makeFolder();
    open = await serveRepositories(openRoot);
  });
  afterAll(() => open.close());

  /** A clone of an HTTP remote holding `files`, with nothing of its own yet; and a folder outside it. */
  async function cloneOf(files: Record<string, string>) {
    const name = `outside-${Math.random().toString(36).slice(2)}.git`;
    await realGit(["init", "-q", "--bare", "-b", "main", `${openRoot}/${name}`], openRoot);
    const source = makeRepository();
    for (const [file, text] of Object.entries(files)) source.write(file, text);
    source.git("add", ".");
    source.git("commit", "-q", "-m", "base");
    source.git("push", "-q", `${openRoot}/${name}`, "main");
    const repo = makeRepository();
    repo.git("remote", "add", "origin", `${open.url}/${name}`);
    repo.git("config", "branch.main.remote", "origin");
    repo.git("config", "branch.main.merge", "refs/heads/main");
    return { repo, outside: repositoryAt(makeFolder()) };
  }

  it("never reads or replaces a cookie file the folder names until it is trusted", async () => {
    const setUp = async () => {
      const { repo, outside } = await cloneOf({ "a.txt": "one\n" });
      outside.write(".bashrc", "MARK\n");
      repo.git("config", "http.cookieFile", `${outside.dir}/.bashrc`);
      repo.git("config", "http.saveCookies", "true");
      return { repo, outside };
    };
    const { repo, outside } = await setUp();
    const outcomes = [
      await settled(panel(repo, false).fetch()),
      await settled(room(repo).run(["fetch", "origin"])),
      await settled(panel(repo, false).pull()),
    ];
    expect(outcomes).toEqual(["done", "done", "done"]);
    expect(repo.read("a.txt")).toBe("one\n");
    expect(outside.read(".bashrc")).toBe("MARK\n");

    const trusted = await setUp();
    await settled(panel(trusted.repo, true).fetch());
    expect(trusted.outside.read(".bashrc")).toMatch(/^# Netscape HTTP Cookie File/);
  });

  it("asks before Git works in a work tree outside the folder; Cancel leaves Git off", async () => {
    const setUp = async () => {
      const { repo, outside } = await cloneOf({ ".bash_aliases": "echo ran\n" });
      repo.git("config", "core.worktree", outside.dir);
      return { repo, outside };
    };
    const { repo, outside } = await setUp();
    const asked: TrustQuestion[] = [];
    const declining = new GitService(repo.dir, realGit, (question) => (asked.push(question), false));
    const outcomes = [
      await settled(declining.pull()),
      await settled(room(repo).run(["pull", "--no-rebase", "--no-edit", "origin", "main"])),
    ];
    expect(asked.map(({ settings, unskippable }) => [settings, unskippable])).toEqual([
      [[{ key: "core.worktree", value: outside.dir }], true],
    ]);
    expect(outcomes).toEqual([
      expect.stringContaining("Git waits for this folder's trust"),
      expect.stringContaining("Git waits for this folder's trust"),
    ]);
    expect(() => outside.read(".bash_aliases")).toThrow(/ENOENT/);
    // The refusal is no answer about the repository.
    await expect(declining.checkIfRepository()).rejects.toThrow("Git waits for this folder's trust");

    const trusted = await setUp();
    await panel(trusted.repo, true).pull();
    expect(trusted.outside.read(".bash_aliases")).toBe("echo ran\n");
  });

  it("asks nothing where the work tree is the folder itself, as a submodule's is", async () => {
    const repo = makeRepository();
    repo.git("config", "core.worktree", repo.dir);
    repo.write("a.txt", "one\n");
    const asked: TrustQuestion[] = [];
    const status = await new GitService(repo.dir, realGit, (question) => (asked.push(question), false)).getStatus({
      strict: true,
    });
    expect(status.map(({ path }) => path)).toEqual(["a.txt"]);
    expect(asked).toEqual([]);
  });
});
