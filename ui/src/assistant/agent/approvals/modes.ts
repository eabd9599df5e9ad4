// What the agent may do on its own: the operating mode decides which actions
// wait for the user, the capability switches remove whole tool groups.

import type { Capabilities, OperatingMode, ResolvedAIConfig } from "../../models/catalog";
import type { ChatMessage } from "../../models/types";
import { contentText } from "../../models/historyDigest";
import { toolsOfKind } from "../../tools/declarations";

type ModeSource = Pick<ResolvedAIConfig, "operatingMode"> | null | undefined;

export function getOperatingMode(config: ModeSource): OperatingMode {
  const mode = config?.operatingMode as string | undefined;
  return mode === "auto" || mode === "yolo" ? mode : "ask";
}

export const shouldAutoApplyFileChange = (config: ModeSource): boolean => getOperatingMode(config) !== "ask";
export const shouldAutoDelete = (config: ModeSource): boolean => getOperatingMode(config) === "yolo";
export const shouldAutoRunCommand = (config: ModeSource): boolean => getOperatingMode(config) === "yolo";

export const MODE_PROMPT_TEXT: Readonly<Record<OperatingMode, string>> = {
  ask: "ASK: read/search/status tools can run freely. File edits/creates, deletes, and terminal commands require user approval before being applied.",
  auto: "AUTO: read/search/test tools and file edit/create tools can run without prior approval. Destructive deletes and terminal commands still require user approval.",
  yolo: "YOLO: run allowed tools directly. File edits, creates, deletes, and terminal commands do not require user approval, but still keep actions scoped and observable.",
};

interface PermissionGroup {
  capability: keyof Capabilities;
  tools: ReadonlySet<string>;
  refusal: string;
  /** The words of the refusal that mark a stale observation in memory. */
  marker: string;
}

export const PERMISSION_GROUPS: readonly PermissionGroup[] = [
  {
    capability: "canWriteFiles",
    tools: toolsOfKind("write"),
    refusal: "File modification is disabled in Settings → Permissions.",
    marker: "File modification is disabled",
  },
  {
    capability: "canDeleteFiles",
    tools: toolsOfKind("delete"),
    refusal: "File deletion is disabled in Settings → Permissions.",
    marker: "File deletion is disabled",
  },
  {
    capability: "canExecuteCommands",
    tools: toolsOfKind("command"),
    refusal: "Terminal execution is disabled in Settings → Permissions.",
    marker: "Terminal execution is disabled",
  },
];

/** Only an explicit false disables a switch. */
function allowed(capabilities: Partial<Capabilities> | null | undefined, key: keyof Capabilities): boolean {
  return capabilities?.[key] !== false;
}

/** The refusal text when the tool's switch is off, else null. */
export function permissionDenial(tool: string, capabilities: Partial<Capabilities> | null | undefined): string | null {
  for (const group of PERMISSION_GROUPS) {
    if (group.tools.has(tool) && !allowed(capabilities, group.capability)) return group.refusal;
  }
  return null;
}

/** Drops refusals of switches that are on again; everything else stays, in order. */
export function reconcilePermissionMemory(
  memory: readonly ChatMessage[],
  capabilities: Partial<Capabilities> | null | undefined,
): ChatMessage[] {
  const lifted = PERMISSION_GROUPS.filter((group) => allowed(capabilities, group.capability)).map(
    (group) => group.marker,
  );
  if (lifted.length === 0) return [...memory];
  return memory.filter((message) => {
    const text = contentText(message.content);
    if (!text.includes("[PERMISSION DENIED]")) return true;
    return !lifted.some((marker) => text.includes(marker));
  });
}

// ---------------------------------------------------------------- awaiting approval

export type ApprovalKind = "file-change" | "command" | "delete" | "terminal-input";

export interface AwaitedApproval {
  type: ApprovalKind;
  /** The path or the command. */
  label: string;
}

/** The part of the agent's state that remembers a proposal made in this turn. */
export interface ApprovalWaitState {
  awaitingApproval: AwaitedApproval | null;
}

export function markAwaitingApproval(state: ApprovalWaitState, type: ApprovalKind, label: string): void {
  state.awaitingApproval = { type, label };
}

export interface ApprovalStopSink {
  /** Emits the run audit status with the given phase and extra fields. */
  emitAudit(phase: "awaiting-approval", extra: { approval: AwaitedApproval }): void;
  emitStatus(content: string, metadata: Record<string, unknown>): void;
}

/** Asked after every tool call: true when the turn must end to wait for the user. */
export function stopIfAwaitingApproval(state: ApprovalWaitState, sink: ApprovalStopSink): boolean {
  const approval = state.awaitingApproval;
  if (!approval) return false;
  sink.emitAudit("awaiting-approval", { approval });
  sink.emitStatus(`Awaiting user approval for ${approval.type}: ${approval.label}`, {
    type: "awaiting-approval",
    approval,
  });
  state.awaitingApproval = null;
  return true;
}
