// The search panel, loaded on first use.

export { SearchPanel } from "./SearchPanel";
