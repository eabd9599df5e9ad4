// The account routes of the fake cloud service (lib/fakeCloud.mjs): sign-in
// sessions approved after a few polls, the user behind a token, the cloud
// model list and a chat endpoint that answers in one text; plus a stand-in
// for the system browser that records the addresses the program opens.

import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";

export const CLOUD_USER = { id: "u-1", name: "Ada Lovelace", email: "ada@example.com" };
export const CLOUD_TOKEN = "cloud-session-token-7f3a";
export const CLOUD_MODEL = {
  id: "cloud-e2e-sol",
  provider: "openai",
  label: "E2E Cloud Sol",
  model: "openai/e2e-sol",
  description: "A cloud model of the tests",
  badge: "Cloud",
  badgeColor: "blue",
  category: "cloud",
  contextWindowTokens: 128000,
  defaultEnabled: true,
};

const sse = (payload) => `data: ${JSON.stringify(payload)}\n\n`;

/**
 * Registers the routes on `cloud`. A session is approved on poll number
 * `approveOnPoll` (changeable on the answer); `reply` is the chat's answer text.
 */
export function addAuthRoutes(cloud, { approveOnPoll = 2, reply = "Hello from the cloud model." } = {}) {
  const polls = new Map();
  const control = { polls, approveOnPoll };
  let sessions = 0;
  cloud.route("POST", "/api/auth/session/create", () => ({ json: { sessionId: `session-${(sessions += 1)}` } }));
  cloud.route("GET", /^\/api\/auth\/session\/poll\//, (request) => {
    const id = request.path.split("/").pop();
    const count = (polls.get(id) ?? 0) + 1;
    polls.set(id, count);
    return count >= control.approveOnPoll
      ? { json: { authorized: true, token: CLOUD_TOKEN, user: CLOUD_USER } }
      : { json: { authorized: false } };
  });
  const authorized = (request) => request.headers.authorization === `Bearer ${CLOUD_TOKEN}`;
  cloud.route("GET", "/api/auth/me", (request) =>
    authorized(request) ? { json: CLOUD_USER } : { status: 401, json: { error: "Invalid token" } },
  );
  cloud.route("GET", "/api/ai/models", (request) =>
    authorized(request) ? { json: { models: [CLOUD_MODEL], providers: [] } } : { status: 401, json: {} },
  );
  cloud.route("POST", "/api/ai/chat", (request) => {
    if (!authorized(request)) return { status: 401, json: { error: "Invalid token" } };
    const body = JSON.parse(request.body.toString("utf8") || "{}");
    if (!body.stream) return { json: { content: "Cloud chat", message: { content: "Cloud chat" } } };
    return {
      headers: { "Content-Type": "text/event-stream" },
      text:
        sse({ choices: [{ delta: { content: reply } }] }) +
        sse({ choices: [{ delta: {}, finish_reason: "stop" }] }) +
        "data: [DONE]\n\n",
    };
  });
  return control;
}

/**
 * A folder holding an `xdg-open` that appends each address to a file, for
 * the program's PATH; `opened()` reads the addresses back.
 */
export function fakeBrowser(folder) {
  const bin = path.join(folder, "fake-browser-bin");
  mkdirSync(bin, { recursive: true });
  const log = path.join(folder, "opened-addresses.txt");
  const script = path.join(bin, "xdg-open");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o755);
  return {
    environment: { PATH: `${bin}:${process.env.PATH}` },
    opened: () => (existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : []),
  };
}
