// Paths another start of the program (or the system's Open With) handed to
// this window from its command line: a file inside the project opens in the
// editor; anything else makes its folder the window's project. A file whose
// folder is being opened waits for that project. (A tovrane:// link never
// carries a path here: the back end does not route one.)

import { isSameOrInside, samePath } from "../base/paths";

export interface OpenPathRequest {
  path: string;
  isDirectory: boolean;
  parent: string | null;
}

/** What one taken request does, and the file that then waits for its project. */
export interface OpenPathStep {
  open: { kind: "file"; path: string } | { kind: "project"; folder: string } | null;
  waiting: string | null;
}

/** The routing decision for one request, given the window's project and the file already waiting. */
export function decideOpenPath(request: OpenPathRequest, project: string | null, waiting: string | null): OpenPathStep {
  if (!request.isDirectory && project !== null && isSameOrInside(request.path, project))
    return { open: { kind: "file", path: request.path }, waiting: null };
  const folder = request.isDirectory ? request.path : request.parent;
  if (folder === null) return { open: null, waiting };
  const next = request.isDirectory ? null : request.path;
  if (project !== null && samePath(project, folder)) return { open: null, waiting: next };
  return { open: { kind: "project", folder }, waiting: next };
}

/** The waiting file opens once the project holds it. */
export const waitingFileOpens = (waiting: string | null, project: string | null) =>
  waiting !== null && project !== null && isSameOrInside(waiting, project);

export interface OpenPathsDeps {
  take(): Promise<OpenPathRequest[]>;
  /** Calls `handler` whenever paths were queued for this window. */
  listen(handler: () => void): Promise<unknown>;
  /** Settles once the window's start-up project has opened or failed to. */
  startup: Promise<unknown>;
  project(): string | null;
  subscribeProject(listener: () => void): () => void;
  openFile(path: string): void;
  /** Opens the folder as the project; false when the user kept the current one (unsaved tabs). */
  openProject(folder: string): Promise<unknown>;
}

/** Starts taking this window's handed-over paths; answers a stop function. */
export function startOpenPaths(deps: OpenPathsDeps): () => void {
  let waiting: string | null = null;
  let stopped = false;
  // Requests are handled one at a time, after the start-up project has settled,
  // so one opening never overlaps another and a file finds the project it belongs to.
  let queue: Promise<unknown> = deps.startup.catch(() => undefined);

  async function handle(request: OpenPathRequest) {
    const step = decideOpenPath(request, deps.project(), waiting);
    waiting = step.waiting;
    if (step.open?.kind === "file") deps.openFile(step.open.path);
    if (step.open?.kind === "project") await deps.openProject(step.open.folder);
  }

  function takeAll() {
    // Asked at once, read in turn: a refusal is handled here, never left unheard while the queue waits.
    const taken = Promise.resolve().then(() => deps.take());
    taken.catch(() => undefined);
    queue = queue.then(async () => {
      let requests: OpenPathRequest[];
      try {
        requests = await taken;
      } catch (failure) {
        console.warn("[OpenWith] Failed to read opened files:", failure);
        return;
      }
      for (const request of requests) {
        if (stopped) return;
        try {
          await handle(request);
        } catch (failure) {
          console.error("Failed to open a handed-over path:", failure);
        }
      }
    });
  }

  // After the change has settled: the new project restores its own tabs first.
  const stopProject = deps.subscribeProject(() =>
    setTimeout(() => {
      if (stopped || !waitingFileOpens(waiting, deps.project())) return;
      const file = waiting!;
      waiting = null;
      deps.openFile(file);
    }, 0),
  );
  void deps
    .listen(() => {
      if (!stopped) takeAll();
    })
    .catch(() => undefined)
    .finally(() => {
      if (!stopped) takeAll();
    });
  return () => {
    stopped = true;
    stopProject();
  };
}
