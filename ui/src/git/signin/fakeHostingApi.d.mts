// Types of fakeHostingApi.mjs (test support; Node's own types are not part of the page's build).

export interface FakeToken {
  login?: string;
  name?: string;
  /** The x-oauth-scopes header; no header when absent. */
  scopes?: string;
  /** Answer this status (with `message` when given) instead of the user. */
  status?: number;
  message?: string;
}

export interface RecordedRequest {
  method: string;
  url: string;
  headers: Record<string, string | string[] | undefined>;
  json: unknown;
}

export interface FakeHostingApi {
  base: string;
  tokens: Record<string, FakeToken>;
  requests: RecordedRequest[];
  close(): Promise<void>;
}

export function startFakeHostingApi(options?: {
  tokens?: Record<string, FakeToken>;
  deviceCode?: Record<string, unknown>;
  /** Bodies of the token polls in order, the last repeating; "authorization_pending" before any. */
  polls?: Record<string, unknown>[];
}): Promise<FakeHostingApi>;
