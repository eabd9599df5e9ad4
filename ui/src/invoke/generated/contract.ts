// generated, do not edit: written by ui/scripts/contract.mjs from the back end's
// command table. Declare a command natively, run `npm run contract`, commit.

export interface FileChange {
  path: string;
  kind: string;
}

export interface FileChangeBatch {
  changes: FileChange[];
  overflow: boolean;
}

export interface FileMeta {
  path: string;
  name: string;
  is_dir: boolean;
  size_bytes: number; // u64
  modified_time: number | null; // u128
  extension: string | null;
  is_symlink: boolean;
}

export interface FolderMeta {
  path: string;
  name: string;
  is_dir: boolean;
  child_count: number; // u64
  last_modified: number | null; // u128
}

export interface MentionItem {
  name: string;
  path: string;
  is_dir: boolean;
}

export interface ProjectTextSearchBatch {
  search_id: string;
  matches: SearchMatch[];
  done: boolean;
  cancelled: boolean;
  error: string | null;
}

export interface ReleaseTarget {
  target: string;
  arch: string;
}

export interface ReplaceOutcome {
  undoId: string | null;
  filesChanged: number; // u64
  replacements: number; // u64
  skipped: ReplaceSkip[];
}

export interface ReplaceSkip {
  path: string;
  reason: string;
}

export interface ReplaceSpot {
  line: number; // u64
  start: number; // u64
}

export interface ReplaceTarget {
  path: string;
  spots?: ReplaceSpot[] | null;
}

export interface SearchMatch {
  path: string;
  line: number; // u64
  column: number; // u64
  preview: string;
}

export interface UndoOutcome {
  restored: number; // u64
  skipped: ReplaceSkip[];
}

export interface VibeTitlebarGeometry {
  left_inset: number; // f64
  width: number; // f64
  top_inset: number; // f64
  bottom_inset: number; // f64
  height: number; // f64
}

export interface WorkspaceSearchBatch {
  search_id: string;
  files: WorkspaceSearchFileResult[];
  names: WorkspaceSearchNameResult[];
  done: boolean;
  cancelled: boolean;
  limit_hit: boolean;
  files_searched: number; // u64
  error: string | null;
}

export interface WorkspaceSearchFileResult {
  path: string;
  relative: string;
  rows: WorkspaceSearchRow[];
  match_count: number; // u64
}

export interface WorkspaceSearchNameResult {
  path: string;
  relative: string;
  score: number; // i32
}

export interface WorkspaceSearchOptions {
  caseSensitive?: boolean;
  wholeWord?: boolean;
  usePattern?: boolean;
  include?: string[];
  exclude?: string[];
  contextLines?: number; // u64
  includeIgnored?: boolean;
}

export interface WorkspaceSearchRow {
  line: number; // u64
  preview: string;
  preview_start: number; // u64
  ranges: [number, number][];
  before: string[];
  after: string[];
}

