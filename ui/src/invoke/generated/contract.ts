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

export interface LanCollabMessage {
  id: string;
  roomId: string;
  senderId: string;
  senderName: string;
  senderRole: string;
  kind: string;
  body: string;
  createdAtMs: number; // u128
}

export interface LanCollabPeer {
  deviceId: string;
  deviceName: string;
  host: string;
  port: number; // u16
  roomId?: string | null;
  roomName?: string | null;
  projectName?: string | null;
  branchName?: string | null;
  leadRole?: string | null;
  lastSeenMs: number; // u128
}

export interface LanCollabRoom {
  id: string;
  name: string;
  projectName: string | null;
  remoteUrl: string | null;
  branchName: string | null;
  leadRole: string;
  hostDeviceId: string;
  hostDeviceName: string;
  createdAtMs: number; // u128
}

export interface LanCollabStatus {
  enabled: boolean;
  deviceId: string;
  deviceName: string;
  port: number; // u16
  room: LanCollabRoom | null;
  peers: LanCollabPeer[];
  messages: LanCollabMessage[];
}

export interface LanShareFileItem {
  name: string;
  relativePath: string;
  size: number; // u64
  bytes: number[]; // u8
}

export interface LanShareFileValidation {
  files: LanShareSelectedFile[];
  totalSize: number; // u64
  maxTransferSize: number; // u64
}

export interface LanSharePeer {
  deviceId: string;
  deviceName: string;
  host: string;
  port: number; // u16
  lastSeenMs: number; // u128
}

export interface LanShareSelectedFile {
  path: string;
  name: string;
  size: number; // u64
}

export interface LanShareStatus {
  enabled: boolean;
  deviceId: string;
  deviceName: string;
  port: number; // u16
  peers: LanSharePeer[];
}

export interface LanShareTransfer {
  id: string;
  senderId: string;
  senderName: string;
  title: string;
  message: string;
  codeLanguage: string | null;
  files: LanShareFileItem[];
  createdAtMs: number; // u128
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
  lan_collab_join_room: {
    async: true;
    args: {
      peer: LanCollabPeer;
      deviceName?: string | null;
    };
    result: LanCollabStatus;
  };
  lan_collab_leave_room: {
    async: false;
    args: Record<never, never>;
    result: LanCollabStatus;
  };
  lan_collab_messages: {
    async: false;
    args: Record<never, never>;
    result: LanCollabMessage[];
  };
  lan_collab_send_message: {
    async: true;
    args: {
      senderRole: string;
      kind: string;
      body: string;
    };
    result: LanCollabMessage;
  };
  lan_collab_start: {
    async: false;
    args: {
      deviceName?: string | null;
      roomName?: string | null;
      projectName?: string | null;
      remoteUrl?: string | null;
      branchName?: string | null;
      leadRole?: string | null;
    };
    result: LanCollabStatus;
  };
  lan_collab_status: {
    async: false;
    args: Record<never, never>;
    result: LanCollabStatus;
  };
  lan_collab_stop: {
    async: false;
    args: Record<never, never>;
    result: LanCollabStatus;
  };
  lan_share_inbox: {
    async: false;
    args: Record<never, never>;
    result: LanShareTransfer[];
  };
  lan_share_send: {
    async: true;
    args: {
      peer: LanSharePeer;
      title?: string | null;
      message?: string | null;
      codeLanguage?: string | null;
      filePaths?: string[] | null;
    };
    result: null;
  };
  lan_share_start: {
    async: false;
    args: {
      deviceName?: string | null;
    };
    result: LanShareStatus;
  };
  lan_share_status: {
    async: false;
    args: Record<never, never>;
    result: LanShareStatus;
  };
  lan_share_stop: {
    async: false;
    args: Record<never, never>;
    result: LanShareStatus;
  };
  lan_share_validate_files: {
    async: false;
    args: {
      filePaths: string[];
    };
    result: LanShareFileValidation;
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
  "lan-collab-error": string;
  "lan-collab-message-received": LanCollabMessage;
  "lan-collab-peer-lost": string;
  "lan-collab-peer-seen": LanCollabPeer;
  "lan-collab-status": LanCollabStatus;
  "lan-share-error": string;
  "lan-share-peer-seen": LanSharePeer;
  "lan-share-status": LanShareStatus;
  "lan-share-transfer-received": LanShareTransfer;
  "workspace-search-batch": WorkspaceSearchBatch;
}

export type CommandName = keyof Commands;
export type EventName = keyof Events;

export const COMMAND_NAMES: readonly CommandName[] = [
  "app_release_target",
  "cancel_workspace_search",
  "clear_workspace_root",
  "copy_item",
  "create_directory",
  "create_file",
  "delete_item",
  "get_all_workspace_items",
  "get_folder_contents",
  "get_root_items",
  "get_vibe_titlebar_geometry",
  "greet",
  "init_workspace_indexer",
  "lan_collab_join_room",
  "lan_collab_leave_room",
  "lan_collab_messages",
  "lan_collab_send_message",
  "lan_collab_start",
  "lan_collab_status",
  "lan_collab_stop",
  "lan_share_inbox",
  "lan_share_send",
  "lan_share_start",
  "lan_share_status",
  "lan_share_stop",
  "lan_share_validate_files",
  "list_workspace_items_for_mentions",
  "move_item",
  "open_path_external",
  "read_editor_text_file",
  "read_utf8_text_file",
  "refresh_folder",
  "rename_item",
  "replace_in_workspace",
  "search_files",
  "search_workspace_items_for_mentions",
  "search_workspace_paths",
  "search_workspace_stream",
  "set_native_clean_exit",
  "set_vibe_titlebar_mode",
  "set_workspace_root",
  "start_file_watcher",
  "stop_file_watcher",
  "undo_workspace_replace",
  "write_utf8_text_file",
];

export const EVENT_NAMES: readonly EventName[] = [
  "file-changes",
  "lan-collab-error",
  "lan-collab-message-received",
  "lan-collab-peer-lost",
  "lan-collab-peer-seen",
  "lan-collab-status",
  "lan-share-error",
  "lan-share-peer-seen",
  "lan-share-status",
  "lan-share-transfer-received",
  "workspace-search-batch",
];
