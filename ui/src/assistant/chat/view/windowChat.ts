// The window's ways into the chat from elsewhere: the terminal's "send to
// agent", the enhanced chat actions, and opening a given session.

import { getLayout, toggleRight, toggleTerminal } from "../../../frame/layoutStore";
import type { VibeAgentApi } from "../types";

export const OPEN_AGENT_SESSION_EVENT = "tovrane-open-agent-session";

export const WAIT_COMMAND_TEXT = "Check the active terminal command output and continue.";
export const KILL_COMMAND_TEXT = "Stop the active terminal command.";

/** Shows the chat: the dev layout's right panel (the vibe view always shows it). */
export function showChatPanel() {
  const layout = getLayout();
  if (layout.mode === "dev" && layout.rightContent !== "chat") toggleRight("chat");
}

function showTerminalPanel() {
  const layout = getLayout();
  if (layout.mode === "dev" && !layout.terminalVisible) toggleTerminal();
}

export interface ChatWindowHandlers {
  handleTerminalSendToAgent(text: string): Promise<void>;
  handleEnhancedChatSend(text: string, kind?: string, extra?: Parameters<VibeAgentApi["executeVibe"]>[1]): Promise<void>;
  handleEnhancedChatRunCommand(command: string, terminalId?: string): Promise<void>;
}

export interface CommandRunner {
  (command: string, terminalId: string | undefined): Promise<unknown>;
}

export function chatWindowHandlers(api: () => VibeAgentApi | null, runCommand: CommandRunner | null): ChatWindowHandlers {
  return {
    async handleTerminalSendToAgent(text) {
      showChatPanel();
      await api()?.executeVibe(text);
    },
    async handleEnhancedChatSend(text, kind, extra) {
      const chat = api();
      if (!chat) return;
      if (kind === "wait-command") await chat.executeVibe(WAIT_COMMAND_TEXT);
      else if (kind === "kill-command") await chat.executeVibe(KILL_COMMAND_TEXT);
      else await chat.executeVibe(text, extra);
    },
    async handleEnhancedChatRunCommand(command, terminalId) {
      showTerminalPanel();
      if (!runCommand) throw new Error("No terminal is connected.");
      await runCommand(command, terminalId);
    },
  };
}

/** Switches to the session a `tovrane-open-agent-session` event names, when it exists, and shows the chat. */
export function listenForOpenAgentSession(api: () => VibeAgentApi | null): () => void {
  const open = (event: Event) => {
    const sessionId = (event as CustomEvent<{ sessionId?: unknown }>).detail?.sessionId;
    const chat = api();
    if (!chat || typeof sessionId !== "string") return;
    if (!chat.sessions.some((session) => session.id === sessionId)) return;
    if (chat.currentSessionId !== sessionId) chat.switchSession(sessionId);
    showChatPanel();
  };
  window.addEventListener(OPEN_AGENT_SESSION_EVENT, open);
  return () => window.removeEventListener(OPEN_AGENT_SESSION_EVENT, open);
}