/** Every command the back end has: its JSON arguments and its answer. */
export interface Commands {
  app_release_target: {
    async: false;
    args: Record<never, never>;
    result: ReleaseTarget;
  };
  cancel_project_text_search: {
    async: true;
    args: {
      searchId: string;
    };
    result: null;
  };
  cancel_workspace_search: {
    async: true;
    args: {
      searchId: string;
    };
    result: null;
  };
  clear_workspace_root: {
    async: true;
    args: Record<never, never>;
    result: null;
  };
  copy_item: {
    async: true;
    args: {
      source: string;
      target: string;
    };
    result: null;
  };
  create_directory: {
    async: true;
    args: {
      path: string;
    };
    result: null;
  };
  create_file: {
    async: true;
    args: {
      path: string;
    };
    result: null;
  };
  delete_item: {
    async: true;
    args: {
      path: string;
    };
    result: null;
  };
  filter_agent_workspace_paths: {
    async: true;
    args: {
      paths: string[];
      allowCredentialFiles: boolean;
    };
    result: string[];
  };
  find_directories: {
    async: true;
    args: {
      pattern: string;
      path?: string | null;
    };
    result: unknown[];
  };
  get_all_workspace_items: {
    async: true;
    args: Record<never, never>;
    result: (FolderMeta | FileMeta)[];
  };
  get_folder_contents: {
    async: true;
    args: {
      path: string;
    };
    result: FileMeta[];
  };
  get_root_items: {
    async: true;
    args: Record<never, never>;
    result: (FolderMeta | FileMeta)[];
  };
  get_vibe_titlebar_geometry: {
    async: false;
    args: Record<never, never>;
    result: VibeTitlebarGeometry | null;
  };
  get_workspace_map: {
    async: true;
    args: {
      includeCredentialFiles?: boolean | null;
    };
    result: unknown;
  };
  greet: {
    async: false;
    args: {
      name: string;
    };
    result: string;
  };
  init_workspace_indexer: {
    async: true;
    args: Record<never, never>;
    result: null;
  };
  list_agent_external_folder: {
    async: true;
    args: {
      path: string;
    };
    result: unknown[];
  };
  list_workspace_items_for_mentions: {
    async: true;
    args: {
      root: string;
      maxItems?: number | null; // usize
    };
    result: MentionItem[];
  };
  move_item: {
    async: true;
    args: {
      source: string;
      target: string;
    };
    result: null;
  };
  open_path_external: {
    async: true;
    args: {
      path: string;
    };
    result: null;
  };
  read_editor_text_file: {
    async: true;
    args: {
      path: string;
    };
    result: string;
  };
  read_utf8_text_file: {
    async: true;
    args: {
      path: string;
    };
    result: string;
  };
  refresh_folder: {
    async: true;
    args: {
      path: string;
    };
    result: FileMeta[];
  };
  rename_item: {
    async: true;
    args: {
      oldPath: string;
      newPath: string;
    };
    result: null;
  };
  replace_in_workspace: {
    async: true;
    args: {
      query: string;
      replacement: string;
      options: WorkspaceSearchOptions;
      targets: ReplaceTarget[];
    };
    result: ReplaceOutcome;
  };
  search_files: {
    async: true;
    args: {
      pattern: string;
    };
    result: FileMeta[];
  };
  search_files_regex: {
    async: true;
    args: {
      pattern: string;
      path?: string | null;
      mode?: string | null;
      caseSensitive?: boolean | null;
      includeCredentialFiles?: boolean | null;
    };
    result: string;
  };
  search_project_text: {
    async: true;
    args: {
      query: string;
      caseSensitive: boolean;
    };
    result: SearchMatch[];
  };
  search_project_text_stream: {
    async: true;
    args: {
      query: string;
      caseSensitive: boolean;
      searchId: string;
    };
    result: null;
  };
  search_workspace_items_for_mentions: {
    async: true;
    args: {
      root: string;
      query: string;
      kind: string;
      limit?: number | null; // usize
    };
    result: MentionItem[];
  };
  search_workspace_paths: {
    async: true;
    args: {
      root: string;
      query: string;
    };
    result: MentionItem[];
  };
  search_workspace_stream: {
    async: true;
    args: {
      query: string;
      options: WorkspaceSearchOptions;
      searchId: string;
    };
    result: null;
  };
  set_native_clean_exit: {
    async: false;
    args: {
      clean: boolean;
    };
    result: null;
  };
  set_vibe_titlebar_mode: {
    async: false;
    args: {
      enabled: boolean;
    };
    result: null;
  };
  set_workspace_root: {
    async: true;
    args: {
      path: string;
    };
    result: null;
  };
  start_file_watcher: {
    async: true;
    args: {
      path: string;
    };
    result: null;
  };
  stop_file_watcher: {
    async: true;
    args: Record<never, never>;
    result: null;
  };
  undo_workspace_replace: {
    async: true;
    args: {
      undoId: string;
    };
    result: UndoOutcome;
  };
  validate_agent_external_read_path: {
    async: true;
    args: {
      path: string;
      directory: boolean;
    };
    result: unknown;
  };
  validate_agent_workspace_path: {
    async: true;
    args: {
      path: string;
      allowCredentialFiles: boolean;
    };
    result: string;
  };
  write_utf8_text_file: {
    async: true;
    args: {
      path: string;
      contents: string;
    };
    result: null;
  };
}

/** Every event the back end emits, with its payload. */
export interface Events {
  "file-changes": FileChangeBatch;
  "search-project-text-batch": ProjectTextSearchBatch;
  "workspace-search-batch": WorkspaceSearchBatch;
}

export type CommandName = keyof Commands;
export type EventName = keyof Events;

export const COMMAND_NAMES: readonly CommandName[] = [
  "app_release_target",
  "cancel_project_text_search",
  "cancel_workspace_search",
  "clear_workspace_root",
  "copy_item",
  "create_directory",
  "create_file",
  "delete_item",
  "filter_agent_workspace_paths",
  "find_directories",
  "get_all_workspace_items",
  "get_folder_contents",
  "get_root_items",
  "get_vibe_titlebar_geometry",
  "get_workspace_map",
  "greet",
  "init_workspace_indexer",
  "list_agent_external_folder",
  "list_workspace_items_for_mentions",
  "move_item",
  "open_path_external",
  "read_editor_text_file",
  "read_utf8_text_file",
  "refresh_folder",
  "rename_item",
  "replace_in_workspace",
  "search_files",
  "search_files_regex",
  "search_project_text",
  "search_project_text_stream",
  "search_workspace_items_for_mentions",
  "search_workspace_paths",
  "search_workspace_stream",
  "set_native_clean_exit",
  "set_vibe_titlebar_mode",
  "set_workspace_root",
  "start_file_watcher",
  "stop_file_watcher",
  "undo_workspace_replace",
  "validate_agent_external_read_path",
  "validate_agent_workspace_path",
  "write_utf8_text_file",
];

export const EVENT_NAMES: readonly EventName[] = [
  "file-changes",
  "search-project-text-batch",
  "workspace-search-batch",
];
