// One call of the back end: two one-shot page functions, one message, one promise.
//
// Rules:
// - Callback ids are unsigned 32-bit numbers from the browser's cryptographic
//   random source, redrawn while the name is already taken on the page.
// - The success function deletes itself and the error function; the error
//   function deletes itself and the success function. Whichever runs first wins.
// - Arguments go in at the top level of the message, beside `cmd`, `callback`
//   and `error`; keys whose value is undefined are left for the call entry's
//   JSON writer to drop, so they arrive absent.
// - Errors reach the caller exactly as the back end sent them (a string).
// - There is no page-side time limit: an unanswered call stays pending.
// - Without the shell's call entry the call rejects with the TypeError of calling
//   the missing entry; its two page functions stay registered.

import {
  type CallMessage,
  type ServiceModule,
  deletePageFunction,
  findCallEntry,
  pageFunctionExists,
  RESERVED_FIELDS,
  setPageFunction,
} from "./bridge";

/** The argument object of one command: the command's camelCase keys and JSON values. */
export type InvokeArgs = Record<string, unknown>;

function drawCallbackId(): number {
  const buffer = new Uint32Array(1);
  for (;;) {
    crypto.getRandomValues(buffer);
    const id = buffer[0]!;
    if (!pageFunctionExists(id)) return id;
  }
}

/**
 * Installs a page function "_"+id that calls `handler`. A one-shot function
 * removes itself before running; a persistent one stays until removed.
 */
export function registerCallback(handler: (value: unknown) => void, oneShot: boolean): number {
  const id = drawCallbackId();
  setPageFunction(id, (value: unknown) => {
    if (oneShot) deletePageFunction(id);
    handler(value);
  });
  return id;
}

function checkArguments(args: InvokeArgs): void {
  for (const field of RESERVED_FIELDS) {
    if (Object.prototype.hasOwnProperty.call(args, field)) {
      throw new TypeError(`"${field}" is reserved for the call message and cannot be an argument`);
    }
  }
}

function send<T>(
  cmd: string,
  args: InvokeArgs,
  module: ServiceModule | undefined,
  onAnswer?: (value: T) => void,
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    checkArguments(args);
    const successId = registerCallback((value) => {
      deletePageFunction(errorId);
      onAnswer?.(value as T);
      resolve(value as T);
    }, true);
    const errorId = registerCallback((value) => {
      deletePageFunction(successId);
      reject(value);
    }, true);
    const message: CallMessage = { cmd, callback: successId, error: errorId, ...args };
    if (module !== undefined) message.__module = module;
    // In a plain browser the entry is undefined and this line throws the
    // TypeError that rejects the promise; the two functions stay behind.
    const entry = findCallEntry() as NonNullable<ReturnType<typeof findCallEntry>>;
    entry(message);
  });
}

/** Calls one of the system's commands. Rejects with the back end's error string. */
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  return send<T>(cmd, args, undefined);
}

/** Calls one of the shell's own script services (the module field names it). */
export function invokeService<T = unknown>(module: ServiceModule, cmd: string, args: InvokeArgs = {}): Promise<T> {
  return send<T>(cmd, args, module);
}

/**
 * A service request whose answer is applied the moment it arrives, before any
 * later answer or delivery that the shell queued behind it can run.
 */
export function invokeServiceApplying<T>(
  module: ServiceModule,
  cmd: string,
  args: InvokeArgs,
  onAnswer: (value: T) => void,
): Promise<T> {
  return send<T>(cmd, args, module, onAnswer);
}
