// The seam between the agent's turn loop, its tool dispatch and the tool
// handler groups. Handler groups take a narrow host object of their own
// (what they need of the agent and the chat view) and answer named handlers;
// the agent implements every host and fills one registry with them.

export type ToolArgs = Record<string, unknown>;

export interface ToolImage {
  /** Where the image came from: a project path with "/" separators, a URL or "attachment:<id>". */
  source: string;
  /** Ready for a model content part: a data URL or an https URL. */
  url: string;
  mimeType?: string;
  /** The file or attachment name shown to the user. */
  name?: string;
  /** Bytes before normalising. */
  size?: number;
  /** What the chat view shows for the image. */
  preview?: { name: string; source: string; sourceType: "url" | "local"; mimeType: string };
}

export interface ImageToolResult {
  __tovraneImageTool: true;
  summary: string;
  images: ToolImage[];
}

// The plan tools' result lives with the plans; the agent reads it back.
import type { PlanToolResult } from "../plans/observations";
export {
  isPlanListMarker,
  isPlanToolResult,
  type PlanListMarker,
  type PlanMarker,
  type PlanToolResult,
} from "../plans/observations";

/** A string, an image or plan result, or any other value (sent as its JSON text). */
export type ToolResult = string | ImageToolResult | PlanToolResult | unknown;

/** Takes the normalised arguments; raises on failure. */
export type ToolHandler = (args: ToolArgs) => Promise<ToolResult>;

export type ToolHandlers = Readonly<Record<string, ToolHandler>>;

export function isImageToolResult(value: unknown): value is ImageToolResult {
  return typeof value === "object" && value !== null && (value as ImageToolResult).__tovraneImageTool === true;
}

export type AgentEventType = "status" | "thought" | "tool-call" | "tool-result" | "response";

export interface AgentEvent {
  type: AgentEventType;
  content: string;
  metadata?: Record<string, unknown>;
}

export type AgentEventSink = (event: AgentEvent) => void;

import type { RunMode, TerminalCommandResult, TerminalState } from "../../terminal";

export type {
  AgentTerminalInfo,
  BackgroundTaskRecord,
  RunMode,
  TerminalCommandResult,
  TerminalState,
} from "../../terminal";

/** The fourteen callbacks the chat view hands the agent, in the agent's constructor order. */
export interface AgentCallbacks {
  onEvent: AgentEventSink;
  /** `base.hash`: content hash of the text the change was made against, so a later approval can tell the file moved on. */
  onProposeFileChange: (path: string, content: string, base?: { hash?: string }) => void | Promise<void>;
  onProposeCommand: (
    command: string,
    terminalId: string | undefined,
    description: string,
    runMode: RunMode,
  ) => void | Promise<void>;
  onProposeDelete: (path: string) => void | Promise<void>;
  onRunCommand: (
    command: string,
    terminalId: string | undefined,
    options: { runMode: RunMode; description: string; ownerSessionId?: string | null },
  ) => Promise<TerminalCommandResult>;
  /** Resolves only once the change is on disk. */
  onApplyFileChange: (path: string, content: string) => Promise<void>;
  onApplyDelete: (path: string) => Promise<void>;
  onWaitCommand: (terminalId?: string, waitSeconds?: number) => Promise<TerminalCommandResult>;
  onKillCommand: (terminalId?: string) => Promise<TerminalCommandResult>;
  onSendTerminalInput: (
    input: string,
    terminalId: string | undefined,
    appendNewline: boolean,
  ) => Promise<TerminalCommandResult>;
  onCreateTerminal: (name?: string, cwd?: string) => Promise<{ id: string; name: string; cwd: string }>;
  onCloseTerminal: (terminalId: string) => Promise<void>;
  onGetTerminalCwd: () => Promise<string> | string;
  onGetTerminalState: () => TerminalState;
  /** Input for a program running in a terminal, waiting for the user outside yolo mode; raises like `onProposeCommand`. */
  onProposeTerminalInput?: (
    input: string,
    terminalId: string | undefined,
    appendNewline: boolean,
  ) => void | Promise<void>;
}
