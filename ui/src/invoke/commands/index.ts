// The typed wrappers of every command and event, by feature.

export * from "./command";
export * from "./app";
export * from "./workspace";
export * from "./search";
export * from "./assistant";
export * from "./editor";
export * from "./games";
export * from "./agentTools";
export * from "./terminal";
export * from "./lan";
export type * from "./types";
export type * from "../generated/contract";
export { COMMAND_NAMES, EVENT_NAMES, SERVICE_NAMES } from "../generated/contract";
