// The chat as the layout's regions show it: the dev right panel's chat with a
// compact session switcher, and the vibe view's chat list and chat. All read
// the window's one controller.

import { Minimize2 } from "lucide-react";
import type { ReactNode } from "react";
import { EmptyRegion } from "../../../components/EmptyRegion";
import type { VibeAgentApi } from "../types";
import { ChatList, SessionSwitcher } from "./ChatList";
import { useChat } from "./chatStore";
import { ChatView, compactChat } from "./ChatView";

function CompactButton({ api }: { api: VibeAgentApi }) {
  return (
    <button
      type="button"
      className="chat-icon-button"
      aria-label="Compact chat"
      title="Compact chat"
      onClick={() => void compactChat(api)}
    >
      <Minimize2 size={14} aria-hidden />
    </button>
  );
}

function withChat(label: string, render: (api: VibeAgentApi) => ReactNode) {
  return function Region() {
    const api = useChat();
    if (!api) return <EmptyRegion label={label} />;
    return <>{render(api)}</>;
  };
}

/** The dev layout's right-panel chat. */
export function DevChatPanel() {
  const api = useChat();
  if (!api) return <EmptyRegion label="AI chat" />;
  return (
    <section className="chat-panel dev" aria-label="AI chat">
      <header className="chat-panel-header">
        <SessionSwitcher api={api} />
        <CompactButton api={api} />
      </header>
      <ChatView api={api} layout="dev" />
    </section>
  );
}

/** The vibe view's chat column. */
export function VibeChat() {
  const api = useChat();
  if (!api) return <EmptyRegion label="Chat" />;
  const current = api.sessions.find((session) => session.id === api.currentSessionId);
  return (
    <section className="chat-panel vibe" aria-label="Chat">
      <header className="chat-panel-header">
        <h2 className="chat-panel-title">{current?.title ?? "Chat"}</h2>
        <CompactButton api={api} />
      </header>
      <ChatView api={api} layout="vibe" />
    </section>
  );
}

/** The vibe view's list of chats. */
export const VibeChatList = withChat("Chats", (api) => <ChatList api={api} />);
