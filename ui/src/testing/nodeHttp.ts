// Test support: a FakeShell whose HTTP service ("http" "fetch") is answered by
// Node's request function, as the real shell would answer it, so that page
// code reaches a test server on 127.0.0.1 through its usual wrappers.

import { CALL_ENTRY_NAMES, type CallMessage } from "../invoke/bridge";
import { FakeShell } from "./fakeShell";

export function shellAnsweringHttp(): FakeShell {
  const shell = new FakeShell();
  const globals = globalThis as unknown as Record<string, (message: CallMessage) => void>;
  const entry = globals[CALL_ENTRY_NAMES[0]]!;
  globals[CALL_ENTRY_NAMES[0]] = (message: CallMessage) => {
    entry(message);
    if (message.__module !== "http" || message.cmd !== "fetch") return;
    const request = message as unknown as {
      url: string;
      method?: string;
      headers?: Record<string, string>;
      body?: string;
    };
    fetch(request.url, { method: request.method ?? "GET", headers: request.headers, body: request.body }).then(
      async (response) =>
        shell.resolve(message, { status: response.status, url: request.url, headers: {}, body: await response.text() }),
      (failure: unknown) => shell.reject(message, String(failure)),
    );
  };
  return shell;
}
