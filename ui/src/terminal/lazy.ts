// The terminal region with its emulator, loaded on first use.

export { TerminalRegion } from "./TerminalRegion";
