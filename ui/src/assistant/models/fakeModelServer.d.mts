// Types of fakeModelServer.mjs (test support; Node's own types are not part of the page's build).

export interface ScriptedReply {
  status?: number;
  headers?: Record<string, string>;
  /** Pieces written one at a time (text or bytes); a string alone is one piece. */
  body?: string | (string | Uint8Array)[];
  /** Pause before each piece, in milliseconds. */
  pauseMs?: number;
  /** Never finish the response (for time-outs and cancellation). */
  hang?: boolean;
}

export interface RecordedRequest {
  method: string;
  url: string;
  headers: Record<string, string | string[] | undefined>;
  body: string;
  json: unknown;
}

export interface FakeModelServer {
  base: string;
  requests: RecordedRequest[];
  close(): Promise<void>;
}

export function sse(...payloads: unknown[]): string[];
export function startFakeModelServer(
  reply: (request: RecordedRequest, index: number) => ScriptedReply,
): Promise<FakeModelServer>;
