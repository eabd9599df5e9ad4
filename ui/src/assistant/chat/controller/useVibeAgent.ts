// The chat hook: every chat view of a window reads the one controller of the
// window's project. The controller is made on first read, loads the project's
// sessions once, and is disposed (its agents aborted and forgotten) shortly
// after its last reader goes or the project changes.

import { useEffect, useSyncExternalStore } from "react";
import { applyAgentDelete, applyAgentFileChange } from "../../agent/fileChanges/agentSeam";
import { readProposalBaseHash, windowFileChanges } from "../../agent/fileChanges/useAgentOrchestration";
import { terminalSessionsForAgent, useTerminalSessions } from "../../../terminal";
import { takePeerConsent } from "../collaborator";
import { showTerminal } from "../../../frame/layoutStore";
import type { VibeAgentApi } from "../types";
import { createVibeController, type VibeController, type VibeHost } from "./vibeController";

export interface UseVibeAgentOptions {
  projectPath: string | null;
}

/** The window's handlers: its terminals, the file-change seam and the change ledger the page lent. */
export function windowVibeHost(projectPath: string | null): VibeHost {
  return {
    terminals: () => terminalSessionsForAgent(),
    showTerminals: showTerminal,
    applyFileChange: (path, content, options) => applyAgentFileChange(path, content, options),
    applyDelete: (path, options) => applyAgentDelete(path, options),
    readBaseHash: (path) => readProposalBaseHash(path),
    // Through the window's handlers, so the restored files' reviews go, their buffers follow the
    // disk and skipped changes are told.
    revertSessionSince: async (sessionId, since) => {
      if (!projectPath) throw new Error("Open a project first.");
      return windowFileChanges.revertSessionSince(sessionId, since);
    },
  };
}

const PEER_TASK_PREVIEW = 600;

/** Work for a LAN peer runs only after the user of this device agreed to it. */
function confirmPeerTask(text: string): boolean {
  const preview = text.length > PEER_TASK_PREVIEW ? `${text.slice(0, PEER_TASK_PREVIEW)}…` : text;
  return window.confirm(
    `A peer in a LAN room asks this device's agent to work on:\n\n${preview}\n\nLet the agent start this task?`,
  );
}

interface Entry {
  projectPath: string | null;
  controller: VibeController;
  readers: number;
  disposeTimer: ReturnType<typeof setTimeout> | null;
}

// A reader that remounts at once (strict mode, a moved view) keeps the controller.
const RELEASE_DELAY_MS = 1000;
let entry: Entry | null = null;

function scheduleDispose(target: Entry): void {
  if (target.disposeTimer) clearTimeout(target.disposeTimer);
  target.disposeTimer = setTimeout(() => {
    target.disposeTimer = null;
    if (target.readers > 0) return;
    target.controller.dispose();
    if (entry === target) entry = null;
  }, RELEASE_DELAY_MS);
}

/** The window's controller for a project, made on first use. */
export function windowVibeController(projectPath: string | null): VibeController {
  if (entry && entry.projectPath === projectPath) return entry.controller;
  // A change of project aborts and forgets every agent of the old one.
  if (entry) {
    if (entry.disposeTimer) clearTimeout(entry.disposeTimer);
    entry.controller.dispose();
  }
  const controller = createVibeController({
    projectPath,
    host: windowVibeHost(projectPath),
    // A card in the room panel asks first; anything else that starts a peer task asks here.
    confirmCollaborationTask: async (task) => takePeerConsent(task.taskId) || confirmPeerTask(task.text),
  });
  entry = { projectPath, controller, readers: 0, disposeTimer: null };
  scheduleDispose(entry);
  void controller.load();
  return controller;
}

export function useVibeAgent(options: UseVibeAgentOptions): VibeAgentApi {
  const { projectPath } = options;
  const controller = windowVibeController(projectPath);
  const { backgroundTasks } = useTerminalSessions(projectPath);

  useEffect(() => {
    const held = entry && entry.controller === controller ? entry : null;
    if (!held) return;
    held.readers += 1;
    if (held.disposeTimer) {
      clearTimeout(held.disposeTimer);
      held.disposeTimer = null;
    }
    return () => {
      held.readers -= 1;
      if (held.readers === 0) scheduleDispose(held);
    };
  }, [controller]);

  useEffect(() => controller.syncBackgroundTasks(backgroundTasks), [controller, backgroundTasks]);

  return useSyncExternalStore(controller.subscribe, controller.getSnapshot);
}
