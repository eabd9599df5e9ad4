// The typed wrappers of every command and event, by feature.

export * from "./app";
export * from "./workspace";
export * from "./search";
export * from "./terminal";
export * from "./assistant";
export * from "./editor";
export * from "./lan";
export * from "./games";
export type * from "./types";
