// Records that commands answer and events carry, with the back end's exact keys
// (camelCase or snake_case per record). Times are Unix milliseconds except the
// nanosecond modification times of file and folder entries. Optional fields
// always arrive, as null when empty.

// Application frame.

export interface ReleaseTarget {
  target: string;
  arch: string;
}

export interface VibeTitlebarGeometry {
  left_inset: number;
  width: number;
  top_inset: number;
  bottom_inset: number;
  height: number;
}

export interface OpenPathRequest {
  path: string;
  isDirectory: boolean;
  parent: string | null;
}

export interface PreviousCrash {
  kind: string;
  message: string;
  stack: string | null;
  occurredAt: number;
  startedAt: number;
  appVersion: string | null;
}

export interface CliInstallResult {
  path: string;
  instruction: string;
}

export interface GenerateResponse {
  status: string;
  prompt: string;
}

// Workspace.

export interface FileMeta {
  path: string;
  name: string;
  is_dir: boolean;
  size_bytes: number;
  modified_time: number | null;
  extension: string | null;
  is_symlink: boolean;
}

export interface FolderMeta {
  path: string;
  name: string;
  is_dir: true;
  child_count: number;
  last_modified: number | null;
}

/** An element of a listing; null where the back end could not write the entry. */
export type WorkspaceEntry = FileMeta | FolderMeta | null;

export interface MentionItem {
  name: string;
  path: string;
  is_dir: boolean;
}

export type FileChangeKind = "create" | "modify" | "remove";

export interface FileChange {
  path: string;
  kind: FileChangeKind;
}

export interface FileChangeBatch {
  changes: FileChange[];
  overflow: boolean;
}

/** Payload of the page emission "file-changed". */
export interface FileChangedNotice {
  path: string;
  kind: FileChangeKind;
}

// Search and agent tools.

/** Every field has a default on the back end; an absent key takes it. */
export interface WorkspaceSearchOptions {
  caseSensitive?: boolean;
  wholeWord?: boolean;
  usePattern?: boolean;
  include?: string[];
  exclude?: string[];
  contextLines?: number;
  includeIgnored?: boolean;
}

export interface ReplaceSpot {
  line: number;
  start: number;
}

export interface ReplaceTarget {
  path: string;
  /** Absent or null: every match of the query in the file. */
  spots?: ReplaceSpot[] | null;
}

export interface ReplaceSkip {
  path: string;
  reason: string;
}

export interface ReplaceOutcome {
  undoId: string | null;
  filesChanged: number;
  replacements: number;
  skipped: ReplaceSkip[];
}

export interface UndoOutcome {
  restored: number;
  skipped: ReplaceSkip[];
}

export interface WorkspaceSearchRow {
  line: number;
  preview: string;
  preview_start: number;
  /** [start, end) in UTF-16 units from the line start. */
  ranges: [number, number][];
  before: string[];
  after: string[];
}

export interface WorkspaceSearchFileResult {
  path: string;
  relative: string;
  rows: WorkspaceSearchRow[];
  match_count: number;
}

export interface WorkspaceSearchNameResult {
  path: string;
  relative: string;
  score: number;
}

export interface WorkspaceSearchBatch {
  search_id: string;
  files: WorkspaceSearchFileResult[];
  names: WorkspaceSearchNameResult[];
  done: boolean;
  cancelled: boolean;
  limit_hit: boolean;
  files_searched: number;
  error: string | null;
}

export interface SearchMatch {
  path: string;
  line: number;
  column: number;
  preview: string;
}

export interface ProjectTextSearchBatch {
  search_id: string;
  matches: SearchMatch[];
  done: boolean;
  cancelled: boolean;
  error: string | null;
}

export interface ExternalItemDescription {
  path: string;
  size: number;
}

export interface ExternalFolderEntry {
  name: string;
  is_dir: boolean;
  size_bytes: number;
}

export interface WorkspaceMap {
  root: string;
  package_manager: string;
  frameworks: string[];
  total_folders: number;
  total_files: number;
  folders: { path: string }[];
  files: { path: string }[];
}

export interface DirectoryMatch {
  name: string;
  path: string;
  absolute_path: string;
  searched_in: string;
}

// Terminals and tools.

export interface TerminalSessionInfo {
  id: string;
}

export interface TerminalOutputChunk {
  id: string;
  data: string;
  sequence: number;
}

export interface GitHubCredentialStatus {
  signed_in: boolean;
  username: string | null;
  helper: string | null;
}

// AI assistant.

export interface LocalAiStreamChunk {
  requestId: string;
  data: string;
  done: boolean;
  error: string | null;
}

// Editor services.

export interface SyntaxDiagnostic {
  message: string;
  line: number;
  column: number;
  end_line: number;
  end_column: number;
}

export interface BundledLspPaths {
  serverPath: string | null;
  bridgePath: string | null;
}

// LAN share.

export interface LanSharePeer {
  deviceId: string;
  deviceName: string;
  host: string;
  port: number;
  lastSeenMs: number;
}

export interface LanShareFileItem {
  name: string;
  relativePath: string;
  size: number;
  bytes: number[];
}

export interface LanShareTransfer {
  id: string;
  senderId: string;
  senderName: string;
  title: string;
  message: string;
  codeLanguage: string | null;
  files: LanShareFileItem[];
  createdAtMs: number;
}

export interface LanShareStatus {
  enabled: boolean;
  deviceId: string;
  deviceName: string;
  port: number;
  peers: LanSharePeer[];
}

export interface LanShareSelectedFile {
  path: string;
  name: string;
  size: number;
}

export interface LanShareFileValidation {
  files: LanShareSelectedFile[];
  totalSize: number;
  maxTransferSize: number;
}

// LAN collaboration.

export interface LanCollabPeer {
  deviceId: string;
  deviceName: string;
  host: string;
  port: number;
  roomId: string | null;
  roomName: string | null;
  projectName: string | null;
  branchName: string | null;
  leadRole: string | null;
  lastSeenMs: number;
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
  createdAtMs: number;
}

export interface LanCollabMessage {
  id: string;
  roomId: string;
  senderId: string;
  senderName: string;
  senderRole: string;
  kind: string;
  body: string;
  createdAtMs: number;
}

export interface LanCollabStatus {
  enabled: boolean;
  deviceId: string;
  deviceName: string;
  port: number;
  room: LanCollabRoom | null;
  peers: LanCollabPeer[];
  messages: LanCollabMessage[];
}
