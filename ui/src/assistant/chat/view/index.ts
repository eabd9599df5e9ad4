// The chat views of both layouts over the window's one controller.

export { ApprovalCards } from "./ApprovalCards";
export { ChatList, SessionSwitcher } from "./ChatList";
export { getChat, publishChat, useChat } from "./chatStore";
export { DevChatPanel, VibeChat, VibeChatList } from "./ChatRegions";
export { ChatView, compactChat, refillComposer, type ChatLayout, type ChatViewProps } from "./ChatView";
export { chatRows, type ChatRow } from "./rows";
export {
  addTextToChat,
  handleEnhancedChatRunCommand,
  handleEnhancedChatSend,
  handleTerminalSendToAgent,
  listenForOpenAgentSession,
  OPEN_AGENT_SESSION_EVENT,
  showChatPanel,
} from "./windowChat";
