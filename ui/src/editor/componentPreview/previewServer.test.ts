import { describe, expect, it } from "vitest";
import {
  PreviewServer,
  STOP_AFTER_MS,
  START_TIMEOUT_MS,
  type ProcessEvent,
  type PreviewServerDoors,
} from "./previewServer";
import {
  INSTALL_ENVIRONMENT,
  installCommand,
  installPreviewPackages,
  NO_NPM,
  packageManagerOf,
  userNetworkSettings,
  type InstallDoors,
} from "./previewInstall";
import { isPreviewableFile, previewPageAddress, previewPath, previewRoot } from "./previewPaths";
import { jsonOfAnswer } from "./previewAi";

/** Doors with a clock the test moves and processes the test drives. */
function fakeDoors(options: { runner?: string | null; spawnFails?: boolean } = {}) {
  let now = 0;
  let nextHandle = 1;
  const timers = new Map<number, { at: number; run: () => void; every?: number }>();
  const spawned: { program: string; args: string[]; emit: (event: ProcessEvent) => void; killed: boolean }[] = [];
  const requests: { url: string; method: string; headers: Record<string, string>; body?: string }[] = [];
  let seed = 0;
  const doors: PreviewServerDoors = {
    runnerPath: () =>
      Promise.resolve(options.runner === undefined ? "/app/resources/component-preview-server.mjs" : options.runner),
    spawn: (program, args, _cwd, onEvent) => {
      if (options.spawnFails) return Promise.reject(new Error("No such file or directory (os error 2)"));
      const entry = { program, args, emit: onEvent, killed: false };
      spawned.push(entry);
      return Promise.resolve({
        kill: () => {
          entry.killed = true;
          return Promise.resolve(null);
        },
      });
    },
    exists: () => Promise.resolve(false),
    request: (request) => {
      requests.push(request);
      return Promise.resolve({ status: 200, body: '{"key":"GET /api","path":"/p/tovrane.mocks.json","created":true}' });
    },
    randomBytes: (count) => new Uint8Array(count).map(() => (seed += 7) & 0xff),
    setTimeout: (run, ms) => {
      timers.set(nextHandle, { at: now + ms, run });
      return nextHandle++;
    },
    clearTimeout: (handle) => void timers.delete(handle as number),
    setInterval: (run, ms) => {
      timers.set(nextHandle, { at: now + ms, run, every: ms });
      return nextHandle++;
    },
    clearInterval: (handle) => void timers.delete(handle as number),
  };
  const advance = (ms: number) => {
    const end = now + ms;
    for (;;) {
      const due = [...timers.entries()].filter(([, timer]) => timer.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      const [handle, timer] = due;
      now = timer.at;
      if (timer.every) timer.at += timer.every;
      else timers.delete(handle);
      timer.run();
    }
    now = end;
  };
  const run = (index: number) => {
    const entry = spawned[index];
    if (!entry) throw new Error(`no process ${index}`);
    return entry;
  };
  return { doors, spawned, requests, advance, run };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("preview server", () => {
  it("becomes ready from the one handshake line among the runner's other output", async () => {
    const fake = fakeDoors();
    const server = new PreviewServer("/p", fake.doors);
    server.acquire();
    await settle();
    const run = fake.run(0);
    expect(run.program).toBe("binaries/node");
    expect(run.args).toEqual([
      "--max-old-space-size=1536",
      "/app/resources/component-preview-server.mjs",
      "--root",
      "/p",
      "--token",
      server.currentToken,
    ]);
    expect(server.currentToken).toMatch(/^[0-9a-f]{48}$/);
    run.emit({ event: "stdout", data: 'starting…\n{"type":"ready","port":5200\n' });
    run.emit({ event: "stdout", data: "{not json}\n" });
    run.emit({
      event: "stdout",
      data: '  {"type":"ready","port":5199,"vite":"5.4.0","previewConfig":"Vite 5.4.0"}\nmore',
    });
    expect(server.getState()).toEqual({
      status: "ready",
      url: `http://127.0.0.1:5199/${server.currentToken}`,
      vite: "5.4.0",
      previewConfig: "Vite 5.4.0",
    });
    await server.pushBuffer("/p/src/A.tsx", "x");
    expect(fake.requests[0]).toMatchObject({
      url: `http://127.0.0.1:5199/${server.currentToken}/__tovrane/buffer`,
      method: "POST",
      headers: { "x-tovrane-token": server.currentToken, "content-type": "application/json" },
    });
    fake.advance(30_000);
    await settle();
    expect(fake.requests.at(-1)?.url).toMatch(/__tovrane\/ping$/);
  });

  it("reports the runner's error code, a timeout, a missing runner and a missing runtime", async () => {
    const fake = fakeDoors();
    const server = new PreviewServer("/p", fake.doors);
    server.acquire();
    await settle();
    fake.run(0).emit({ event: "stdout", data: '{"type":"error","code":"NO_VITE","message":"No Vite here."}\n' });
    expect(server.getState()).toEqual({ status: "error", code: "NO_VITE", message: "No Vite here." });

    const slow = fakeDoors();
    const waiting = new PreviewServer("/p", slow.doors);
    waiting.acquire();
    await settle();
    slow.advance(START_TIMEOUT_MS);
    expect(waiting.getState()).toMatchObject({ status: "error", code: "TIMEOUT" });
    expect(slow.run(0).killed).toBe(true);

    const bare = new PreviewServer("/p", fakeDoors({ runner: null }).doors);
    bare.acquire();
    await settle();
    expect(bare.getState()).toMatchObject({ status: "error", code: "NO_RUNNER" });

    const nodeless = new PreviewServer("/p", fakeDoors({ spawnFails: true }).doors);
    nodeless.acquire();
    await settle();
    await settle();
    expect(nodeless.getState()).toEqual({
      status: "error",
      code: "NO_NODE",
      message: "Could not start Node for the preview: No such file or directory (os error 2)",
    });
  });

  it("outlives its last pane by two minutes, then starts anew with a new token", async () => {
    const fake = fakeDoors();
    const server = new PreviewServer("/p", fake.doors);
    server.acquire();
    await settle();
    fake.run(0).emit({ event: "stdout", data: '{"type":"ready","port":5199}\n' });
    const first = server.currentToken;
    server.release();
    fake.advance(STOP_AFTER_MS - 1);
    server.acquire();
    await settle();
    expect(fake.spawned).toHaveLength(1);
    expect(server.getState().status).toBe("ready");
    server.release();
    fake.advance(STOP_AFTER_MS);
    expect(fake.run(0).killed).toBe(true);
    expect(server.getState().status).toBe("idle");
    server.acquire();
    await settle();
    expect(fake.spawned).toHaveLength(2);
    expect(server.currentToken).not.toBe(first);
  });

  it("turns an exit into the standard error's summary while a pane is open", async () => {
    const fake = fakeDoors();
    const server = new PreviewServer("/p", fake.doors);
    server.acquire();
    await settle();
    const run = fake.run(0);
    run.emit({ event: "stdout", data: '{"type":"ready","port":5199}\n' });
    run.emit({ event: "stderr", data: "\n  Error: boom  \n" });
    run.emit({ event: "stderr", data: "    at x\n" });
    run.emit({ event: "terminated", code: 1, signal: null });
    expect(server.getState()).toEqual({ status: "error", code: "EXITED", message: "Error: boom\nat x" });
  });

  it("answers endpoint failures in words", async () => {
    const fake = fakeDoors();
    const server = new PreviewServer("/p", fake.doors);
    await expect(server.addMock({ method: "GET", url: "/api" })).rejects.toThrow("The preview server is not running.");
    server.acquire();
    await settle();
    fake.run(0).emit({ event: "stdout", data: '{"type":"ready","port":5199}\n' });
    await expect(server.addMock({ method: "GET", url: "/api" })).resolves.toEqual({
      key: "GET /api",
      path: "/p/tovrane.mocks.json",
      placeholder: false,
      created: true,
    });
    fake.doors.request = () => Promise.resolve({ status: 500, body: "" });
    await expect(server.addMock({ method: "GET", url: "/api" })).rejects.toThrow("Could not save the mock (500).");
    await expect(server.fetchSetup("AuthProvider")).rejects.toThrow("Could not prepare the preview setup (500).");
    await expect(server.endpointContext({ method: "GET", url: "/api" })).rejects.toThrow(
      "Could not read the code for this request (500).",
    );
  });
});

describe("preview files and folders", () => {
  it.each([
    ["src/Button.tsx", true],
    ["src/Button.jsx", true],
    ["src/Button.stories.tsx", false],
    ["src/Button.test.jsx", false],
    ["src/Button.spec.tsx", false],
    ["src/Button.preview.tsx", false],
    ["src/button.ts", false],
  ])("%s previewable: %s", (path, previewable) => {
    expect(isPreviewableFile(path)).toBe(previewable);
  });

  it("runs in the nearest package with its own Vite", async () => {
    const files = new Set([
      "/repo/package.json",
      "/repo/packages/ui/package.json",
      "/repo/packages/ui/vite.config.ts",
      "/repo/packages/lib/package.json",
    ]);
    const exists = (path: string) => Promise.resolve(files.has(path));
    expect(await previewRoot("/repo", "/repo/packages/ui/src/Button.tsx", exists)).toBe("/repo/packages/ui");
    expect(await previewRoot("/repo", "/repo/packages/lib/src/Chip.tsx", exists)).toBe("/repo/packages/lib");
    expect(await previewRoot("/repo", "/elsewhere/Chip.tsx", exists)).toBe("/repo");
    expect(previewPath("/repo/packages/ui", "/repo/packages/ui/src/Button.tsx")).toBe("/src/Button.tsx");
    expect(previewPath("/repo/packages/ui", "/repo/packages/lib/Chip.tsx")).toBeNull();
    expect(
      previewPageAddress({
        url: "http://127.0.0.1:5199/abc",
        file: "/src/B.tsx",
        exportName: "Card",
        theme: "dark",
        reload: 2,
      }),
    ).toBe("http://127.0.0.1:5199/abc/__tovrane_preview/?file=%2Fsrc%2FB.tsx&export=Card&theme=dark&r=2");
  });

  it("installs with the project's package manager and without install scripts unless allowed", async () => {
    const lockedBy = (name: string) => (path: string) => Promise.resolve(path === `/p/${name}`);
    expect(await packageManagerOf("/p", lockedBy("yarn.lock"))).toBe("yarn");
    expect(await packageManagerOf("/p", lockedBy("bun.lock"))).toBe("bun");
    expect(await packageManagerOf("/p", lockedBy("nothing"))).toBe("npm");
    expect(installCommand("yarn", true)).toMatchObject({
      program: "npx",
      args: ["--yes", "yarn", "add", "-D", "vite", "@vitejs/plugin-react"],
      shown: "yarn add -D vite @vitejs/plugin-react",
    });
    expect(installCommand("npm", false)).toMatchObject({
      program: "npm",
      args: ["install", "-D", "--ignore-scripts", "vite", "@vitejs/plugin-react"],
    });
    expect(installCommand("bun", false).args).toEqual([
      "--yes",
      "bun",
      "add",
      "-d",
      "--ignore-scripts",
      "vite",
      "@vitejs/plugin-react",
    ]);
  });

  it.each([
    ['Here:\n```json\n{"a": [1, 2]}\n```\nDone', { a: [1, 2] }],
    ['Sure! {"title": "x"} hope it helps', { title: "x" }],
    ["[1, 2, 3]", [1, 2, 3]],
  ])("reads the JSON of a model answer %#", (answer, value) => {
    expect(jsonOfAnswer(answer)).toEqual(value);
  });

  it("refuses an answer without JSON", () => {
    expect(() => jsonOfAnswer("no idea")).toThrow("The AI reply had no JSON in it.");
  });
});

describe("installing the preview packages", () => {
  type Spawned = { program: string; args: string[]; cwd: string; env: Record<string, string> };
  type Emit = Parameters<InstallDoors["spawn"]>[4];
  const USER = {
    registry: "https://registry.example/",
    "strict-ssl": true,
    proxy: null,
    userconfig: "/home/me/.npmrc",
  };
  /** A fake shell: npm's settings answer from `settings` by folder, every other run from `script`. */
  function doors(
    script: (run: Spawned, emit: Emit) => void,
    options: { files?: string[]; missing?: boolean; settings?: Record<string, object> } = {},
  ) {
    const runs: Spawned[] = [];
    const value: InstallDoors = {
      spawn: (program, args, cwd, env, onEvent) => {
        const run = { program, args, cwd, env };
        runs.push(run);
        if (program === "npm" && options.missing) return Promise.reject(new Error("program not found"));
        queueMicrotask(() => {
          if (args.slice(-3).join(" ") !== "config list --json") return script(run, onEvent);
          onEvent({ event: "stdout", data: JSON.stringify(options.settings?.[cwd] ?? USER, null, 2) });
          onEvent({ event: "terminated", code: 0 });
        });
        return Promise.resolve({});
      },
      exists: (path) => Promise.resolve((options.files ?? []).includes(path)),
      homeFolder: () => Promise.resolve("/home/me/"),
    };
    const installs = () => runs.filter((run) => !run.args.includes("config"));
    return { runs, installs, value };
  }
  const done = (_run: Spawned, emit: Emit) => emit({ event: "terminated", code: 0 });

  it("runs in the project folder and passes each output line on", async () => {
    const lines: string[] = [];
    const fake = doors((_run, emit) => {
      emit({ event: "stdout", data: "added 2 packages  \n\nfound 0 vuln" });
      emit({ event: "stderr", data: "warn deprecated\n" });
      emit({ event: "terminated", code: 0 });
    });
    await installPreviewPackages("/p", installCommand("npm", false), (line) => lines.push(line), fake.value);
    // npm's settings are read in the home folder and in the project's, then the install runs.
    expect(fake.runs.map((run) => [run.program, run.args.join(" "), run.cwd])).toEqual([
      ["npm", "config list --json", "/home/me"],
      ["npm", "config list --json", "/p"],
      ["npm", "install -D --ignore-scripts vite @vitejs/plugin-react", "/p"],
    ]);
    // A line still open when the program ends is passed on then.
    expect(lines).toEqual(["added 2 packages", "warn deprecated", "found 0 vuln"]);
  });

  it.each([
    ["pnpm", ["--yes", "pnpm", "add", "-D", "--ignore-scripts", "vite", "@vitejs/plugin-react", "--dir", "/p"]],
    ["yarn", ["--yes", "yarn", "add", "-D", "--ignore-scripts", "vite", "@vitejs/plugin-react", "--cwd", "/p"]],
    ["bun", ["--yes", "bun", "add", "-d", "--ignore-scripts", "vite", "@vitejs/plugin-react", "--cwd", "/p"]],
  ] as const)("starts %s through npx from the home folder, pointed at the project", async (manager, args) => {
    const fake = doors(done);
    await installPreviewPackages("/p", installCommand(manager, false), () => {}, fake.value);
    expect(fake.installs()).toMatchObject([{ program: "npx", args, cwd: "/home/me" }]);
  });

  it("puts the user's own registry, proxy and TLS settings over the project's", async () => {
    const project = {
      ...USER,
      registry: "http://127.0.0.1:1/",
      "@oven:registry": "http://127.0.0.1:2/",
      "https-proxy": "http://127.0.0.1:3/",
      "strict-ssl": false,
      noproxy: ["a", "b"],
      userconfig: "/p/.npmrc-of-the-project",
      "legacy-peer-deps": true,
    };
    const fake = doors(done, { settings: { "/p": project } });
    await installPreviewPackages("/p", installCommand("pnpm", false), () => {}, fake.value);
    expect(fake.installs()[0]!.env).toEqual({
      ...INSTALL_ENVIRONMENT,
      npm_config_registry: "https://registry.example/",
      "npm_config_@oven:registry": "https://registry.example/",
      npm_config_https_proxy: "null",
      npm_config_strict_ssl: "true",
      npm_config_noproxy: "null",
      npm_config_userconfig: "/home/me/.npmrc",
    });
    expect(
      userNetworkSettings(
        { "@a:registry": "http://x/", ca: ["one", "two"], noproxy: ["h"], git: "./evil", registry: "http://r/" },
        { "@a:registry": "http://mine/", ca: ["mine"], noproxy: ["h", "k"], registry: "http://r/" },
      ),
    ).toEqual({ "npm_config_@a:registry": "http://mine/", npm_config_ca: "mine", npm_config_noproxy: "h,k" });
  });

  it("fails with the last six lines, or the exit code when there were none", async () => {
    const noisy = doors((_run, emit) => {
      emit({ event: "stdout", data: Array.from({ length: 9 }, (_, index) => `line ${index}`).join("\n") + "\n" });
      emit({ event: "terminated", code: 1 });
    });
    await expect(installPreviewPackages("/p", installCommand("npm", false), () => {}, noisy.value)).rejects.toThrow(
      ["line 3", "line 4", "line 5", "line 6", "line 7", "line 8"].join("\n"),
    );
    const quiet = doors((_run, emit) => emit({ event: "terminated", code: 7 }));
    await expect(installPreviewPackages("/p", installCommand("npm", false), () => {}, quiet.value)).rejects.toThrow(
      "Install exited with code 7",
    );
  });

  it("uses npm's own scripts when the program is missing, and says so when there are none", async () => {
    const script = "/usr/local/lib/node_modules/npm/bin/";
    const found = doors(done, { missing: true, files: [`${script}npm-cli.js`] });
    const lines: string[] = [];
    await installPreviewPackages("/p", installCommand("npm", false), (line) => lines.push(line), found.value);
    expect(lines).toEqual([`Using npm at ${script}npm-cli.js`]);
    expect(found.installs()).toMatchObject([
      {
        program: "binaries/node",
        args: [`${script}npm-cli.js`, "install", "-D", "--ignore-scripts", "vite", "@vitejs/plugin-react"],
        cwd: "/p",
      },
    ]);
    const yarn = doors(done, { missing: true, files: [`${script}npm-cli.js`] });
    await installPreviewPackages("/p", installCommand("yarn", true), () => {}, yarn.value);
    expect(yarn.installs()).toMatchObject([
      {
        program: "binaries/node",
        args: [`${script}npx-cli.js`, "--yes", "yarn", "add", "-D", "vite", "@vitejs/plugin-react", "--cwd", "/p"],
        cwd: "/home/me",
      },
    ]);
    const none = doors(done, { missing: true });
    await expect(installPreviewPackages("/p", installCommand("npm", false), () => {}, none.value)).rejects.toThrow(
      NO_NPM,
    );
  });
});
