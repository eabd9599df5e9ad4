// Serialised latest-wins calls: consecutive requests never overlap and only the
// newest one matters. Each request takes a new revision and waits behind the
// previous request (whose failure it ignores); when its turn comes it does
// nothing if a newer request exists, otherwise it runs. It resolves to whether it
// was still the newest request once its call had ended. A failure of its own
// call reaches its caller.

import { clearWorkspaceRoot, setWorkspaceRoot } from "./commands/workspace";

export type LatestWinsGate<Request> = (request: Request) => Promise<boolean>;

export function createLatestWinsGate<Request>(run: (request: Request) => Promise<unknown>): LatestWinsGate<Request> {
  let revision = 0;
  let tail: Promise<unknown> = Promise.resolve();
  return (request: Request) => {
    revision += 1;
    const mine = revision;
    const turn = tail
      .catch(() => undefined)
      .then(async () => {
        if (mine !== revision) return false;
        await run(request);
        return mine === revision;
      });
    tail = turn;
    return turn;
  };
}

/** Sets the window's workspace root to a path, or clears it for null. */
export function createWorkspaceRootGate(): LatestWinsGate<string | null> {
  return createLatestWinsGate<string | null>((path) => (path === null ? clearWorkspaceRoot() : setWorkspaceRoot(path)));
}
