// Typed calls of the back end: each command's name, argument keys and answer
// come from the contract generated from the native command table, so a
// wrapper that drifts from its command does not compile.

import { invoke, type InvokeArgs } from "../core";
import { payloadListener, type Unlisten } from "../events";
import type { CommandName, Commands, EventName, Events } from "../generated/contract";

export type CommandArgs<N extends CommandName> = Commands[N]["args"];
export type CommandResult<N extends CommandName> = Commands[N]["result"];

/** None for a command without arguments; optional when every key is. */
type ArgumentList<N extends CommandName> = [keyof CommandArgs<N>] extends [never]
  ? []
  : Partial<CommandArgs<N>> extends CommandArgs<N>
    ? [args?: CommandArgs<N>]
    : [args: CommandArgs<N>];

/** Calls one command of the back end with its declared arguments. */
export function command<N extends CommandName>(name: N, ...args: ArgumentList<N>): Promise<CommandResult<N>> {
  return invoke<CommandResult<N>>(name, (args[0] ?? {}) as InvokeArgs);
}

/** A global listener of one of the back end's events whose handler takes the payload. */
export function eventListener<N extends EventName>(
  name: N,
): (handler: (payload: Events[N]) => void) => Promise<Unlisten> {
  return payloadListener<Events[N]>(name);
}
