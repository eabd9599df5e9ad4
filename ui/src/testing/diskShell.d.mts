// Types of diskShell.mjs (test support; Node's own types are not part of the page's build).

import type { CallMessage } from "../invoke/bridge";
import type { FakeShell } from "./fakeShell";

export class DiskShell {
  constructor();
  /** The temporary folder holding everything the test writes. */
  readonly root: string;
  /** What the path service answers as the application data folder ("{root}/data"). */
  readonly appDataFolder: string;
  readonly shell: FakeShell;
  dispose(): void;
  /** Answers the HTTP service's requests with `handler` (a thrown string is the error). */
  answerHttp(handler: (message: CallMessage) => Promise<unknown>): void;
  refuse(matches: (message: CallMessage) => boolean, error: string): () => void;
}
