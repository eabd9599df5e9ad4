// Project memory (the Stoweld journal): the store, its records and the texts for the agent.

export { createProjectMemory, JOURNAL_UPDATED_EVENT } from "./projectMemory";
export type { MemoryExportResult, MemoryImportResult, ProjectMemory, ProjectMemoryOptions } from "./projectMemory";
export type { MemoryEntry, MemoryEntryInput, MemoryJournal, MemoryMode } from "./journal";
export { formatMemoryEntry, memoryBlockText, searchTerms } from "./retrieval";
export type { MemorySearchHit, MemorySearchOptions } from "./retrieval";
export type { GitSnapshot, MemoryGitClient, MemoryGitClientFactory } from "./gitSnapshot";
export {
  EXPORT_EXTENSION,
  isValidPasskey,
  LOCKED_NEEDS_PASSKEY,
  memoryExportFileName,
  NOT_AN_EXPORT,
  PASSKEY_RULE,
  UNLOCK_FAILED,
} from "./exportFile";
export type { MemoryFileInspection } from "./exportFile";
export { createImplementationMemory, forgetSessionRuns } from "./implementationMemory";
export type { ImplementationMemory, ImplementationResult, ImplementationRun } from "./implementationMemory";
export { OPEN_PROJECT_MEMORY_EVENT, openProjectMemory } from "./panel/panelModel";
