// generated, do not edit: written by ui/scripts/contract.mjs from the back end's
// command and service tables. Declare a command natively, run `npm run contract`, commit.

export interface BundledLspPaths {
  serverPath: string | null;
  bridgePath: string | null;
}

export interface CliInstallResult {
  path: string;
  instruction: string;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface DirEntry {
  name: string;
  path: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

export interface DirectoryMatch {
  name: string;
  path: string;
  absolute_path: string;
  searched_in: string;
}

export interface ExecuteOutput {
  code: number | null; // i32
  signal: number | null; // i32
  stdout: string;
  stderr: string;
}

export interface ExternalFolderEntry {
  name: string;
  is_dir: boolean;
  size_bytes: number; // u64
}

export interface ExternalItem {
  path: string;
  size: number; // u64
}

export interface FileChange {
  path: string;
  kind: string;
}

export interface FileChangeBatch {
  changes: FileChange[];
  overflow: boolean;
}

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number; // u64
  mtime: number | null; // u64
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

export interface Monitor {
  name: string;
  scaleFactor: number; // f64
  position: PhysicalPosition;
  size: PhysicalSize;
}

export interface OpenPathRequest {
  path: string;
  isDirectory: boolean;
  parent: string | null;
}

export interface PhysicalPosition {
  x: number; // i32
  y: number; // i32
}

export interface PhysicalSize {
  width: number; // u32
  height: number; // u32
}

export interface PreviousCrash {
  kind: string;
  message: string;
  stack: string | null;
  occurredAt: number; // usize
  startedAt: number; // usize
  appVersion: string | null;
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

export interface UpdateManifest {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

export interface VibeTitlebarGeometry {
  left_inset: number; // f64
  width: number; // f64
  top_inset: number; // f64
  bottom_inset: number; // f64
  height: number; // f64
}

export interface WorkspaceMap {
  root: string;
  package_manager: string;
  frameworks: string[];
  total_folders: number; // u64
  total_files: number; // u64
  folders: WorkspaceMapPath[];
  files: WorkspaceMapPath[];
}

export interface WorkspaceMapPath {
  path: string;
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
  claim_installed_version_notice: {
    async: false;
    args: Record<never, never>;
    result: string | null;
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
    result: DirectoryMatch[];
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
  get_launch_project_path: {
    async: false;
    args: Record<never, never>;
    result: string | null;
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
    result: WorkspaceMap;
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
  install_tovrane_cli: {
    async: false;
    args: Record<never, never>;
    result: CliInstallResult;
  };
  lan_collab_admit_member: {
    async: false;
    args: {
      deviceId: string;
      admit: boolean;
    };
    result: string[];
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
  lan_collab_members: {
    async: false;
    args: Record<never, never>;
    result: string[];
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
    args: {
      offset?: number | null; // u32
      limit?: number | null; // u32
    };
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
  list_agent_external_folder: {
    async: true;
    args: {
      path: string;
    };
    result: ExternalFolderEntry[];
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
  open_app_window: {
    async: true;
    args: {
      projectPath?: string | null;
    };
    result: string;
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
  record_native_session_error: {
    async: false;
    args: {
      kind: string;
      message: string;
      stack?: string | null;
    };
    result: null;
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
  renderer_heartbeat: {
    async: false;
    args: {
      phase: string;
      visible: boolean;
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
  set_window_project_title: {
    async: false;
    args: {
      projectPath?: string | null;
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
  should_show_launch_auth: {
    async: false;
    args: Record<never, never>;
    result: boolean;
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
  take_native_crash_recovery_state: {
    async: false;
    args: Record<never, never>;
    result: PreviousCrash | null;
  };
  take_pending_desktop_auth_url: {
    async: false;
    args: Record<never, never>;
    result: string | null;
  };
  take_pending_open_paths: {
    async: false;
    args: Record<never, never>;
    result: OpenPathRequest[];
  };
  tovrane_frontend_log: {
    async: false;
    args: {
      level: string;
      message: string;
    };
    result: null;
  };
  tovrane_renderer_diagnostic: {
    async: false;
    args: {
      event: string;
      detail: string;
    };
    result: null;
  };
  trigger_native_test_panic: {
    async: false;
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
    result: ExternalItem;
  };
  validate_agent_workspace_path: {
    async: true;
    args: {
      path: string;
      allowCredentialFiles: boolean;
    };
    result: string;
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
  "lan-collab-error": string;
  "lan-collab-message-received": LanCollabMessage;
  "lan-collab-peer-lost": string;
  "lan-collab-peer-seen": LanCollabPeer;
  "lan-collab-status": LanCollabStatus;
  "lan-share-error": string;
  "lan-share-peer-seen": LanSharePeer;
  "lan-share-status": LanShareStatus;
  "lan-share-transfer-received": LanShareTransfer;
  "local-ai-stream": LocalAiStreamChunk;
  "search-project-text-batch": ProjectTextSearchBatch;
  "terminal-raw-output": TerminalOutputChunk;
  "tovrane-deep-link": string;
  "tovrane-open-paths": unknown;
  "workspace-search-batch": WorkspaceSearchBatch;
}

/** Every script service operation of the shell, by module: its JSON arguments and its answer. */
export interface Services {
  app: {
    name: {
      args: Record<never, never>;
      result: string;
    };
    shell_version: {
      args: Record<never, never>;
      result: string;
    };
    version: {
      args: Record<never, never>;
      result: string;
    };
  };
  dialog: {
    ask: {
      args: {
        message: string;
        title?: string | null;
        kind?: string | null;
      };
      result: unknown;
    };
    confirm: {
      args: {
        message: string;
        title?: string | null;
        kind?: string | null;
      };
      result: unknown;
    };
    message: {
      args: {
        message: string;
        title?: string | null;
        kind?: string | null;
      };
      result: unknown;
    };
    open: {
      args: {
        title?: string | null;
        directory?: boolean | null;
        multiple?: boolean | null;
        defaultPath?: string | null;
        filters?: DialogFilter[] | null;
      };
      result: unknown;
    };
  };
  event: {
    emit: {
      args: {
        event: string;
        windowLabel?: string | null;
        payload?: unknown | null;
      };
      result: null;
    };
    listen: {
      args: {
        event: string;
        windowLabel?: string | null;
        handler: number; // u64
      };
      result: number;
    };
    unlisten: {
      args: {
        event: string;
        eventId: number; // u64
      };
      result: null;
    };
  };
  fs: {
    copy_file: {
      args: {
        fromPath: string;
        toPath: string;
      };
      result: null;
    };
    exists: {
      args: {
        path: string;
      };
      result: boolean;
    };
    mkdir: {
      args: {
        path: string;
        recursive?: boolean | null;
      };
      result: null;
    };
    read_dir: {
      args: {
        path: string;
      };
      result: DirEntry[];
    };
    read_file: {
      args: {
        path: string;
      };
      result: number[];
    };
    read_text_file: {
      args: {
        path: string;
      };
      result: string;
    };
    remove: {
      args: {
        path: string;
        recursive?: boolean | null;
      };
      result: null;
    };
    rename: {
      args: {
        oldPath: string;
        newPath: string;
      };
      result: null;
    };
    stat: {
      args: {
        path: string;
      };
      result: FileInfo;
    };
    write_file: {
      args: {
        path: string;
        contents: number[]; // u8
        append?: boolean | null;
      };
      result: null;
    };
    write_text_file: {
      args: {
        path: string;
        contents: string;
        append?: boolean | null;
      };
      result: null;
    };
  };
  http: {
    cancel: {
      args: {
        requestId: string;
      };
      result: null;
    };
    fetch: {
      args: {
        url: string;
        method?: string | null;
        headers?: Record<string, string> | null;
        body?: string | null;
        connectTimeoutMs?: number | null; // u64
        timeoutMs?: number | null; // u64
        responseType?: string | null;
        onChunk?: number | null; // u32
        requestId?: string | null;
        publicOnly?: boolean | null;
        maxBytes?: number | null; // u64
      };
      result: unknown;
    };
  };
  keyring: {
    location: {
      args: Record<never, never>;
      result: string;
    };
    read: {
      args: {
        name: string;
      };
      result: string | null;
    };
    remove: {
      args: {
        name: string;
      };
      result: null;
    };
    store: {
      args: {
        name: string;
        secret: string;
      };
      result: null;
    };
  };
  notification: {
    is_permission_granted: {
      args: Record<never, never>;
      result: boolean;
    };
    notify: {
      args: {
        title: string;
        body?: string | null;
        icon?: string | null;
      };
      result: null;
    };
    request_permission: {
      args: Record<never, never>;
      result: string;
    };
  };
  path: {
    app_data_dir: {
      args: Record<never, never>;
      result: string;
    };
    app_local_data_dir: {
      args: Record<never, never>;
      result: string;
    };
    app_log_dir: {
      args: Record<never, never>;
      result: string;
    };
    basename: {
      args: {
        path: string;
        ext?: string | null;
      };
      result: string;
    };
    dirname: {
      args: {
        path: string;
      };
      result: string;
    };
    extname: {
      args: {
        path: string;
      };
      result: string;
    };
    home_dir: {
      args: Record<never, never>;
      result: string;
    };
    is_absolute: {
      args: {
        path: string;
      };
      result: boolean;
    };
    join: {
      args: {
        paths: string[];
      };
      result: string;
    };
    normalize: {
      args: {
        path: string;
      };
      result: string;
    };
    resolve: {
      args: {
        paths: string[];
      };
      result: string;
    };
    resource_dir: {
      args: Record<never, never>;
      result: string;
    };
    sep: {
      args: Record<never, never>;
      result: string;
    };
  };
  process: {
    exit: {
      args: {
        code?: number | null; // i32
      };
      result: null;
    };
    relaunch: {
      args: Record<never, never>;
      result: null;
    };
  };
  shell: {
    execute: {
      args: {
        program: string;
        args?: string[] | null;
        cwd?: string | null;
        env?: Record<string, string> | null;
      };
      result: ExecuteOutput;
    };
    kill: {
      args: {
        pid: number; // u64
      };
      result: null;
    };
    open: {
      args: {
        path: string;
      };
      result: null;
    };
    spawn: {
      args: {
        program: string;
        args?: string[] | null;
        cwd?: string | null;
        env?: Record<string, string> | null;
        onEvent: number; // u32
      };
      result: number;
    };
    write: {
      args: {
        pid: number; // u64
        data: string;
      };
      result: null;
    };
  };
  updater: {
    check: {
      args: Record<never, never>;
      result: UpdateManifest | null;
    };
    download: {
      args: Record<never, never>;
      result: null;
    };
    download_and_install: {
      args: Record<never, never>;
      result: null;
    };
    install: {
      args: Record<never, never>;
      result: null;
    };
  };
  window: {
    ask_if_unresponsive: {
      args: {
        label: string;
      };
      result: boolean;
    };
    available_monitors: {
      args: Record<never, never>;
      result: Monitor[];
    };
    close: {
      args: Record<never, never>;
      result: null;
    };
    current_monitor: {
      args: Record<never, never>;
      result: Monitor | null;
    };
    edit: {
      args: {
        command: string;
      };
      result: null;
    };
    inner_position: {
      args: Record<never, never>;
      result: PhysicalPosition;
    };
    inner_size: {
      args: Record<never, never>;
      result: PhysicalSize;
    };
    internal_toggle_maximize: {
      args: Record<never, never>;
      result: null;
    };
    is_closable: {
      args: Record<never, never>;
      result: boolean;
    };
    is_decorated: {
      args: Record<never, never>;
      result: boolean;
    };
    is_focused: {
      args: Record<never, never>;
      result: boolean;
    };
    is_fullscreen: {
      args: Record<never, never>;
      result: boolean;
    };
    is_maximizable: {
      args: Record<never, never>;
      result: boolean;
    };
    is_maximized: {
      args: Record<never, never>;
      result: boolean;
    };
    is_minimizable: {
      args: Record<never, never>;
      result: boolean;
    };
    is_minimized: {
      args: Record<never, never>;
      result: boolean;
    };
    is_resizable: {
      args: Record<never, never>;
      result: boolean;
    };
    is_visible: {
      args: Record<never, never>;
      result: boolean;
    };
    labels: {
      args: Record<never, never>;
      result: string[];
    };
    maximize: {
      args: Record<never, never>;
      result: null;
    };
    minimize: {
      args: Record<never, never>;
      result: null;
    };
    outer_position: {
      args: Record<never, never>;
      result: PhysicalPosition;
    };
    outer_size: {
      args: Record<never, never>;
      result: PhysicalSize;
    };
    primary_monitor: {
      args: Record<never, never>;
      result: Monitor | null;
    };
    report_problem: {
      args: {
        text: string;
      };
      result: null;
    };
    scale_factor: {
      args: Record<never, never>;
      result: number;
    };
    set_focus: {
      args: Record<never, never>;
      result: null;
    };
    start_dragging: {
      args: Record<never, never>;
      result: null;
    };
    theme: {
      args: Record<never, never>;
      result: string | null;
    };
    title: {
      args: Record<never, never>;
      result: string;
    };
    title_of: {
      args: {
        label: string;
      };
      result: string | null;
    };
    toggle_maximize: {
      args: Record<never, never>;
      result: null;
    };
    unmaximize: {
      args: Record<never, never>;
      result: null;
    };
  };
}

export type CommandName = keyof Commands;
export type EventName = keyof Events;

export const COMMAND_NAMES: readonly CommandName[] = [
  "acknowledge_terminal_output",
  "app_release_target",
  "bundled_lsp_paths",
  "cancel_local_ai_stream",
  "cancel_project_text_search",
  "cancel_workspace_search",
  "claim_installed_version_notice",
  "clear_workspace_root",
  "close_terminal",
  "component_preview_runner_path",
  "copy_item",
  "create_directory",
  "create_file",
  "create_terminal",
  "delete_item",
  "filter_agent_workspace_paths",
  "find_directories",
  "find_git_checkouts",
  "generate",
  "get_all_workspace_items",
  "get_folder_contents",
  "get_launch_project_path",
  "get_root_items",
  "get_vibe_titlebar_geometry",
  "get_workspace_map",
  "github_git_credential_status",
  "github_git_forget_credential",
  "github_git_store_credential",
  "greet",
  "init_workspace_indexer",
  "install_tovrane_cli",
  "lan_collab_admit_member",
  "lan_collab_join_room",
  "lan_collab_leave_room",
  "lan_collab_members",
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
  "list_agent_external_folder",
  "list_terminals",
  "list_workspace_items_for_mentions",
  "move_item",
  "open_app_window",
  "open_path_external",
  "read_editor_text_file",
  "read_utf8_text_file",
  "record_native_session_error",
  "refresh_folder",
  "rename_item",
  "renderer_heartbeat",
  "replace_in_workspace",
  "resize_terminal",
  "run_git_command",
  "search_files",
  "search_files_regex",
  "search_project_text",
  "search_project_text_stream",
  "search_workspace_items_for_mentions",
  "search_workspace_paths",
  "search_workspace_stream",
  "set_native_clean_exit",
  "set_vibe_titlebar_mode",
  "set_window_project_title",
  "set_workspace_root",
  "should_show_launch_auth",
  "start_file_watcher",
  "start_games_server",
  "stop_file_watcher",
  "stream_local_ai",
  "take_native_crash_recovery_state",
  "take_pending_desktop_auth_url",
  "take_pending_open_paths",
  "tovrane_frontend_log",
  "tovrane_renderer_diagnostic",
  "trigger_native_test_panic",
  "undo_workspace_replace",
  "validate_agent_external_read_path",
  "validate_agent_workspace_path",
  "validate_python_syntax",
  "write_to_terminal",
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
  "local-ai-stream",
  "search-project-text-batch",
  "terminal-raw-output",
  "tovrane-deep-link",
  "tovrane-open-paths",
  "workspace-search-batch",
];

/** Every script service operation, as "module.operation". */
export const SERVICE_NAMES: readonly string[] = [
  "app.name",
  "app.shell_version",
  "app.version",
  "dialog.ask",
  "dialog.confirm",
  "dialog.message",
  "dialog.open",
  "event.emit",
  "event.listen",
  "event.unlisten",
  "fs.copy_file",
  "fs.exists",
  "fs.mkdir",
  "fs.read_dir",
  "fs.read_file",
  "fs.read_text_file",
  "fs.remove",
  "fs.rename",
  "fs.stat",
  "fs.write_file",
  "fs.write_text_file",
  "http.cancel",
  "http.fetch",
  "keyring.location",
  "keyring.read",
  "keyring.remove",
  "keyring.store",
  "notification.is_permission_granted",
  "notification.notify",
  "notification.request_permission",
  "path.app_data_dir",
  "path.app_local_data_dir",
  "path.app_log_dir",
  "path.basename",
  "path.dirname",
  "path.extname",
  "path.home_dir",
  "path.is_absolute",
  "path.join",
  "path.normalize",
  "path.resolve",
  "path.resource_dir",
  "path.sep",
  "process.exit",
  "process.relaunch",
  "shell.execute",
  "shell.kill",
  "shell.open",
  "shell.spawn",
  "shell.write",
  "updater.check",
  "updater.download",
  "updater.download_and_install",
  "updater.install",
  "window.ask_if_unresponsive",
  "window.available_monitors",
  "window.close",
  "window.current_monitor",
  "window.edit",
  "window.inner_position",
  "window.inner_size",
  "window.internal_toggle_maximize",
  "window.is_closable",
  "window.is_decorated",
  "window.is_focused",
  "window.is_fullscreen",
  "window.is_maximizable",
  "window.is_maximized",
  "window.is_minimizable",
  "window.is_minimized",
  "window.is_resizable",
  "window.is_visible",
  "window.labels",
  "window.maximize",
  "window.minimize",
  "window.outer_position",
  "window.outer_size",
  "window.primary_monitor",
  "window.report_problem",
  "window.scale_factor",
  "window.set_focus",
  "window.start_dragging",
  "window.theme",
  "window.title",
  "window.title_of",
  "window.toggle_maximize",
  "window.unmaximize",
];
