// Installing the preview packages into a project, with its own package
// manager. It runs only when the user asks for it, in the project folder,
// and without the packages' install scripts unless the user allows them.
// The project's own package-manager settings may name programs (npm's git
// and script shell, yarn's yarnPath, pnpm's pnpmfile): those are set back to
// the plain tools, since the project is not trusted to choose them. Where
// packages come from, the proxy and the TLS checks are the user's own settings
// whatever the project's .npmrc says, and npx starts the other managers from
// the home folder, so no program of the project's folder is taken for them.

import { errorText } from "../../base/errorText";

export const PREVIEW_PACKAGES = ["vite", "@vitejs/plugin-react"];

export type PackageManager = "npm" | "pnpm" | "yarn" | "bun";

export interface InstallCommand {
  manager: PackageManager;
  /** "npm" runs in the project folder; "npx" starts the manager from the home folder. */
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
export const INSTALL_ENVIRONMENT: Readonly<Record<string, string>> = {
  npm_config_git: "git",
  npm_config_script_shell: "/bin/sh",
  npm_config_shell: "/bin/sh",
  npm_config_ignore_pnpmfile: "true",
  YARN_IGNORE_PATH: "1",
};

// Reading the settings asks no registry: npm's check for a newer npm would go through the project's proxy.
const SETTINGS_ENVIRONMENT = { ...INSTALL_ENVIRONMENT, npm_config_update_notifier: "false" };

/** The option that points each manager npx starts at the project folder. */
const FOLDER_OPTION: Record<Exclude<PackageManager, "npm">, string> = { pnpm: "--dir", yarn: "--cwd", bun: "--cwd" };

/**
 * npm settings that decide where packages and programs come from and who sees
 * the traffic, and the files the user's own settings are read from.
 */
const NETWORK_KEY =
  /^(registry|proxy|https-proxy|http-proxy|noproxy|strict-ssl|ca|cafile|cert|key|local-address|@[^:]+:registry|userconfig|globalconfig)$/;

/** A setting as npm takes it from its environment. */
function environmentValue(key: string, value: unknown): string {
  if (value === null || value === undefined || value === "") return "null";
  if (Array.isArray(value)) return value.length ? value.map(String).join(key === "noproxy" ? "," : "\n") : "null";
  return String(value);
}

/**
 * The environment that puts the user's own network settings back over the ones
 * the project's .npmrc changes: `project` and `user` are npm's settings as read
 * in the project folder and in the home folder. A scope registry the user has
 * not set falls back to the user's registry, as npm does.
 */
export function userNetworkSettings(
  project: Record<string, unknown>,
  user: Record<string, unknown>,
): Record<string, string> {
  const out: Record<string, string> = {};
  for (const key of new Set([...Object.keys(project), ...Object.keys(user)])) {
    if (!NETWORK_KEY.test(key)) continue;
    if (JSON.stringify(project[key]) === JSON.stringify(user[key])) continue;
    const own = key.startsWith("@") && user[key] === undefined ? user.registry : user[key];
    out[`npm_config_${key.replace(/-/g, "_")}`] = environmentValue(key, own);
  }
  return out;
}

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
  const run = (
    program: string,
    args: string[],
    cwd: string,
    env: Record<string, string>,
    take: (stream: "stdout" | "stderr", line: string) => void,
  ) =>
    new Promise<void>((resolve, reject) => {
      const pending = { stdout: "", stderr: "" };
      const finish = (stream: "stdout" | "stderr") => {
        if (pending[stream]) take(stream, pending[stream]);
        pending[stream] = "";
      };
      doors
        .spawn(program, args, cwd, env, (event) => {
          if (event.event === "terminated") {
            finish("stdout");
            finish("stderr");
            if (event.code === 0) resolve();
            else {
              const last = kept.slice(-6).join("\n");
              reject(new Error(last || `Install exited with code ${String(event.code)}`));
            }
            return;
          }
          const lines = (pending[event.event] + event.data).split(/\r?\n/);
          pending[event.event] = lines.pop() ?? "";
          for (const line of lines) take(event.event, line);
        })
        .catch(reject);
    });
  const shown = (_stream: "stdout" | "stderr", line: string) => {
    const trimmed = line.replace(/\s+$/, "");
    if (!trimmed) return;
    kept.push(trimmed);
    if (kept.length > 30) kept.shift();
    onLine(trimmed);
  };
  const home = (await doors.homeFolder().catch(() => "")).replace(/[\\/]+$/, "");
  if (!home) throw new Error("Tovrane could not find your home folder to run the install from.");

  // npm's settings as the project folder and the home folder see them; npm itself is found the same way.
  const settingsIn = async (npm: { program: string; lead: string[] }, cwd: string) => {
    let text = "";
    await run(npm.program, [...npm.lead, "config", "list", "--json"], cwd, SETTINGS_ENVIRONMENT, (stream, line) =>
      stream === "stdout" ? (text += `${line}\n`) : shown(stream, line),
    );
    try {
      return JSON.parse(text) as Record<string, unknown>;
    } catch {
      throw new Error("Could not read npm's settings.");
    }
  };
  let npm = { program: "npm", lead: [] as string[], npx: { program: "npx", lead: [] as string[] } };
  let user: Record<string, unknown>;
  try {
    user = await settingsIn(npm, home);
  } catch (failure) {
    if (!NOT_FOUND.test(errorText(failure))) throw failure;
    const folder = await npmScripts(home, doors);
    if (!folder) throw new Error(NO_NPM);
    onLine(`Using npm at ${folder}npm-cli.js`);
    npm = {
      program: "binaries/node",
      lead: [`${folder}npm-cli.js`],
      npx: { program: "binaries/node", lead: [`${folder}npx-cli.js`] },
    };
    user = await settingsIn(npm, home);
  }
  const project = await settingsIn(npm, projectPath);
  const env = { ...INSTALL_ENVIRONMENT, ...userNetworkSettings(project, user) };
  if (command.manager === "npm") {
    await run(npm.program, [...npm.lead, ...command.args], projectPath, env, shown);
    return;
  }
  const folderOption = [FOLDER_OPTION[command.manager], projectPath];
  await run(npm.npx.program, [...npm.npx.lead, ...command.args, ...folderOption], home, env, shown);
}

/** The folder of npm's own scripts where npm is installed but not on the path, or null. */
async function npmScripts(home: string, doors: InstallDoors): Promise<string | null> {
  const folders = [
    "/opt/homebrew/lib/node_modules/npm/bin/",
    "/usr/local/lib/node_modules/npm/bin/",
    "C:/Program Files/nodejs/node_modules/npm/bin/",
    `${home}/.volta/tools/image/npm/latest/bin/`,
  ];
  for (const folder of folders) if (await doors.exists(`${folder}npm-cli.js`).catch(() => false)) return folder;
  return null;
}
