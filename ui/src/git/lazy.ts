// The git panel, loaded on first use.

export { GitPanel } from "./GitPanel";
