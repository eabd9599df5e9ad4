// Installing the preview packages into a project, with its own package
// manager. It runs only when the user asks for it, in the project folder,
// and without the packages' install scripts unless the user allows them.
// The project's own package-manager settings may name programs (npm's git
// and script shell, yarn's yarnPath, pnpm's pnpmfile): those are set back to
// the plain tools, since the project is not trusted to choose them.

import { errorText } from "../../base/errorText";

export const PREVIEW_PACKAGES = ["vite", "@vitejs/plugin-react"];

export type PackageManager = "npm" | "pnpm" | "yarn" | "bun";

export interface InstallCommand {
  manager: PackageManager;
  program: string;
  args: string[];
  /** The command as a user would type it. */
  shown: string;
}

export async function packageManagerOf(
  projectPath: string,
  exists: (path: string) => Promise<boolean>,
): Promise<PackageManager> {
  const has = (name: string) => exists(`${projectPath}/${name}`).catch(() => false);
  if (await has("pnpm-lock.yaml")) return "pnpm";
  if (await has("yarn.lock")) return "yarn";
  if ((await has("bun.lockb")) || (await has("bun.lock"))) return "bun";
  return "npm";
}

export function installCommand(manager: PackageManager, allowScripts: boolean): InstallCommand {
  const guard = allowScripts ? [] : ["--ignore-scripts"];
  let program = "npx";
  let args: string[];
  if (manager === "npm") {
    program = "npm";
    args = ["install", "-D", ...guard, ...PREVIEW_PACKAGES];
  } else if (manager === "bun") {
    args = ["--yes", "bun", "add", "-d", ...guard, ...PREVIEW_PACKAGES];
  } else {
    args = ["--yes", manager, "add", "-D", ...guard, ...PREVIEW_PACKAGES];
  }
  const from = args.findIndex((arg) => arg === "install" || arg === "add");
  return { manager, program, args, shown: [manager, ...args.slice(from)].join(" ") };
}

/**
 * Set on top of the environment of every install. npm (and npx, which starts
 * the other managers) takes its environment over the project's .npmrc; yarn
 * then ignores a yarnPath, and pnpm the project's pnpmfile.
 */
export const INSTALL_ENVIRONMENT: Record<string, string> = {
  npm_config_git: "git",
  npm_config_script_shell: "/bin/sh",
  npm_config_shell: "/bin/sh",
  npm_config_ignore_pnpmfile: "true",
  YARN_IGNORE_PATH: "1",
};

export interface InstallDoors {
  spawn(
    program: string,
    args: string[],
    cwd: string,
    env: Record<string, string>,
    onEvent: (
      event: { event: "stdout" | "stderr"; data: string } | { event: "terminated"; code: number | null },
    ) => void,
  ): Promise<unknown>;
  exists(path: string): Promise<boolean>;
  homeFolder(): Promise<string>;
}

const NOT_FOUND = /No such file|not found|ENOENT|program not found|os error 2/i;
export const NO_NPM = "Tovrane could not find npm on this machine. Copy the command and run it in a terminal.";

/** Runs the install; every output line reaches `onLine`. Fails with the last lines on a non-zero exit. */
export async function installPreviewPackages(
  projectPath: string,
  command: InstallCommand,
  onLine: (line: string) => void,
  doors: InstallDoors,
): Promise<void> {
  const kept: string[] = [];
  const run = (program: string, args: string[]) =>
    new Promise<void>((resolve, reject) => {
      const pending = { stdout: "", stderr: "" };
      const take = (line: string) => {
        const trimmed = line.replace(/\s+$/, "");
        if (!trimmed) return;
        kept.push(trimmed);
        if (kept.length > 30) kept.shift();
        onLine(trimmed);
      };
      doors
        .spawn(program, args, projectPath, INSTALL_ENVIRONMENT, (event) => {
          if (event.event === "terminated") {
            take(pending.stdout);
            take(pending.stderr);
            if (event.code === 0) resolve();
            else {
              const last = kept.slice(-6).join("\n");
              reject(new Error(last || `Install exited with code ${String(event.code)}`));
            }
            return;
          }
          const lines = (pending[event.event] + event.data).split(/\r?\n/);
          pending[event.event] = lines.pop() ?? "";
          lines.forEach(take);
        })
        .catch(reject);
    });
  try {
    await run(command.program, command.args);
  } catch (failure) {
    if (!NOT_FOUND.test(errorText(failure))) throw failure;
    const script = command.program === "npm" ? "npm-cli.js" : "npx-cli.js";
    const home = await doors.homeFolder().catch(() => "");
    const folders = [
      "/opt/homebrew/lib/node_modules/npm/bin/",
      "/usr/local/lib/node_modules/npm/bin/",
      "C:/Program Files/nodejs/node_modules/npm/bin/",
      ...(home ? [`${home.replace(/[\\/]+$/, "")}/.volta/tools/image/npm/latest/bin/`] : []),
    ];
    for (const folder of folders) {
      const path = folder + script;
      if (!(await doors.exists(path).catch(() => false))) continue;
      onLine(`Using npm at ${path}`);
      await run("binaries/node", [path, ...command.args]);
      return;
    }
    throw new Error(NO_NPM);
  }
}
