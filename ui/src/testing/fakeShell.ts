// A stand-in for the desktop shell in tests: installs the globals the shell's
// initialisation script would (call entry, script-interface object, events
// object), records every message after a JSON round trip (as the real entry
// writes JSON text), and lets a test answer calls and deliver events.
// The event service can answer by itself: listen with increasing ids,
// unlisten and emit with null, emit also delivering to this page.

import {
  CALL_ENTRY_NAMES,
  CALLBACK_PREFIX,
  type CallMessage,
  type EventDelivery,
  EVENTS_GLOBAL,
  type EventsObject,
  pageFunction,
  RUNTIME_GLOBAL,
} from "../invoke/bridge";

export interface FakeShellOptions {
  windowLabel?: string;
  /** The cloud service's address the program was started with (default none). */
  cloudBaseUrl?: string;
  /** Global name of the call entry; the shell may use either. */
  entryName?: (typeof CALL_ENTRY_NAMES)[number];
  /** Answer the event module's requests automatically (default true). */
  autoEvents?: boolean;
}

type Globals = Record<string, unknown>;

export class FakeShell {
  readonly messages: CallMessage[] = [];
  private nextListenerId = 1;
  private readonly options: Required<FakeShellOptions>;

  constructor(options: FakeShellOptions = {}) {
    this.options = {
      windowLabel: options.windowLabel ?? "main",
      cloudBaseUrl: options.cloudBaseUrl ?? "",
      entryName: options.entryName ?? CALL_ENTRY_NAMES[0],
      autoEvents: options.autoEvents ?? true,
    };
    const globals = globalThis as unknown as Globals;
    globals[this.options.entryName] = Object.freeze((message: CallMessage) => this.receive(message));
    globals[RUNTIME_GLOBAL] = { windowLabel: this.options.windowLabel, cloudBaseUrl: this.options.cloudBaseUrl };
    globals[EVENTS_GLOBAL] = { dispatch: () => {} };
  }

  /** Removes the globals and every page function left behind. */
  uninstall(): void {
    const globals = globalThis as unknown as Globals;
    for (const name of [...CALL_ENTRY_NAMES, RUNTIME_GLOBAL, EVENTS_GLOBAL]) {
      delete globals[name];
    }
    removePageFunctions();
  }

  private receive(message: CallMessage): void {
    const written = JSON.parse(JSON.stringify(message)) as CallMessage;
    this.messages.push(written);
    if (this.options.autoEvents && written.__module === "event") {
      queueMicrotask(() => this.answerEventRequest(written));
    }
  }

  private answerEventRequest(message: CallMessage): void {
    if (message.cmd === "listen") {
      this.resolve(message, this.nextListenerId++);
    } else if (message.cmd === "emit") {
      this.resolve(message, null);
      this.deliver({ event: String(message.event), windowLabel: null, payload: message.payload });
    } else {
      this.resolve(message, null);
    }
  }

  /** Messages of one command (system commands and service requests alike). */
  calls(cmd: string): CallMessage[] {
    return this.messages.filter((message) => message.cmd === cmd);
  }

  last(cmd: string): CallMessage {
    const found = this.calls(cmd);
    if (found.length === 0) throw new Error(`no "${cmd}" message was sent`);
    return found[found.length - 1]!;
  }

  resolve(message: CallMessage, value: unknown): void {
    callPageFunction(message.callback, value);
  }

  reject(message: CallMessage, error: unknown): void {
    callPageFunction(message.error, error);
  }

  deliver(delivery: EventDelivery): void {
    const events = (globalThis as unknown as Globals)[EVENTS_GLOBAL] as EventsObject;
    events.dispatch(JSON.parse(JSON.stringify(delivery)) as EventDelivery);
  }
}

function callPageFunction(id: number, value: unknown): void {
  // Like the real shell: an answer for a page function that is gone is dropped.
  pageFunction(id)?.(JSON.parse(JSON.stringify(value ?? null)));
}

/** Names of the page's "_"+id functions. */
export function pageFunctionNames(): string[] {
  const pattern = new RegExp(`^${CALLBACK_PREFIX}\\d+$`);
  return Object.keys(globalThis).filter((name) => pattern.test(name));
}

export function removePageFunctions(): void {
  for (const name of pageFunctionNames()) delete (globalThis as unknown as Globals)[name];
}

/** Lets pending promise callbacks run. */
export async function settle(): Promise<void> {
  for (let round = 0; round < 5; round += 1) await Promise.resolve();
  await new Promise((resolve) => setTimeout(resolve, 0));
}
