// The window's ways into the chat from elsewhere: the terminal's "send to
// agent" and "add to chat", the enhanced chat actions, and opening a given
// session. They reach the window's one controller through the chat store.

import { getLayout, showTerminal, toggleRight } from "../../../frame/layoutStore";
import type { ChatBundle } from "../types";
import { getChat } from "./chatStore";
import { onWindowEvent } from "../../../base/windowEvents";

declare module "../../../base/windowEvents" {
  interface WindowEvents {
    "tovrane-open-agent-session": { sessionId?: unknown } | null;
  }
}

export const OPEN_AGENT_SESSION_EVENT = "tovrane-open-agent-session";

export const WAIT_COMMAND_TEXT = "Check the active terminal command output and continue.";
export const KILL_COMMAND_TEXT = "Stop the active terminal command.";

const NO_CHAT = "The chat is not ready yet. Open a project first.";

/** Shows the chat: the dev layout's right panel (the vibe view always shows it). */
export function showChatPanel() {
  const layout = getLayout();
  if (layout.mode === "dev" && layout.rightContent !== "chat") toggleRight("chat");
}

function chatOrFail() {
  const chat = getChat();
  if (!chat) throw new Error(NO_CHAT);
  return chat;
}

/** Shows the chat panel and starts an agent turn with the text. */
export async function handleTerminalSendToAgent(text: string): Promise<void> {
  const chat = chatOrFail();
  showChatPanel();
  await chat.executeVibe(text);
}

/**
 * Shows the chat and sends the editor's request as the user's message; while
 * a turn runs it waits in the queue, as a message typed then would.
 */
export async function handleEditorFixRequest(text: string): Promise<void> {
  const chat = chatOrFail();
  showChatPanel();
  if (chat.isProcessing) chat.queueControls.queue(text);
  else await chat.executeVibe(text);
}

/** A turn for the enhanced chat's actions: checking on or stopping the active command, or the text itself. */
export async function handleEnhancedChatSend(text: string, kind?: string, extra?: ChatBundle): Promise<void> {
  const chat = chatOrFail();
  if (kind === "wait-command") await chat.executeVibe(WAIT_COMMAND_TEXT);
  else if (kind === "kill-command") await chat.executeVibe(KILL_COMMAND_TEXT);
  else await chat.executeVibe(text, extra);
}

/** Shows the terminal panel and runs the command in the given (or the active) terminal. */
export async function handleEnhancedChatRunCommand(command: string, terminalId?: string): Promise<void> {
  showTerminal();
  const { terminalSessionsForAgent } = await import("../../../terminal");
  await terminalSessionsForAgent().runCommand(command, terminalId);
}

/** Puts text from elsewhere (a terminal selection) into the composer, after what is typed there. */
export async function addTextToChat(text: string): Promise<void> {
  const { composerDraft } = await import("../composer/composerDraft");
  const typed = composerDraft.getState().text;
  composerDraft.setText(typed.trim() ? `${typed.replace(/\s+$/, "")}\n\n${text}` : text);
  showChatPanel();
}

/** Switches to the session a `tovrane-open-agent-session` event names, when it exists, and shows the chat. */
export function listenForOpenAgentSession(): () => void {
  return onWindowEvent(OPEN_AGENT_SESSION_EVENT, (detail) => {
    const sessionId = detail?.sessionId;
    const chat = getChat();
    if (!chat || typeof sessionId !== "string") return;
    if (!chat.sessions.some((session) => session.id === sessionId)) return;
    if (chat.currentSessionId !== sessionId) chat.switchSession(sessionId);
    showChatPanel();
  });
}
