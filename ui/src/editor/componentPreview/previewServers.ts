// The page's preview servers, one per preview root, made with the shell's doors.

import { componentPreviewRunnerPath, pathExists, shellHttpFetch, spawnProgram } from "../../invoke";
import { pathKey } from "../../base/paths";
import { PreviewServer, type PreviewServerDoors } from "./previewServer";

export const shellDoors: PreviewServerDoors = {
  runnerPath: () => componentPreviewRunnerPath(),
  spawn: (program, args, cwd, onEvent) => spawnProgram(program, args, cwd, onEvent),
  exists: (path) => pathExists(path),
  request: async ({ url, method, headers, body }) => {
    const answer = await shellHttpFetch({ url, method, headers, body, timeoutMs: 60_000 });
    return { status: answer.status, body: answer.body ?? "" };
  },
  randomBytes: (count) => crypto.getRandomValues(new Uint8Array(count)),
  setTimeout: (run, ms) => window.setTimeout(run, ms),
  clearTimeout: (handle) => window.clearTimeout(handle as number),
  setInterval: (run, ms) => window.setInterval(run, ms),
  clearInterval: (handle) => window.clearInterval(handle as number),
};

const servers = new Map<string, PreviewServer>();

export function previewServerFor(root: string): PreviewServer {
  const key = pathKey(root);
  let server = servers.get(key);
  if (!server) {
    server = new PreviewServer(root, shellDoors);
    servers.set(key, server);
  }
  return server;
}
