// generated, do not edit: written by ui/scripts/contract.mjs from the back end's
// command table. Declare a command natively, run `npm run contract`, commit.

export interface BundledLspPaths {
  serverPath: string | null;
  bridgePath: string | null;
}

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

export interface GenerateResponse {
  status: string;
  prompt: string;
}

export interface GitHubCredentialStatus {
  signed_in: boolean;
  username: string | null;
  helper: string | null;
}

export interface LocalAiStreamChunk {
  requestId: string;
  data: string;
  done: boolean;
  error: string | null;
}

export interface MentionItem {
  name: string;
  path: string;
  is_dir: boolean;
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

export interface SyntaxDiagnostic {
  message: string;
  line: number; // u32
  column: number; // u32
  end_line: number; // u32
  end_column: number; // u32
}

export interface TerminalOutputChunk {
  id: string;
  data: string;
  sequence: number; // u64
}

export interface TerminalSessionInfo {
  id: string;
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
  acknowledge_terminal_output: {
    async: false;
    args: {
      id: string;
      sequence: number; // u64
    };
    result: null;
  };
  app_release_target: {
    async: false;
    args: Record<never, never>;
    result: ReleaseTarget;
  };
  bundled_lsp_paths: {
    async: false;
    args: {
      lang: string;
    };
    result: BundledLspPaths;
  };
  cancel_local_ai_stream: {
    async: true;
    args: {
      requestId: string;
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
  close_terminal: {
    async: true;
    args: {
      id: string;
    };
    result: null;
  };
  component_preview_runner_path: {
    async: false;
    args: Record<never, never>;
    result: string | null;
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
  create_terminal: {
    async: true;
    args: {
      id: string;
      cwd: string;
      rows?: number | null; // u16
      cols?: number | null; // u16
    };
    result: string;
  };
  delete_item: {
    async: true;
    args: {
      path: string;
    };
    result: null;
  };
  find_git_checkouts: {
    async: true;
    args: {
      root: string;
      maxDepth?: number | null; // u8
    };
    result: string[];
  };
  generate: {
    async: false;
    args: {
      prompt: string;
    };
    result: GenerateResponse;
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
  github_git_credential_status: {
    async: true;
    args: Record<never, never>;
    result: GitHubCredentialStatus;
  };
  github_git_forget_credential: {
    async: true;
    args: Record<never, never>;
    result: null;
  };
  github_git_store_credential: {
    async: true;
    args: {
      username: string;
      token: string;
    };
    result: null;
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
  list_terminals: {
    async: false;
    args: Record<never, never>;
    result: TerminalSessionInfo[];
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
  resize_terminal: {
    async: true;
    args: {
      id: string;
      rows: number; // u16
      cols: number; // u16
    };
    result: null;
  };
  run_git_command: {
    async: true;
    args: {
      args: string[];
      cwd: string;
    };
    result: string;
  };
  search_files: {
    async: true;
    args: {
      pattern: string;
    };
    result: FileMeta[];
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
  start_games_server: {
    async: true;
    args: Record<never, never>;
    result: string;
  };
  stop_file_watcher: {
    async: true;
    args: Record<never, never>;
    result: null;
  };
  stream_local_ai: {
    async: true;
    args: {
      requestId: string;
      url: string;
      headers?: Record<string, string> | null;
      body: unknown;
    };
    result: null;
  };
  undo_workspace_replace: {
    async: true;
    args: {
      undoId: string;
    };
    result: UndoOutcome;
  };
  validate_python_syntax: {
    async: true;
    args: {
      source: string;
      path: string;
    };
    result: SyntaxDiagnostic[];
  };
  write_to_terminal: {
    async: true;
    args: {
      id: string;
      data: string;
    };
    result: null;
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
  "local-ai-stream": LocalAiStreamChunk;
  "terminal-raw-output": TerminalOutputChunk;
  "workspace-search-batch": WorkspaceSearchBatch;
}

export type CommandName = keyof Commands;
export type EventName = keyof Events;

export const COMMAND_NAMES: readonly CommandName[] = [
  "acknowledge_terminal_output",
  "app_release_target",
  "bundled_lsp_paths",
  "cancel_local_ai_stream",
  "cancel_workspace_search",
  "clear_workspace_root",
  "close_terminal",
  "component_preview_runner_path",
  "copy_item",
  "create_directory",
  "create_file",
  "create_terminal",
  "delete_item",
  "find_git_checkouts",
  "generate",
  "get_all_workspace_items",
  "get_folder_contents",
  "get_root_items",
  "get_vibe_titlebar_geometry",
  "github_git_credential_status",
  "github_git_forget_credential",
  "github_git_store_credential",
  "greet",
  "init_workspace_indexer",
  "list_terminals",
  "list_workspace_items_for_mentions",
  "move_item",
  "open_path_external",
  "read_editor_text_file",
  "read_utf8_text_file",
  "refresh_folder",
  "rename_item",
  "replace_in_workspace",
  "resize_terminal",
  "run_git_command",
  "search_files",
  "search_workspace_items_for_mentions",
  "search_workspace_paths",
  "search_workspace_stream",
  "set_native_clean_exit",
  "set_vibe_titlebar_mode",
  "set_workspace_root",
  "start_file_watcher",
  "start_games_server",
  "stop_file_watcher",
  "stream_local_ai",
  "undo_workspace_replace",
  "validate_python_syntax",
  "write_to_terminal",
  "write_utf8_text_file",
];

export const EVENT_NAMES: readonly EventName[] = [
  "file-changes",
  "local-ai-stream",
  "terminal-raw-output",
  "workspace-search-batch",
];
