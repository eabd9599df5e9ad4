// Test-only: mounts the shipped chat view over the page for the chat
// benchmark, driven by a controller double whose messages the benchmark sets
// (a long session; an answer growing token by token). Styles are inlined (the
// test entry's bundle loads no style sheet).

import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { ChatView } from "../assistant/chat/view/ChatView";
import type { VibeAgentApi } from "../assistant/chat/types";
import type { SessionMessage } from "../assistant/sessions/types";
import themeStyles from "../frame/themes.css?inline";
import frameStyles from "../app/shell.css?inline";
import chatStyles from "../assistant/chat/view/chatView.css?inline";
import composerStyles from "../assistant/chat/composer/composer.css?inline";

const idle = async () => undefined;

function controllerDouble(messages: SessionMessage[], isProcessing: boolean): VibeAgentApi {
  return {
    messages,
    activityLog: [],
    sessions: [{ id: "bench", title: "Bench", updatedAt: new Date().toISOString(), messages: [] }],
    currentSessionId: "bench",
    isRestoringSessions: false,
    selectedModel: undefined,
    pendingApprovals: [],
    isProcessing,
    statusMessage: isProcessing ? "Model is responding" : "Ready",
    executeVibe: idle,
    stopProcessing: () => undefined,
    retryInterruptedTurn: async () => false,
    continueUnfinishedTurn: async () => false,
    queueControls: {
      items: [],
      paused: false,
      steer: async () => false,
      queue: () => undefined,
      remove: () => undefined,
      sendNow: idle,
      resume: () => undefined,
    },
    createNewSession: () => undefined,
    switchSession: () => undefined,
    clearCurrentSession: idle,
    compactContextNow: async () => ({ status: "no-chat" }),
    deleteSession: idle,
    renameSession: () => undefined,
    togglePinSession: () => undefined,
    setSessionModel: idle,
    rollbackToMessage: async () => null,
    approveApproval: async () => false,
    rejectApproval: async () => false,
    yoloModeSuggestion: false,
    dismissYoloModeSuggestion: () => undefined,
    switchToYoloMode: idle,
    projectMemoryFlow: null,
    approveProjectMemory: idle,
    rejectProjectMemory: idle,
    backgroundTasks: [],
    sessionBackgroundTasks: [],
    stopBackgroundTask: async () => ({ ok: false }),
    rerunBackgroundTask: async () => ({ ok: false }),
    resumeFromBackgroundTask: idle,
    runCollaborationTask: async () => "",
    stopCollaborationTask: () => undefined,
    steerCollaborationTask: () => false,
    takeCollaborationSteerNotes: () => [],
    setCollaborationBackgroundWakeup: () => undefined,
    collaborationPendingApprovals: [],
    runToolForSimulator: async () => "",
    getToolSchemasForSimulator: () => [],
  };
}

export function mountChatView(initial: SessionMessage[]) {
  const style = document.createElement("style");
  style.textContent = [themeStyles, frameStyles, chatStyles, composerStyles].join("\n");
  document.head.append(style);
  const host = document.createElement("div");
  host.style.cssText = "position:fixed;inset:0;display:flex;flex-direction:column;";
  host.className = "chat-panel vibe";
  document.body.append(host);
  const root = createRoot(host);
  let messages = initial;
  const draw = (processing: boolean) =>
    flushSync(() => root.render(<ChatView api={controllerDouble(messages, processing)} layout="vibe" />));
  draw(false);
  return {
    /** The scrolling list of messages. */
    list: () => host.querySelector<HTMLElement>(".chat-messages"),
    /** Replaces the messages and draws them at once. */
    set(next: SessionMessage[], processing = false) {
      messages = next;
      draw(processing);
    },
    unmount() {
      root.unmount();
      host.remove();
      style.remove();
    },
  };
}
